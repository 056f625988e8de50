// The run stepped a frame at a time gives what the player's own run gives: the same frame log,
// screenshots, recording, messages and exit status, for the same command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/session.h"
#include "frontend/stepped_run.h"
#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "system/sequence/sequence.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that pictures and recordings compare byte for byte. A file that cannot be
// opened gives an empty string, not an error, so callers check that it exists first.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder with a name of its own under the system's temporary directory, made with the object and
// removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "intro-stepped-XXXXXX").string();
        // mkdtemp writes the chosen letters over the six X's in place, so it needs the string's
        // own writable buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One command line given to both programs. `outputs` names files relative to the run's folder;
// where it is empty, only the exit status and the two streams are compared.
struct Case {
    const char* name;
    std::vector<std::string> args;  // OUT/ stands for the run's own output folder
    std::vector<std::string> outputs;
};

// Every word with OUT/ in it points into `out`.
std::vector<std::string> in_folder(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> result;
    // Each word is taken by copy, so the case keeps its OUT/ marks for the second run.
    for (std::string a : args) {
        // The mark may stand inside a word: "50:OUT/a.png" becomes "50:<out>/a.png" with the frame
        // number kept. Only the first mark in a word is replaced.
        if (size_t at = a.find("OUT/"); at != std::string::npos) a.replace(at, 4, out.string() + "/");
        result.push_back(a);
    }
    return result;
}

