// Whole runs of the intro in virtual time, checked frame by frame against the fader's timing:
// the colours of DAC entries 0-15 on screen after each retrace, and the state left at the end.
//
// The system's data is static and set at load time, as a DOS program's is, so every run is a
// fresh process: a child runs the machine and sends what it saw back through a pipe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "picture/ilbm_writer.h"
#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"
#include "system/sequence/sequence.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Colours = std::array<uint8_t, 48>;  // DAC entries 0-15, 6-bit

struct IntroRun {
    std::map<uint64_t, Colours> shown;  // frame -> entries 0-15 in its display period
    uint64_t frames = 0;                // retraces when the run ended
    bool terminated = false;
    pc::FarAddress key_vector;
    uint8_t mode = 0;
    bool dac_all_black = false;
    bool dac_as_at_power_on = false;
    int open_files = -1;
    std::string output;
    // The rendered frame at `looked_at_frame`: the colour (0x00RRGGBB) each stripe x / 40 shows.
    std::array<uint32_t, 16> stripe_colours{};
};

// In the first picture's hold without keys, after its fade-in ends (pass 126).
constexpr uint64_t looked_at_frame = 200;

class Recorder : public vpc::MachineObserver {
public:
    Recorder(vpc::Machine& m, std::multimap<uint64_t, std::string> keys) : m_(m), keys_(std::move(keys)) {}
    void vertical_retrace_start(uint64_t frame) override {
        if (auto it = releases_.find(frame); it != releases_.end()) m_.keyboard().key_up(*it->second);
        auto [first, last] = keys_.equal_range(frame);
        for (auto it = first; it != last; ++it) {
            const vpc::KeyInfo* key = vpc::find_key(it->second);
            m_.keyboard().key_down(*key);
            releases_[frame + 3] = key;
        }
    }
    void display_start(uint64_t frame) override {
        Colours c;
        std::copy_n(m_.vga().dac(), c.size(), c.begin());
        run.shown[frame] = c;
        if (frame == looked_at_frame) {
            // What the screen shows, through the attribute controller's palette as well as the DAC.
            vpc::Renderer renderer;
            renderer.update(m_.vga());
            const vpc::IndexedFrame& f = renderer.frame();
            for (int v = 0; v < 16; ++v) run.stripe_colours[static_cast<size_t>(v)] = f.rgb(v * 40 + 20, 240);
        }
    }
    IntroRun run;

private:
    vpc::Machine& m_;
    std::multimap<uint64_t, std::string> keys_;
    std::map<uint64_t, const vpc::KeyInfo*> releases_;
};

