// A third host is only its screen, its keys and its clock: this one, a few lines, plays a whole
// run through the session and must log what the native player logs of the same pictures and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/session.h"
#include "platform/pc.h"
#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "system/display/display.h"
#include "system/sequence/sequence.h"

namespace {

// A screen that counts, keys queued for given retraces, and a clock that only counts its sleeps
// (the virtual clock never waits).
class TestHost : public frontend::Host {
public:
    void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange&) override {
        ++draws;
        if (keep_frames) drawn[session->last_frame()] = frame;
    }
    void show() override { ++shows; }
    void redraw() override { ++redraws; }
    bool next_event(frontend::HostEvent& event) override {
        // At a retrace the last frame displayed is the one after the retrace before.
        auto due = keys.find(session->last_frame() + 1);
        if (due == keys.end()) return false;
        event = due->second;
        keys.erase(due);
        return true;
    }
    void sleep_until(std::chrono::steady_clock::time_point) override { ++sleeps; }

    const frontend::Session* session = nullptr;
    std::multimap<uint64_t, frontend::HostEvent> keys;
    int draws = 0, shows = 0, redraws = 0, sleeps = 0;
    bool keep_frames = false;
    std::map<uint64_t, vpc::IndexedFrame> drawn;  // by frame, while keep_frames
};

class StringLog : public frontend::LineSink {
public:
    bool write(const std::string& line, std::string&) override {
        text += line;
        return true;
    }
    std::string text;
};

std::string native_frame_log(const std::string& keys) {
    // One file a test: CTest runs them side by side.
    const std::string file = testing::TempDir() + "session_test_native_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    std::string command = std::string(INTRO_PLAYER) + " -C " + INTRO_SAMPLES + " --headless --frame-log " + file;
    if (!keys.empty()) command += " --keys " + keys;
    std::system(command.c_str());  // status 0 or 3 (a key skipped a picture): the log is what counts
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return "";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
    std::remove(file.c_str());
    return text;
}

struct HostRun {
    std::string log;
    TestHost host;
};

