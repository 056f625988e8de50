// The web page's host: the intro on the software PC inside a browser tab.
//
// The page (web/intro.js) hands over the pictures and the keys and draws the frames; everything
// else is the native player's work done the same way. One run per WebAssembly instance: the
// system's data is static and set at load, as in a DOS program, so a replay is a fresh instance.
//
// Waits: the machine runs on the page's thread. At each frame on the real clock it waits until
// the page's clock reaches the frame, through an asynchronous import, which Asyncify turns into a
// return to the browser's event loop and a resumption where it left off; a key press ends the
// wait early. On the virtual clock it never waits, but gives the browser its turn every
// `virtual_yield_ms`, so that the page stays responsive and shows where the run is.
//
// The end of a run: DOS function 4Ch throws to unwind the system code back to Machine::run. This
// build catches no C++ exception (see CMakeLists.txt), so the throw leaves the module and reaches
// the page as a thrown number, the exception's address; the page then calls web_finish. The
// instance is not used again, so nothing is lost with the frames that the throw skipped.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frame_log.h"
#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"
#include "sequence/sequence.h"
#include "picture/picture_info.h"
#include "hosts/web/dom_keys.h"

// The page's side (Module.host, given by web/intro.js).
EM_ASYNC_JS(void, host_wait, (double milliseconds), { await Module.host.wait(milliseconds); });
EM_JS(void, host_log_line, (const char* line), { Module.host.logLine(UTF8ToString(line)); });
EM_JS(void, host_frame_changed, (), { Module.host.frameChanged(); });

namespace {

constexpr const char* folder = "/intro";
constexpr const char* picture_names[] = {"kelu.dat", "ra07.dat"};
constexpr int picture_slots = 2;
constexpr vpc::Nanoseconds nanoseconds_per_millisecond = 1'000'000;
// Shorter waits than this are not worth a trip through the event loop (whose timers are not that
// precise anyway): the machine runs that much ahead of the page's clock instead.
constexpr vpc::Nanoseconds shortest_wait = nanoseconds_per_millisecond;
constexpr double virtual_yield_ms = 25;
constexpr size_t key_code_bytes = 32;

struct Input {
    const vpc::KeyInfo* key = nullptr;  // nullptr: release every key
    bool down = false;
};

struct Picture {
    bool present = false;
    std::vector<uint8_t> bytes;
    std::string problem;
};

Picture pictures[picture_slots];
std::deque<Input> inputs;
char key_code[key_code_bytes] = {};

// The canvas's copy of the frame: bytes R, G, B, A per pixel (0xAABBGGRR read as a little-endian
// word), brought up to date from the renderer's indexed frame when the page draws, for what
// changed since: a colour change redoes every pixel through a 256-entry table (a canvas has no
// palette), a change of pixels only the rows it names.
class Canvas {
public:
    void note(const vpc::FrameChange& change) {
        if (!change.any()) return;
        ++serial_;
        if (change.colours || change.resized) {
            all_ = true;
        } else if (first_row_ == end_row_) {
            first_row_ = change.first_row;
            end_row_ = change.end_row;
        } else {
            first_row_ = std::min(first_row_, change.first_row);
            end_row_ = std::max(end_row_, change.end_row);
        }
    }
    uint32_t serial() const { return serial_; }

    const uint32_t* pixels(const vpc::IndexedFrame& frame) {
        if (all_) {
            pixels_.resize(frame.indices.size());
            std::transform(frame.colours.begin(), frame.colours.end(), table_.begin(), canvas_pixel);
            first_row_ = 0;
            end_row_ = frame.height;
            all_ = false;
        }
        size_t begin = static_cast<size_t>(first_row_) * static_cast<size_t>(frame.width);
        size_t end = std::min(static_cast<size_t>(end_row_) * static_cast<size_t>(frame.width), pixels_.size());
        const uint8_t* in = frame.indices.data();
        uint32_t* out = pixels_.data();
        const uint32_t* table = table_.data();
        for (size_t i = begin; i < end; ++i) out[i] = table[in[i]];
        first_row_ = end_row_ = 0;
        return pixels_.data();
    }

private:
    static uint32_t canvas_pixel(uint32_t rgb) {
        return 0xFF000000u | ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
    }