void run_child(const fs::path& folder, uint32_t kib, const std::multimap<uint64_t, std::string>& keys, int fd) {
    std::ostringstream out;
    vpc::MachineConfig config;
    config.folder = folder;
    config.conventional_kib = kib;
    config.standard_output = &out;
    vpc::Machine machine(config);
    std::array<uint8_t, 768> power_on_dac;
    std::copy_n(machine.vga().dac(), 768, power_on_dac.begin());
    Recorder recorder(machine, keys);
    machine.set_observer(&recorder);
    vpc::RunResult result = machine.run([] { intro::main(); });
    machine.set_observer(nullptr);
    IntroRun& r = recorder.run;
    r.frames = machine.frames();
    r.terminated = result.end == vpc::RunResult::End::terminated;
    r.key_vector = machine.vector(pc::keyboard_vector);
    r.mode = machine.bios_video().current_mode();
    r.dac_all_black = std::all_of(machine.vga().dac(), machine.vga().dac() + 768, [](uint8_t v) { return v == 0; });
    r.dac_as_at_power_on = std::equal(power_on_dac.begin(), power_on_dac.end(), machine.vga().dac());
    r.open_files = machine.dos().open_files();
    r.output = out.str();

    std::ostringstream s;
    s << r.frames << ' ' << r.terminated << ' ' << r.key_vector.segment << ' ' << r.key_vector.offset << ' '
      << int(r.mode) << ' ' << r.dac_all_black << ' ' << r.dac_as_at_power_on << ' ' << r.open_files << ' '
      << r.output.size() << ' ' << r.output << ' ' << r.shown.size() << '\n';
    for (uint32_t c : r.stripe_colours) s << c << ' ';
    s << '\n';
    for (auto& [frame, c] : r.shown) {
        s << frame;
        for (uint8_t v : c) s << ' ' << int(v);
        s << '\n';
    }
    std::string text = s.str();
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

IntroRun play(const fs::path& folder, const std::multimap<uint64_t, std::string>& keys = {}, uint32_t kib = 640) {
    int p[2];
    if (pipe(p) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        run_child(folder, kib, keys, p[1]);
        _exit(0);
    }
    close(p[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(p[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);

    IntroRun r;
    std::istringstream in(text);
    int mode = 0;
    size_t output_size = 0, shown = 0;
    in >> r.frames >> r.terminated >> r.key_vector.segment >> r.key_vector.offset >> mode >> r.dac_all_black >>
        r.dac_as_at_power_on >> r.open_files >> output_size;
    in.get();
    r.output.resize(output_size);
    in.read(r.output.data(), static_cast<std::streamsize>(output_size));
    in >> shown;
    for (uint32_t& c : r.stripe_colours) in >> c;
    r.mode = static_cast<uint8_t>(mode);
    for (size_t i = 0; i < shown; ++i) {
        uint64_t frame = 0;
        in >> frame;
        Colours c;
        for (uint8_t& v : c) {
            int x = 0;
            in >> x;
            v = static_cast<uint8_t>(x);
        }
        r.shown[frame] = c;
    }
    return r;
}

// A picture in 16 vertical stripes, one per colour, with the given 6-bit palette.
std::vector<uint8_t> stripes(const Colours& palette) {
    picture::IndexedImage image;
    image.pixels.resize(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.pixels[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>(x / 40);
    for (int i = 0; i < 16; ++i) {
        auto widen = [](uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
        image.palette[static_cast<size_t>(i)] = {widen(palette[i * 3]), widen(palette[i * 3 + 1]),
                                                 widen(palette[i * 3 + 2])};
    }
    return picture::encode_ilbm(image);
}

// Every colour lit, largest component 63 (first picture) or 40 (second).
Colours palette_with_largest(uint8_t largest) {
    Colours c{};
    for (int i = 0; i < 16; ++i) {
        c[i * 3] = static_cast<uint8_t>(largest - i);
        c[i * 3 + 1] = static_cast<uint8_t>(i * 2);
        c[i * 3 + 2] = static_cast<uint8_t>(largest / 2);
    }
    return c;
}

Colours level(const Colours& target, int l) {
    Colours c;
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<uint8_t>(std::clamp<int>(std::min<int>(target[i], l), 0, 63));
    return c;
}
Colours minus(const Colours& from, int j) {
    Colours c;
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(std::max(0, from[i] - j));
    return c;
}
int largest(const Colours& c) { return *std::max_element(c.begin(), c.end()); }

// Checks one picture from the first pass of its hold (frame `start`): the fade-in takes a step
// every second frame, the hold lasts `hold` passes, the fade-out one step a frame until black
// and one frame more. Returns the frame after the fade-out.
uint64_t expect_picture(const IntroRun& r, uint64_t start, const Colours& palette, int hold, const char* what) {
    for (int pass = 1; pass <= hold; ++pass) {
        auto it = r.shown.find(start + pass - 1);
        if (it == r.shown.end()) continue;
        EXPECT_EQ(it->second, level(palette, pass / 2)) << what << " hold pass " << pass;
    }
    Colours from = level(palette, hold / 2);
    int fade = largest(from) + 1;
    for (int j = 1; j <= fade; ++j) {
        auto it = r.shown.find(start + hold + j - 1);
        if (it == r.shown.end()) continue;
        EXPECT_EQ(it->second, minus(from, j)) << what << " fade-out frame " << j;
    }
    return start + hold + fade;
}

// The first hold pass of the picture whose fade-in first lights the screen after `after`.
uint64_t hold_start_after(const IntroRun& r, uint64_t after) {
    for (auto it = r.shown.upper_bound(after); it != r.shown.end(); ++it)
        if (largest(it->second) != 0) return it->first - 1;
    return 0;
}

class SequenceTest : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path dir = scratch.path();
    Colours first = palette_with_largest(63), second = palette_with_largest(40);
    SequenceTest() {
        fs::create_directories(dir);
        write("kelu.dat", stripes(first));
        write("ra07.dat", stripes(second));
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void expect_clean_end(const IntroRun& r) {
        EXPECT_TRUE(r.terminated);
        EXPECT_EQ(r.key_vector.segment, vpc::Machine::bios_keyboard_handler.segment);
        EXPECT_EQ(r.key_vector.offset, vpc::Machine::bios_keyboard_handler.offset);
        EXPECT_EQ(r.open_files, 0);
    }
    void expect_graphics_black(const IntroRun& r) {
        EXPECT_EQ(r.mode, 0x12);
        EXPECT_TRUE(r.dac_all_black);
        EXPECT_EQ(r.output, "");
    }
};

TEST_F(SequenceTest, WithoutKeysEachPictureIsHeld240FramesAndFadesAsTheTimingRulesSay) {
    IntroRun r = play(dir);
    uint64_t h1 = hold_start_after(r, 0);
    ASSERT_EQ(h1, 1u);  // start-up, loading and drawing take no retrace on the virtual PC
    uint64_t end1 = expect_picture(r, h1, first, 240, "kelu");
    uint64_t h2 = hold_start_after(r, end1 - 1);
    ASSERT_GE(h2, end1);
    for (uint64_t f = end1; f < h2 + 1; ++f) EXPECT_EQ(largest(r.shown.at(f)), 0) << "loading, frame " << f;
    uint64_t end2 = expect_picture(r, h2, second, 240, "ra07");
    EXPECT_EQ(r.frames, end2 - 1);  // the run ends in the last fade-out frame
    EXPECT_EQ(end1 - h1, 240u + 64u);
    EXPECT_EQ(end2 - h2, 240u + 41u);
    expect_clean_end(r);
    expect_graphics_black(r);
}

// The screen, not only the DAC: every pixel value shows its picture's colour in the hold. The
// mode set loads the BIOS's palette registers (8-15 at 38h-3Fh, 6 at 14h), so the sequence's own
// must come after it, or values 6 and 8-15 show DAC entries the fade never lights.
TEST_F(SequenceTest, EveryPixelValueShowsItsColourOnTheRenderedScreenInTheHold) {
    IntroRun r = play(dir);
    ASSERT_EQ(r.shown.at(looked_at_frame), level(first, static_cast<int>(looked_at_frame) / 2));
    const Colours lit = level(first, static_cast<int>(looked_at_frame) / 2);
    auto widen = [](uint8_t v) { return uint32_t{static_cast<uint8_t>((v << 2) | (v >> 4))}; };
    for (size_t v = 0; v < 16; ++v) {
        const uint32_t expected = widen(lit[v * 3]) << 16 | widen(lit[v * 3 + 1]) << 8 | widen(lit[v * 3 + 2]);
        EXPECT_EQ(r.stripe_colours[v], expected) << "pixel value " << v;
    }
}

TEST_F(SequenceTest, AKeyDuringTheFadeInEndsTheHoldAtOnceAndTheFadeOutStartsFromThere) {
    IntroRun r = play(dir, {{51, "space"}});  // hold pass 51: every component at most 25
    uint64_t end1 = expect_picture(r, 1, first, 51, "kelu");
    EXPECT_EQ(end1, 1u + 51u + 26u);
    uint64_t h2 = hold_start_after(r, end1 - 1);
    expect_picture(r, h2, second, 240, "ra07");
    expect_clean_end(r);
}

TEST_F(SequenceTest, AKeyDuringTheFadeOutCarriesOverAndTheNextPictureIsNeverVisible) {
    // Kelu's fade-out runs in frames 241-304; the key waits in the queue through the loading
    // of ra07 and ends its hold in the first pass, before any fade-in step.
    IntroRun r = play(dir, {{260, "a"}});
    uint64_t end1 = expect_picture(r, 1, first, 240, "kelu");
    for (auto it = r.shown.lower_bound(end1); it != r.shown.end(); ++it)
        EXPECT_EQ(largest(it->second), 0) << "frame " << it->first;
    EXPECT_EQ(r.frames, end1 + 1);  // one hold pass, one fade-out frame
    expect_clean_end(r);
    expect_graphics_black(r);
}

TEST_F(SequenceTest, EachHoldTakesOneCodeAndACodeInThe240thPassIsNotCarried) {
    // Two keys in kelu's fade-out: the first skips ra07, the second is dropped at exit.
    IntroRun two = play(dir, {{250, "a"}, {252, "b"}});
    EXPECT_EQ(two.frames, 304u + 2u);
    expect_clean_end(two);
    // A key taken in the 240th pass: kelu ends by its limit, ra07 is held in full.
    IntroRun last = play(dir, {{240, "space"}});
    uint64_t end1 = expect_picture(last, 1, first, 240, "kelu");
    uint64_t h2 = hold_start_after(last, end1 - 1);
    expect_picture(last, h2, second, 240, "ra07");
    EXPECT_EQ(last.frames, h2 + 240 + 40);
}

TEST_F(SequenceTest, AMissingFirstPictureEndsTheRunAtOnceWithNothingShown) {
    fs::remove(dir / "kelu.dat");
    IntroRun r = play(dir);
    EXPECT_EQ(r.frames, 0u);
    expect_clean_end(r);
    expect_graphics_black(r);
}

TEST_F(SequenceTest, AMissingSecondPictureEndsTheRunAfterTheFirst) {
    fs::remove(dir / "ra07.dat");
    IntroRun r = play(dir);
    EXPECT_EQ(expect_picture(r, 1, first, 240, "kelu"), r.frames + 1);
    expect_clean_end(r);
    expect_graphics_black(r);
}

TEST_F(SequenceTest, AnEmptySecondPictureShowsTheFirstAgain) {
    write("ra07.dat", {});
    IntroRun r = play(dir);
    uint64_t end1 = expect_picture(r, 1, first, 240, "kelu");
    uint64_t h2 = hold_start_after(r, end1 - 1);
    expect_picture(r, h2, first, 240, "kelu again");
    expect_clean_end(r);
    expect_graphics_black(r);
}

TEST_F(SequenceTest, WhenTheSecondBlockIsRefusedTheMessageIsPrintedAndTheDisplayIsUntouched) {
    // 300 KiB holds the program and one 150 KiB buffer, not two.
    IntroRun r = play(dir, {}, 300);
    EXPECT_EQ(r.output, "ERROR: Memory allocation failed!\r\n");
    EXPECT_EQ(r.mode, 0x03);
    EXPECT_TRUE(r.dac_as_at_power_on);
    EXPECT_EQ(r.frames, 0u);
    expect_clean_end(r);
}

}  // namespace