void play(HostRun& run) {
    vpc::MachineConfig config;
    config.timing = vpc::Timing::virtual_time;
    config.folder = INTRO_SAMPLES;
    vpc::Machine machine(config);
    StringLog log;
    frontend::SessionOutputs outputs;
    outputs.host = &run.host;
    outputs.frame_log = &log;
    frontend::Session session(machine, outputs);
    run.host.session = &session;
    machine.set_observer(&session);
    machine.run([] { intro::main(); });
    std::string error;
    EXPECT_TRUE(session.finish(error)) << error;
    machine.set_observer(nullptr);
    run.log = log.text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line as the log's readers parse it, held against printf's formatting: every hexadecimal
// digit (both cases of a nibble above 9, leading zeros), numbers at their widest, and keys.
TEST(FrameLogLine, SaysEachFieldAsPrintfWouldFormatIt) {
    struct Case {
        uint64_t frame;
        int64_t time_ns;
        uint64_t screen;
        bool visible;
        std::vector<frontend::LoggedKey> keys;
        const char* keys_text;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, false, {}, "[]"},
        {1, 16'683'350, 0x0123456789abcdefull, true, {}, "[]"},
        {607, 10'133'000'123, 0xfedcba9876543210ull, true, {{"space", true}}, R"([{"key":"space","event":"down"}])"},
        {UINT64_MAX,
         INT64_MIN,
         UINT64_MAX,
         false,
         {{"a", true}, {"escape", false}},
         R"([{"key":"a","event":"down"},{"key":"escape","event":"up"}])"},
        {42, INT64_MAX, 0x00000000a0000009ull, true, {}, "[]"},
        {99'999'999, 100'000'000, 1, false, {}, "[]"},
        {10, 100'000'007'000'000'000, 0x8000000000000000ull, true, {}, "[]"},
    };
    for (const Case& c : cases) {
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      R"({"frame":%llu,"time_ns":%lld,"screen":"%016llx","visible":%s,"keys":%s})"
                      "\n",
                      static_cast<unsigned long long>(c.frame), static_cast<long long>(c.time_ns),
                      static_cast<unsigned long long>(c.screen), c.visible ? "true" : "false", c.keys_text);
        EXPECT_EQ(frontend::frame_log_line(c.frame, c.time_ns, c.screen, c.visible, c.keys), expected);
    }
}

TEST(SessionTest, ATestHostLogsWhatTheNativePlayerLogsAndDrawsOnlyChangedFrames) {
    HostRun run;
    play(run);
    const std::string native = native_frame_log("");
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(run.log, native);

    // A held picture draws nothing: at least one draw for each change of the screen, fewer
    // draws than frames, each drawn frame shown once, and no sleep on the virtual clock.
    std::vector<std::string> logged = lines(run.log);
    int screen_changes = 0;
    std::string last_screen;
    for (const std::string& line : logged) {
        std::string screen = line.substr(line.find("\"screen\""), 28);
        if (screen != last_screen) ++screen_changes;
        last_screen = screen;
    }
    EXPECT_GE(run.host.draws, screen_changes);
    EXPECT_LT(run.host.draws, static_cast<int>(logged.size()) / 2);
    EXPECT_EQ(run.host.shows, run.host.draws);
    EXPECT_EQ(run.host.sleeps, 0);
}

TEST(SessionTest, AKeyTheHostQueuesReachesTheMachineAtItsRetraceAsAScriptedOneDoes) {
    const vpc::KeyInfo* space = vpc::find_key("space");
    ASSERT_NE(space, nullptr);
    HostRun run;
    // As --keys 60:space: pressed at retrace 60, released three retraces later.
    run.host.keys.insert({60, {frontend::HostEvent::Kind::key_down, space}});
    run.host.keys.insert({63, {frontend::HostEvent::Kind::key_up, space}});
    play(run);
    const std::string native = native_frame_log("60:space");
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(run.log, native);
    EXPECT_NE(run.log.find("{\"frame\":60,"), std::string::npos);
    EXPECT_NE(run.log.find("\"keys\":[{\"key\":\"space\",\"event\":\"down\"}]"), std::string::npos);
    EXPECT_TRUE(run.host.keys.empty());
}

// Polls 3DAh as a DOS program does: past the next vertical retrace, then `line` + 1 starts of
// displayed dots. Returns with the beam early in line `line`.
void poll_to_line(uint32_t line) {
    while ((pc::in(pc::port::input_status_1)&pc::status_vertical_retrace) == 0) {
    }
    while ((pc::in(pc::port::input_status_1)&pc::status_vertical_retrace) != 0) {
    }
    uint32_t starts = 0;
    bool was_disabled = true;
    for (;;) {
        bool disabled = (pc::in(pc::port::input_status_1)&pc::status_display_disabled) != 0;
        if (was_disabled && !disabled && starts++ == line) return;
        was_disabled = disabled;
    }
}

uint64_t hash_of(const vpc::IndexedFrame& f) {
    vpc::Frame rgb{f.width, f.height, {}};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) rgb.pixels.push_back(f.rgb(x, y));
    return vpc::frame_hash(rgb);
}

