// The web page's host: the intro on the software PC inside a browser tab.
//
// The page (hosts/web/intro.js) hands over the pictures and the keys and draws the frames; everything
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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend/key_script.h"
#include "frontend/session.h"
#include "hosts/web/canvas.h"
#include "hosts/web/dom_keys.h"
#include "picture/picture_info.h"
#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"
#include "system/ilbm/picture.h"
#include "system/sequence/sequence.h"

// The page's side (Module.host, given by hosts/web/intro.js).
EM_ASYNC_JS(void, host_wait, (double milliseconds), { await Module.host.wait(milliseconds); });
EM_JS(void, host_log_line, (const char* line), { Module.host.logLine(UTF8ToString(line)); });
EM_JS(void, host_frame_changed, (), { Module.host.frameChanged(); });

namespace {

constexpr const char* folder = "/intro";
constexpr int picture_slots = intro::picture_count;
constexpr vpc::Nanoseconds nanoseconds_per_millisecond = 1'000'000;
// Shorter waits than this are not worth a trip through the event loop (whose timers are not that
// precise anyway): the machine runs that much ahead of the page's clock instead.
constexpr vpc::Nanoseconds shortest_wait = nanoseconds_per_millisecond;
constexpr double virtual_yield_ms = 25;
constexpr size_t key_code_bytes = 32;

struct Picture {
    bool present = false;
    std::vector<uint8_t> bytes;
    std::string problem;
};

Picture pictures[picture_slots];
std::deque<frontend::HostEvent> inputs;
char key_code[key_code_bytes] = {};

web::Canvas canvas;
const vpc::IndexedFrame no_frame;
const vpc::IndexedFrame* shown = &no_frame;  // the frame the page draws from

// The page as a host of the session: the canvas is its screen, the DOM's keys its keys (queued
// by web_key while the browser has its turn), the asynchronous wait its clock.
class WebHost : public frontend::Host {
public:
    explicit WebHost(bool virtual_clock) : virtual_clock_(virtual_clock), last_yield_(emscripten_get_now()) {}

    void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) override {
        shown = &frame;
        canvas.note(change);
    }
    // The page draws at its next animation frame, or at once to read the canvas back (?verify).
    void show() override {
        canvas.shown();
        host_frame_changed();
    }
    void redraw() override {}  // the canvas keeps its picture

    bool next_event(frontend::HostEvent& event) override {
        // The page's keys reach the module only while the browser has its turn. The virtual clock
        // never waits, so it gives the browser that turn every virtual_yield_ms, which also keeps
        // the page responsive and shows where the run is.
        if (virtual_clock_ && inputs.empty()) {
            double now = emscripten_get_now();
            if (now - last_yield_ >= virtual_yield_ms) {
                host_wait(0);
                last_yield_ = emscripten_get_now();
            }
        }
        if (inputs.empty()) return false;
        event = inputs.front();
        inputs.pop_front();
        return true;
    }

    void sleep_until(std::chrono::steady_clock::time_point deadline) override {
        auto remaining =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() < shortest_wait) return;
        host_wait(static_cast<double>(remaining.count()) / nanoseconds_per_millisecond);
    }

private:
    bool virtual_clock_;
    double last_yield_;
};

// The frame log's lines go to the page.
class PageLog : public frontend::LineSink {
public:
    bool write(const std::string& line, std::string&) override {
        host_log_line(line.c_str());
        return true;
    }
};

void run_intro() { intro::main(); }

std::unique_ptr<vpc::Machine> machine;
std::unique_ptr<WebHost> host;
PageLog page_log;
std::unique_ptr<frontend::KeyScript> key_script;  // the page's ?keys=, for the next run
std::string key_script_text, key_script_error;
std::vector<uint32_t> preview;  // a picture as canvas pixels, for the page's slot previews
std::unique_ptr<frontend::Session> session;
vpc::Frame readback;  // the canvas as the page read it back, for web_hash_rgba
std::string readback_hash;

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
    inputs.push_back({down != 0 ? frontend::HostEvent::Kind::key_down : frontend::HostEvent::Kind::key_up, key});
    return 1;
}

// Queues the release of every held key (the page lost the focus).
EMSCRIPTEN_KEEPALIVE void web_release_all() { inputs.push_back({frontend::HostEvent::Kind::release_all}); }

EMSCRIPTEN_KEEPALIVE uint32_t web_frame_serial() { return canvas.serial(); }
// The retrace after which the frame on show was displayed.
EMSCRIPTEN_KEEPALIVE uint32_t web_frame_number() { return session ? static_cast<uint32_t>(session->last_frame()) : 0; }
EMSCRIPTEN_KEEPALIVE int web_frame_width() { return shown->width; }
EMSCRIPTEN_KEEPALIVE int web_frame_height() { return shown->height; }
// The latest frame as canvas pixels (width x height x 4 bytes).
EMSCRIPTEN_KEEPALIVE const uint32_t* web_frame_rgba() { return canvas.pixels(*shown); }
// Whether web_frame_rgba() as last made holds a pixel that is not black.
EMSCRIPTEN_KEEPALIVE int web_frame_lit() { return canvas.lit() ? 1 : 0; }
// The rows of web_frame_rgba() that changed since the page last said it put them on the canvas
// (web_frame_put), [first, end).
EMSCRIPTEN_KEEPALIVE int web_frame_unput_first() { return canvas.unput_first(); }
EMSCRIPTEN_KEEPALIVE int web_frame_unput_end() { return canvas.unput_end(); }
EMSCRIPTEN_KEEPALIVE void web_frame_put() { canvas.put(); }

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