    std::vector<uint32_t> pixels_;
    std::array<uint32_t, 256> table_{};
    uint32_t serial_ = 0;
    bool all_ = true;
    int first_row_ = 0;
    int end_row_ = 0;
};

vpc::Renderer renderer;
Canvas canvas;
uint64_t frame_number = 0;  // the retrace after which the renderer's frame was shown

class WebHost : public vpc::MachineObserver {
public:
    WebHost(vpc::Machine& machine, bool virtual_clock, bool keep_log)
        : machine_(machine), virtual_clock_(virtual_clock), keep_log_(keep_log), last_yield_(emscripten_get_now()) {
        renderer.track_hash(keep_log);
    }

    void vertical_retrace_start(uint64_t number) override {
        flush_log_entry();
        entry_ = player::FrameLogEntry{};
        entry_.frame = number;
        entry_open_ = true;
        if (virtual_clock_) {
            double now = emscripten_get_now();
            if (now - last_yield_ >= virtual_yield_ms) {
                host_wait(0);
                last_yield_ = emscripten_get_now();
            }
        }
        pump_inputs();
    }

    void display_start(uint64_t number) override {
        // Nothing written to the adapter since the last update: the same picture, and the page
        // draws nothing new. A hold costs nothing; a fade step costs a colour table here.
        const vpc::FrameChange& change = renderer.update(machine_.vga(), machine_.display_writes());
        canvas.note(change);
        frame_number = number;
        if (change.any()) host_frame_changed();
        if (keep_log_ && entry_open_ && entry_.frame == number) {
            if (change.any() || !hashed_) {
                hash_ = renderer.hash();
                visible_ = renderer.visible();
                hashed_ = true;
            }
            entry_.displayed = true;
            entry_.screen = hash_;
            entry_.visible = visible_;
            entry_.time_ns = machine_.now();
        }
    }

    void idle_until(vpc::Nanoseconds until) override {
        for (;;) {
            if (pump_inputs()) return;
            vpc::Nanoseconds remaining = until - machine_.clock().host_now();
            if (remaining < shortest_wait) return;
            host_wait(static_cast<double>(remaining) / nanoseconds_per_millisecond);
        }
    }

    void finish() { flush_log_entry(); }

private:
    // Keys the page queued; true when any reached the machine.
    bool pump_inputs() {
        bool fed = false;
        while (!inputs.empty()) {
            Input in = inputs.front();
            inputs.pop_front();
            vpc::KeyboardController& keyboard = machine_.keyboard();
            if (in.key == nullptr) {
                // The log names each key the focus loss releases.
                for (const vpc::KeyInfo& key : vpc::all_keys())
                    if (keyboard.is_down(key) && entry_open_) entry_.keys.push_back({key.name, false});
                keyboard.release_all();
            } else if (in.down) {
                keyboard.key_down(*in.key);
            } else {
                keyboard.key_up(*in.key);
            }
            if (in.key != nullptr && entry_open_) entry_.keys.push_back({in.key->name, in.down});
            fed = true;
        }
        return fed;
    }

    void flush_log_entry() {
        if (!entry_open_) return;
        entry_open_ = false;
        if (!keep_log_ || !entry_.displayed) return;
        host_log_line(player::frame_log_line(entry_).c_str());
    }