TEST(SteppedHostTest, AStepHostWritesSaysAndEndsExactlyAsTheHeadlessPlayer) {
    const std::string samples = INTRO_SAMPLES;
    const Case cases[] = {
        {"plain run", {"--headless", "-C", samples, "--frame-log", "OUT/log.jsonl"}, {"log.jsonl"}},
        {"a key skips the first picture",
         {"--headless", "-C", samples, "--keys", "60:space", "--frame-log", "OUT/log.jsonl"},
         {"log.jsonl"}},
        {"frame log on standard output", {"--headless", "-C", samples, "--frame-log", "-"}, {}},
        {"too little memory", {"--headless", "-C", samples, "--memory", "64", "--frame-log", "-"}, {}},
        {"screenshots and a recording",
         {"--headless", "-C", samples, "--screenshot", "50:OUT/a.png", "--screenshot", "400:OUT/b.png", "--record",
          "OUT/r.gif", "--frame-log", "OUT/log.jsonl"},
         {"a.png", "b.png", "r.gif", "log.jsonl"}},
        {"a screenshot the run never reaches", {"--headless", "-C", samples, "--screenshot", "99999:OUT/late.png"}, {}},
        {"no pictures", {"--headless", "-C", "OUT/", "--frame-log", "OUT/log.jsonl"}, {"log.jsonl"}},
        {"bad usage", {"--headless", "--scale", "2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each program, so neither run can overwrite or supply the other's files.
        ScratchFolder player_out, stepped_out;
        test_process::Result player = test_process::run(INTRO_PLAYER, in_folder(c.args, player_out.path()));
        test_process::Result stepped = test_process::run(INTRO_STEPPED_HOST, in_folder(c.args, stepped_out.path()));
        EXPECT_EQ(stepped.status, player.status);
        EXPECT_EQ(stepped.out, player.out);
        // Messages may name output files, and the two folders differ, so the player's folder is
        // rewritten to the stepped host's before comparing. Standard output is compared as it
        // stands.
        std::string player_err = player.err;
        for (size_t at; (at = player_err.find(player_out.path().string())) != std::string::npos;)
            player_err.replace(at, player_out.path().string().size(), stepped_out.path().string());
        EXPECT_EQ(stepped.err, player_err);
        for (const std::string& file : c.outputs) {
            SCOPED_TRACE(file);
            // Without this check a file missing from both runs would read as two empty strings and
            // pass as equal.
            ASSERT_TRUE(fs::exists(player_out.path() / file));
            EXPECT_TRUE(fs::exists(stepped_out.path() / file));
            EXPECT_EQ(read_file(stepped_out.path() / file), read_file(player_out.path() / file));
        }
    }
}

// A host that counts what it is given and takes keys its caller queued between steps.
class CountingHost : public frontend::Host {
public:
    void draw(const vpc::IndexedFrame&, const vpc::FrameChange&) override { ++draws; }
    void show() override {}
    void redraw() override {}
    // Hands over one event a call, oldest first, and answers false once the queue is empty.
    bool next_event(frontend::HostEvent& event) override {
        if (queued.empty()) return false;
        event = queued.front();
        queued.erase(queued.begin());
        return true;
    }
    // Returns at once, so the test does not wait out the frames' real display time.
    void sleep_until(std::chrono::steady_clock::time_point) override {}

    std::vector<frontend::HostEvent> queued;
    int draws = 0;
};

// Takes the number of each displayed frame, as a recording would.
class LastFrameRecorder : public frontend::Recorder {
public:
    // Keeps only the latest number, which lets the test check after each step which frame was
    // handed over last.
    bool add(const frontend::DisplayedFrame& frame, std::string&) override {
        last = frame.number;
        return true;
    }
    bool finish(uint64_t, std::string&) override { return true; }
    uint64_t frames_recorded() const override { return last; }
    uint64_t last = 0;
};

// Gathers the log in memory, adding no line ends of its own.
class StringLog : public frontend::LineSink {
public:
    bool write(const std::string& line, std::string&) override {
        text += line;
        return true;
    }
    std::string text;
};

TEST(SteppedHostTest, EachStepIsOneFrameAndAKeyQueuedBetweenStepsReachesTheNextRetrace) {
    vpc::MachineConfig config;
    config.folder = INTRO_SAMPLES;
    vpc::Machine machine(config);
    CountingHost host;
    StringLog log;
    LastFrameRecorder recorder;
    // The outputs hold plain pointers, so the host, log and recorder are declared before the
    // session and outlive it.
    frontend::SessionOutputs outputs;
    outputs.host = &host;
    outputs.frame_log = &log;
    outputs.recorder = &recorder;
    frontend::Session session(machine, outputs);
    frontend::SteppedRun run(machine, session, [] { intro::main(); });

    uint64_t steps = 0;
    while (run.step()) {
        ++steps;
        // The step ended with frame `steps` handed to every consumer, and nothing of the next one yet.
        ASSERT_EQ(recorder.last, steps);
        ASSERT_EQ(machine.frames(), steps);
        // Queued after step 59 returns, the key is there for step 60 to take; the release queued
        // after step 62 is likewise left for step 63.
        if (steps == 59) host.queued.push_back({frontend::HostEvent::Kind::key_down, vpc::find_key("space")});
        if (steps == 62) host.queued.push_back({frontend::HostEvent::Kind::key_up, vpc::find_key("space")});
    }
    EXPECT_TRUE(run.over());
    EXPECT_EQ(run.result().end, vpc::RunResult::End::terminated);
    // Stepping a run that is over answers false again.
    EXPECT_FALSE(run.step());
    std::string error;
    EXPECT_TRUE(session.finish(error)) << error;
    EXPECT_GT(host.draws, 0);
    // As --keys 60:space: the key went down at retrace 60 and skipped the first picture.
    EXPECT_NE(log.text.find("{\"frame\":60,"), std::string::npos);
    EXPECT_NE(log.text.find("{\"frame\":60,\"time_ns\""), std::string::npos);
    const std::string down = "\"keys\":[{\"key\":\"space\",\"event\":\"down\"}]";
    ASSERT_NE(log.text.find(down), std::string::npos);
    // Searching back from each match finds the line end before it; the same position for both
    // means the key stands in frame 60's own line.
    EXPECT_EQ(log.text.rfind('\n', log.text.find(down)), log.text.rfind('\n', log.text.find("{\"frame\":60,")));
    EXPECT_LT(steps, 600u);  // the key shortened the run
}

TEST(SteppedHostTest, ARunGivenUpMidwayIsPoweredOffWhenItGoes) {
    vpc::MachineConfig config;
    config.folder = INTRO_SAMPLES;
    vpc::Machine machine(config);
    StringLog log;
    frontend::SessionOutputs outputs;
    outputs.frame_log = &log;
    frontend::Session session(machine, outputs);
    {
        // The inner block destroys the run after 100 steps with the program still midway, while
        // the machine, log and session live on to be examined.
        frontend::SteppedRun run(machine, session, [] { intro::main(); });
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(run.step());
    }
    // The machine stopped at its next platform call: at most the frame in progress went on.
    EXPECT_LE(machine.frames(), 101u);
    std::string error;
    // The session can still be finished after its run is gone, and the log keeps the last frame
    // stepped.
    EXPECT_TRUE(session.finish(error)) << error;
    EXPECT_NE(log.text.find("{\"frame\":100,"), std::string::npos);
}

}  // namespace
