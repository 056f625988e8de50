// Display costs on the software PC: show_picture of a packed 640 x 480 picture (and of the bundled
// ones), one fade_tick that steps and sends 16 entries (at any moment, and in the retrace as the
// intro makes it), rendering one 640 x 480 frame, and what the frame log pays a frame: a new
// picture indexed and hashed, a fade step (16 DAC entries) hashed, a held frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"
#include "system/display/display.h"
#include "system/display/fader.h"
#include "system/ilbm/picture.h"
#include "system/sequence/sequence.h"

namespace {

constexpr uint16_t load_segment = 0x1000;
constexpr uint16_t picture_segment = 0x4000;

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// FORM ILBM with a 16-colour map and a ByteRun1 body of literal and repeat runs.
std::vector<uint8_t> packed_picture() {
    std::vector<uint8_t> body;
    for (uint32_t row = 0; row < uint32_t{intro::picture_height} * intro::picture_planes; ++row) {
        body.push_back(0x1F);  // 32 literal bytes
        for (uint32_t i = 0; i < 32; ++i) body.push_back(static_cast<uint8_t>(row * 7 + i * 13));
        body.push_back(0xD1);  // 48 copies
        body.push_back(static_cast<uint8_t>(row));
    }
    std::vector<uint8_t> bmhd(20, 0);
    bmhd[0] = 0x02, bmhd[1] = 0x80, bmhd[2] = 0x01, bmhd[3] = 0xE0, bmhd[8] = 4, bmhd[10] = 1;
    std::vector<uint8_t> inner = {'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    append_u32(inner, 20);
    inner.insert(inner.end(), bmhd.begin(), bmhd.end());
    inner.insert(inner.end(), {'C', 'M', 'A', 'P'});
    append_u32(inner, 48);
    for (int i = 0; i < 48; ++i) inner.push_back(static_cast<uint8_t>(i * 5));
    inner.insert(inner.end(), {'B', 'O', 'D', 'Y'});
    append_u32(inner, static_cast<uint32_t>(body.size()));
    inner.insert(inner.end(), body.begin(), body.end());
    std::vector<uint8_t> file = {'F', 'O', 'R', 'M'};
    append_u32(file, static_cast<uint32_t>(inner.size()));
    file.insert(file.end(), inner.begin(), inner.end());
    return file;
}

void prepare(vpc::Machine& machine) {
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    pc::bios_set_palette_registers(intro::palette_registers);
    intro::load_buffer = load_segment;
    intro::picture_buffer = picture_segment;
    std::vector<uint8_t> file = packed_picture();
    std::memcpy(machine.memory().data() + load_segment * 16u, file.data(), file.size());
}

void BM_ShowPicture(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    for (auto _ : state) intro::show_picture();
}
BENCHMARK(BM_ShowPicture)->Unit(benchmark::kMillisecond);

// The same with a bundled picture from the source tree's samples/ folder.
void BM_ShowPictureSample(benchmark::State& state) {
    const char* const* names = intro::picture_files;
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../samples/" + names[state.range(0)];
    std::vector<uint8_t> file;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) file.insert(file.end(), buffer, buffer + n);
        std::fclose(f);
    }
    if (file.empty() || file.size() > intro::picture_bytes) return state.SkipWithError("no sample picture");
    vpc::Machine machine;
    prepare(machine);
    std::memcpy(machine.memory().data() + load_segment * 16u, file.data(), file.size());
    for (auto _ : state) intro::show_picture();
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_ShowPictureSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FadeTick16Entries(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    uint8_t colours[48];
    for (int i = 0; i < 48; ++i) colours[i] = 63;
    for (auto _ : state) {
        state.PauseTiming();
        intro::reset_palettes(0);
        intro::start_fade(16, intro::fade_mode::fade, 0, 1, colours);
        state.ResumeTiming();
        intro::fade_tick();
    }
}
BENCHMARK(BM_FadeTick16Entries)->Unit(benchmark::kMicrosecond);

// The same tick where the intro makes it, in the vertical retrace: the other one falls mostly
// in the display period, where the VGA notes each colour change with the beam's position.
void BM_FadeTick16EntriesInTheRetrace(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    uint8_t colours[48];
    for (int i = 0; i < 48; ++i) colours[i] = 63;
    for (auto _ : state) {
        state.PauseTiming();
        intro::reset_palettes(0);
        intro::start_fade(16, intro::fade_mode::fade, 0, 1, colours);
        intro::wait_retrace_end();
        intro::wait_retrace_start();
        state.ResumeTiming();
        intro::fade_tick();
    }
}
BENCHMARK(BM_FadeTick16EntriesInTheRetrace)->Unit(benchmark::kMicrosecond);

void BM_Render640x480(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    intro::show_picture();
    intro::set_dac(0, 16, intro::picture_palette);
    vpc::Frame frame;
    for (auto _ : state) {
        vpc::render(machine.vga(), frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_Render640x480)->Unit(benchmark::kMicrosecond);

// The frame log's work for a frame: the renderer's update, then the hash and whether it is lit.
uint64_t log_frame(vpc::Machine& machine, vpc::Renderer& renderer) {
    renderer.update(machine.vga(), machine.display_writes());
    bool visible = false;
    const uint64_t hash = renderer.hash(visible);
    return hash + (visible ? 1 : 0);
}

// A whole new picture on show: every row indexed and the weights summed afresh. The planes
// alternate between the picture and its inverse, so each frame is new.
void BM_LogNewPicture(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    intro::show_picture();
    intro::set_dac(0, 16, intro::picture_palette);
    vpc::Renderer renderer;
    log_frame(machine, renderer);
    for (auto _ : state) {
        for (int p = 0; p < 4; ++p) {
            uint8_t* plane = machine.vga().plane(p);
            for (size_t i = 0; i < 38400; ++i) plane[i] = static_cast<uint8_t>(~plane[i]);
        }
        // Through Vga::plane() the writes are seen only by the form that looks at everything.
        renderer.update(machine.vga());
        bool visible = false;
        const uint64_t hash = renderer.hash(visible);
        benchmark::DoNotOptimize(hash + (visible ? 1 : 0));
    }
}
BENCHMARK(BM_LogNewPicture)->Unit(benchmark::kMicrosecond);

// A fade step: 16 DAC entries written and the frame hashed, the indices standing.
void BM_LogFadeStep(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    intro::show_picture();
    vpc::Renderer renderer;
    intro::set_dac(0, 16, intro::picture_palette);
    log_frame(machine, renderer);
    std::vector<uint8_t> dim(intro::picture_palette, intro::picture_palette + 48);
    int step = 0;
    for (auto _ : state) {
        // In the retrace, as the intro makes it: a change under the beam would be replayed.
        state.PauseTiming();
        intro::wait_retrace_end();
        intro::wait_retrace_start();
        for (uint8_t& c : dim) c = static_cast<uint8_t>((c + 1) & 0x3F);
        state.ResumeTiming();
        intro::set_dac(0, 16, dim.data());
        benchmark::DoNotOptimize(log_frame(machine, renderer) + static_cast<uint64_t>(++step));
    }
}
BENCHMARK(BM_LogFadeStep)->Unit(benchmark::kMicrosecond);

// A held picture: nothing written since the last frame.
void BM_LogHeldFrame(benchmark::State& state) {
    vpc::Machine machine;
    prepare(machine);
    intro::show_picture();
    intro::set_dac(0, 16, intro::picture_palette);
    vpc::Renderer renderer;
    log_frame(machine, renderer);
    for (auto _ : state) benchmark::DoNotOptimize(log_frame(machine, renderer));
}
BENCHMARK(BM_LogHeldFrame)->Unit(benchmark::kNanosecond);

}  // namespace