    vpc::Machine& machine_;
    bool virtual_clock_;
    bool keep_log_;
    double last_yield_;
    bool hashed_ = false;
    uint64_t hash_ = 0;
    bool visible_ = false;
    player::FrameLogEntry entry_;
    bool entry_open_ = false;
};

void run_intro() { intro::main(); }

std::unique_ptr<vpc::Machine> machine;
vpc::Frame readback;  // the canvas as the page read it back, for web_hash_rgba
std::string readback_hash;
std::unique_ptr<WebHost> host;

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

extern "C" {

// Room for picture `slot` (0: kelu.dat, 1: ra07.dat) of `size` bytes, for the page to fill;
// a negative size leaves the slot without a file.
EMSCRIPTEN_KEEPALIVE uint8_t* web_picture_room(int slot, int size) {
    if (slot < 0 || slot >= picture_slots) return nullptr;
    Picture& p = pictures[slot];
    p.present = size >= 0;
    p.bytes.assign(static_cast<size_t>(std::max(size, 0)), 0);
    p.problem.clear();
    return p.bytes.data();
}

// Why the intro cannot show picture `slot` as it is meant to be seen, or "" when it can.
EMSCRIPTEN_KEEPALIVE const char* web_picture_problem(int slot) {
    if (slot < 0 || slot >= picture_slots) return "";
    Picture& p = pictures[slot];
    p.problem.clear();
    if (p.present) {
        picture::Inspection inspection = picture::inspect_picture(p.bytes);
        if (!inspection.player_shows_it()) p.problem = inspection.problems.front();
    }
    return p.problem.c_str();
}

// The page writes a KeyboardEvent.code here (NUL-terminated) before calling web_key.
EMSCRIPTEN_KEEPALIVE char* web_key_code() { return key_code; }

// Queues a press or release of the key named in web_key_code(); false for a key that a PC
// keyboard does not have.
EMSCRIPTEN_KEEPALIVE int web_key(int down) {
    key_code[key_code_bytes - 1] = '\0';
    const char* name = web::pc_key_name(key_code);
    const vpc::KeyInfo* key = name != nullptr ? vpc::find_key(name) : nullptr;
    if (key == nullptr) return 0;
    inputs.push_back({key, down != 0});
    return 1;
}

// Queues the release of every held key (the page lost the focus).
EMSCRIPTEN_KEEPALIVE void web_release_all() { inputs.push_back({}); }

EMSCRIPTEN_KEEPALIVE uint32_t web_frame_serial() { return canvas.serial(); }
EMSCRIPTEN_KEEPALIVE uint32_t web_frame_number() { return static_cast<uint32_t>(frame_number); }
EMSCRIPTEN_KEEPALIVE int web_frame_width() { return renderer.frame().width; }
EMSCRIPTEN_KEEPALIVE int web_frame_height() { return renderer.frame().height; }
// The latest frame as canvas pixels (width x height x 4 bytes).
EMSCRIPTEN_KEEPALIVE const uint32_t* web_frame_rgba() { return canvas.pixels(renderer.frame()); }

// Room for the canvas's pixels, width x height, read back by the page (?verify) as bytes R, G, B, A.
EMSCRIPTEN_KEEPALIVE uint32_t* web_rgba_room(int width, int height) {
    readback.width = std::max(width, 0);
    readback.height = std::max(height, 0);
    readback.pixels.resize(static_cast<size_t>(readback.width) * static_cast<size_t>(readback.height));
    return readback.pixels.data();
}

// The frame log's hash (its "screen") of the pixels in web_rgba_room, alpha left out: what the
// person sees held to the frame log's formula itself, not to a copy of it.
EMSCRIPTEN_KEEPALIVE const char* web_hash_rgba() {
    for (uint32_t& p : readback.pixels) p = __builtin_bswap32(p) >> 8;  // 0xAABBGGRR to 0x00RRGGBB
    readback_hash = vpc::hash_hex(vpc::frame_hash(readback));
    return readback_hash.c_str();
}

// Plays the intro once on the pictures given: in real time, or on the virtual clock as fast as
// the browser allows. With `keep_log`, every displayed frame's log line goes to the page.
// 1 when the host could not set up the pictures; otherwise the run ends as described above.
EMSCRIPTEN_KEEPALIVE int web_run(int virtual_clock, int keep_log) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (int i = 0; i < picture_slots; ++i) {
        std::string path = std::string(folder) + "/" + picture_names[i];
        std::filesystem::remove(path, error);
        if (pictures[i].present && !write_file(path, pictures[i].bytes)) return 1;
    }
    vpc::MachineConfig config;
    config.timing = virtual_clock != 0 ? vpc::Timing::virtual_time : vpc::Timing::real_time;
    config.folder = folder;
    machine = std::make_unique<vpc::Machine>(config);
    host = std::make_unique<WebHost>(*machine, virtual_clock != 0, keep_log != 0);
    machine->set_observer(host.get());
    machine->run(run_intro);
    host->finish();
    return 0;
}

// After the run's end reached the page: the last frame's log line.
EMSCRIPTEN_KEEPALIVE void web_finish() {
    if (host) host->finish();
}

}  // extern "C"