// A colour changed under the beam in the middle of frame N, and again in frame N + 1, where the
// run ends with the beam at that line: the host and the log get each frame once, with the
// colours as the beam drew them, at the moment its display began.
TEST(SessionTest, AColourChangedUnderTheBeamReachesTheHostAndTheLogInItsFrameAtItsDisplayStart) {
    vpc::MachineConfig config;
    config.timing = vpc::Timing::virtual_time;
    vpc::Machine machine(config);
    StringLog log;
    TestHost host;
    host.keep_frames = true;
    frontend::SessionOutputs outputs;
    outputs.host = &host;
    outputs.frame_log = &log;
    frontend::Session session(machine, outputs);
    host.session = &session;
    machine.set_observer(&session);

    static vpc::Machine* running;
    static uint64_t frames[2];
    static vpc::Nanoseconds display_starts[2];
    running = &machine;
    machine.run([] {
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        pc::out(pc::port::sequencer_index, 0x02);  // map mask: plane 0, so every pixel is index 1
        pc::out(pc::port::sequencer_data, 0x01);
        pc::fill_far_words({0xA000, 0}, 0xFFFF, 640 * 480 / 16);
        intro::wait_retrace_start();
        intro::wait_retrace_end();
        const uint8_t colours[2][3] = {{63, 0, 0}, {0, 63, 0}};
        for (int i = 0; i < 2; ++i) {
            intro::wait_retrace_start();
            frames[i] = running->frames();
            display_starts[i] = running->vga().raster().when_beam(0, 0, running->now());
            poll_to_line(100 - 1);  // the retrace is on: the wait's retrace is this one
            intro::set_dac(1, 1, colours[i]);
        }
    });
    std::string error;
    EXPECT_TRUE(session.finish(error)) << error;
    machine.set_observer(nullptr);

    ASSERT_EQ(frames[1], frames[0] + 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(host.drawn.count(frames[i]), 1u);
        const vpc::IndexedFrame& f = host.drawn[frames[i]];
        ASSERT_EQ(f.bands.size(), 1u);
        EXPECT_EQ(f.bands[0].row, 99);
        EXPECT_EQ(f.rgb(0, 200), i == 0 ? 0xFF0000u : 0x00FF00u);
        EXPECT_EQ(f.rgb(0, 0), i == 0 ? vpc::widen_colour(0, 0, 42) : 0xFF0000u);
        EXPECT_NE(log.text.find(frontend::frame_log_line(frames[i], display_starts[i], hash_of(f), true, {})),
                  std::string::npos);
    }
    // The last line is the frame the run ended in.
    EXPECT_EQ(lines(log.text).back() + "\n",
              frontend::frame_log_line(frames[1], display_starts[1], hash_of(host.drawn[frames[1]]), true, {}));
    EXPECT_EQ(host.shows, host.draws);
}

// On a screen the black lead-in of a run (the mode set, the first load) is not waited for: the
// first lit frame is shown as soon as it is made, and the frames after it keep their moments. A
// screen that stays black past the lead-in is paced as usual.
class PacedHost : public frontend::Host {
public:
    void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange&) override {
        lit = frame.rgb(0, 0) != 0;  // every pixel shows colour 0
    }
    void show() override { calls.push_back(lit ? "lit" : "black"); }
    void redraw() override {}
    bool next_event(frontend::HostEvent&) override { return false; }
    void sleep_until(std::chrono::steady_clock::time_point deadline) override {
        // A deadline already passed only takes the events.
        if (deadline <= std::chrono::steady_clock::now()) return;
        if (calls.empty() || calls.back() != "sleep") calls.push_back("sleep");
        std::this_thread::sleep_until(deadline);
    }
    bool lit = false;
    std::vector<std::string> calls;
};

std::vector<std::string> paced_run(int black_frames) {
    vpc::MachineConfig config;
    config.timing = vpc::Timing::real_time;
    vpc::Machine machine(config);
    PacedHost host;
    frontend::SessionOutputs outputs;
    outputs.host = &host;
    frontend::Session session(machine, outputs);
    machine.set_observer(&session);
    static int blacks;
    blacks = black_frames;
    machine.run([] {
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        for (int i = 0; i < blacks; ++i) {
            intro::wait_retrace_start();
            intro::wait_retrace_end();
        }
        const uint8_t white[3] = {63, 63, 63};
        intro::set_dac(0, 1, white);
        for (int i = 0; i < 4; ++i) {
            intro::wait_retrace_start();
            intro::wait_retrace_end();
        }
    });
    std::string error;
    EXPECT_TRUE(session.finish(error)) << error;
    machine.set_observer(nullptr);
    return host.calls;
}

TEST(SessionTest, TheFirstLitFrameIsShownWithoutWaitingForTheBlackLeadIn) {
    std::vector<std::string> calls = paced_run(2);
    auto lit = std::find(calls.begin(), calls.end(), "lit");
    ASSERT_NE(lit, calls.end());
    EXPECT_EQ(std::find(calls.begin(), lit, "sleep"), lit) << testing::PrintToString(calls);
    EXPECT_NE(std::find(lit, calls.end(), "sleep"), calls.end()) << testing::PrintToString(calls);

    // Black for 10 frames, past the lead-in: those frames are paced.
    calls = paced_run(10);
    lit = std::find(calls.begin(), calls.end(), "lit");
    ASSERT_NE(lit, calls.end());
    EXPECT_NE(std::find(calls.begin(), lit, "sleep"), lit) << testing::PrintToString(calls);
}

}  // namespace