// Room for the page's ?keys= value, `size` bytes and a NUL, for web_set_keys.
EMSCRIPTEN_KEEPALIVE char* web_keys_room(int size) {
    key_script_text.assign(static_cast<size_t>(std::max(size, 0)) + 1, '\0');
    return key_script_text.data();
}

// Scripts the keys of the next run from the text in web_keys_room, parsed and scheduled by the
// native player's own code (as --keys): "" when taken, or why not (the run then has no script).
EMSCRIPTEN_KEEPALIVE const char* web_set_keys() {
    std::vector<frontend::ScriptedKey> keys;
    key_script_error.clear();
    key_script.reset();
    std::string text(key_script_text.c_str());
    if (!frontend::parse_key_script(text, keys, key_script_error, "the page lists the key names under \"key names\""))
        return key_script_error.c_str();
    key_script = std::make_unique<frontend::KeyScript>(keys);
    return "";
}

// Every key name and alias that ?keys= takes, as `intro --keys help` lists them, for the page's list.
EMSCRIPTEN_KEEPALIVE const char* web_key_names() {
    static const std::string names = frontend::key_names_help();
    return names.c_str();
}

// Picture `slot` as the player's reader decodes it (its body into the picture buffer, its colour
// map into the palette) in canvas pixels, picture_width x picture_height; null when the reader
// cannot decode it. For the page's small preview of each slot, so no machine runs.
EMSCRIPTEN_KEEPALIVE const uint32_t* web_picture_preview(int slot) {
    if (slot < 0 || slot >= picture_slots || !pictures[slot].present) return nullptr;
    picture::PlayerBuffers buffers;
    picture::PlayerView view = picture::read_as_player(pictures[slot].bytes, buffers);
    if (!view.decoded) return nullptr;
    // The body as the reader stores it: per row, one plane after another, the leftmost pixel
    // in bit 7; the palette registers are the identity, so colour n is the palette's entry n.
    constexpr int width = intro::picture_width, height = intro::picture_height;
    constexpr int plane_bytes = width / 8, planes = intro::picture_planes;
    std::array<uint32_t, 16> colours{};
    for (size_t n = 0; n < colours.size() && n * 3 + 2 < buffers.palette.size(); ++n) {
        const uint8_t* c = &buffers.palette[n * 3];
        uint32_t rgb = vpc::widen_colour(c[0], c[1], c[2]);
        colours[n] = 0xFF000000u | ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
    }
    preview.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            size_t row = static_cast<size_t>(y) * plane_bytes * planes + static_cast<size_t>(x / 8);
            unsigned n = 0;
            for (int p = 0; p < planes; ++p)
                n |= ((buffers.picture[row + static_cast<size_t>(p) * plane_bytes] >> (7 - x % 8)) & 1u) << p;
            preview[static_cast<size_t>(y) * width + x] = colours[n];
        }
    return preview.data();
}

EMSCRIPTEN_KEEPALIVE void web_finish();

// Plays the intro once on the pictures given: in real time, or on the virtual clock as fast as
// the browser allows. With `keep_log`, every displayed frame's log line goes to the page.
// 1 when the host could not set up the pictures; otherwise the run ends as described above.
EMSCRIPTEN_KEEPALIVE int web_run(int virtual_clock, int keep_log) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (int i = 0; i < picture_slots; ++i) {
        std::string path = std::string(folder) + "/" + intro::picture_files[i];
        std::filesystem::remove(path, error);
        if (pictures[i].present && !write_file(path, pictures[i].bytes)) return 1;
    }
    vpc::MachineConfig config;
    config.timing = virtual_clock != 0 ? vpc::Timing::virtual_time : vpc::Timing::real_time;
    config.folder = folder;
    machine = std::make_unique<vpc::Machine>(config);
    host = std::make_unique<WebHost>(virtual_clock != 0);
    frontend::SessionOutputs outputs;
    outputs.host = host.get();
    outputs.frame_log = keep_log != 0 ? &page_log : nullptr;
    outputs.keys = key_script.get();
    session = std::make_unique<frontend::Session>(*machine, std::move(outputs));
    machine->set_observer(session.get());
    machine->run(run_intro);
    web_finish();
    return 0;
}

// After the run's end reached the page: the last frame's log line.
EMSCRIPTEN_KEEPALIVE void web_finish() {
    std::string error;  // the page's log takes every line
    if (session) session->finish(error);
}

}  // extern "C"
