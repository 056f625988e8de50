// A third host is only its screen, its keys and its clock: this one, a few lines, plays a whole
// run through the session and must log what the native player logs of the same pictures and keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/session.h"
#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "sequence/sequence.h"

namespace {

// A screen that counts, keys queued for given retraces, and a clock that only counts its sleeps
// (the virtual clock never waits).
class TestHost : public player::Host {
public:
    void draw(const vpc::IndexedFrame&, const vpc::FrameChange&) override { ++draws; }
    void show() override { ++shows; }
    void redraw() override { ++redraws; }
    bool next_event(player::HostEvent& event) override {
        // At a retrace the last frame displayed is the one after the retrace before.
        auto due = keys.find(session->last_frame() + 1);
        if (due == keys.end()) return false;
        event = due->second;
        keys.erase(due);
        return true;
    }
    void sleep_until(std::chrono::steady_clock::time_point) override { ++sleeps; }

    const player::Session* session = nullptr;
    std::multimap<uint64_t, player::HostEvent> keys;
    int draws = 0, shows = 0, redraws = 0, sleeps = 0;
};

class StringLog : public player::LineSink {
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
    player::SessionOutputs outputs;
    outputs.host = &run.host;
    outputs.frame_log = &log;
    player::Session session(machine, outputs);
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
    run.host.keys.insert({60, {player::HostEvent::Kind::key_down, space}});
    run.host.keys.insert({63, {player::HostEvent::Kind::key_up, space}});
    play(run);
    const std::string native = native_frame_log("60:space");
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(run.log, native);
    EXPECT_NE(run.log.find("{\"frame\":60,"), std::string::npos);
    EXPECT_NE(run.log.find("\"keys\":[{\"key\":\"space\",\"event\":\"down\"}]"), std::string::npos);
    EXPECT_TRUE(run.host.keys.empty());
}

}  // namespace
