// The player as a program, the same for every host: it parses the command line, opens the
// outputs (the recording, the frame log, the screenshots), builds the machine, runs the session
// and turns how the run ended into an exit status. A host only brings its window (its screen,
// keys and clock: Host); without one every run is headless.
//
// The run is played in one call (run()) by a host that owns its loop, or a frame at a time
// (step(), then finish()) by one that is called once a frame.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "frontend/frame_log_file.h"
#include "frontend/key_script.h"
#include "frontend/options.h"
#include "frontend/output_file.h"
#include "frontend/recording/background_recorder.h"
#include "frontend/recording/recorder.h"
#include "frontend/screenshot.h"
#include "frontend/session.h"
#include "frontend/stepped_run.h"
#include "platform/virtual_pc/machine.h"

namespace frontend {

// The exit statuses, as --help and the man page give them.
constexpr int status_done = 0;
constexpr int status_host_failure = 1;  // also: an output asked for was not written
constexpr int status_bad_usage = 2;
constexpr int status_pictures_not_shown = 3;
constexpr int status_signal_base = 128;

// What a host brings: the window of a run that is not headless.
class WindowMaker {
public:
    virtual ~WindowMaker() = default;
    // Opens a window as `options` ask; nullptr with `error`, the whole message (status 1).
    virtual std::unique_ptr<Host> open(const Options& options, std::string& error) = 0;
};

class Program {
public:
    // Parses the command line and prepares the run: the window (from `windows`; nullptr: none,
    // a run without --headless fails as one whose window cannot open), then every output, so
    // that one that cannot be written stops the program before anything has played. `started`
    // is the machine's power-on on the real clock: the window's opening overlaps its first frames.
    Program(int argc, const char* const* argv, WindowMaker* windows,
            std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The program ended before a run (help, version, bad usage, an output it cannot write):
    // status() is its exit status, and what it had to say is said.
    bool ended() const { return ended_; }
    int status() const { return status_; }

    // Plays the whole run on this thread and returns the exit status.
    int run();
    // Or a frame at a time: runs the machine to the end of the next frame's display period;
    // false once the run is over. Then finish() for the exit status.
    bool step();
    int finish();

    // The run's session (null when the program ended before one): its frames, its last frame.
    const Session* session() const { return session_.get(); }

private:
    bool prepare(int argc, const char* const* argv, WindowMaker* windows);
    bool open_recorder();
    bool open_frame_log();
    void start();
    int end(const vpc::RunResult& result);
    void end_with(int status) {
        ended_ = true;
        status_ = status;
    }

    std::chrono::steady_clock::time_point started_;
    bool ended_ = false;
    int status_ = status_done;
    Options options_;
    std::unique_ptr<Host> window_;
    std::unique_ptr<Recorder> recorder_;
    BackgroundRecorder* background_ = nullptr;  // recorder_, where it codes on a thread of its own
    output::TextOutput frame_log_file_;
    std::unique_ptr<FrameLogFile> frame_log_;
    std::unique_ptr<vpc::Machine> machine_;
    std::unique_ptr<KeyScript> keys_;
    std::unique_ptr<Screenshots> screenshots_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<SteppedRun> stepped_;
};

// The whole program: a host's main() is this call with its window maker.
int run_program(int argc, const char* const* argv, WindowMaker* windows);

}  // namespace frontend
