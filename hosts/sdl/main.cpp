// intro: the intro on the software PC, in a window or headless.
#include <SDL2/SDL.h>
#include <strings.h>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "frontend/key_script.h"
#include "frontend/options.h"
#include "frontend/output_file.h"
#include "frontend/picture_report.h"
#include "frontend/recording/background_recorder.h"
#include "frontend/recording/recorder.h"
#include "frontend/recording/recording_progress.h"
#include "frontend/screenshot.h"
#include "frontend/session.h"
#include "frontend/signals.h"
#include "hosts/sdl/player.h"
#include "hosts/sdl/window.h"
#include "platform/virtual_pc/machine.h"
#include "system/sequence/sequence.h"

namespace {

constexpr int status_done = 0;
constexpr int status_host_failure = 1;  // also: an output asked for was not written
constexpr int status_bad_usage = 2;
constexpr int status_pictures_not_shown = 3;
constexpr int status_signal_base = 128;

int bad_usage(const std::string& error) {
    std::cerr << "intro: " << error << "\nTry 'intro --help'.\n";
    return status_bad_usage;
}

int host_failure(const std::string& error) {
    std::cerr << "intro: " << error << "\n";
    return status_host_failure;
}

void run_intro() { intro::main(); }

// The intro played both pictures: it went on to the second one, and the player found nothing
// wrong with either (a missing, unreadable or damaged picture, or memory that ran out first,
// all end the intro early or show something wrong).
bool showed_both_pictures(const std::vector<std::string>& problems, const vpc::OpenRecord& last_open) {
    return problems.empty() && strcasecmp(last_open.name.c_str(), intro::picture_files[1]) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    frontend::Options options;
    std::string error;
    switch (frontend::parse_options(argc, argv, options, error)) {
        case frontend::ParseResult::bad_usage: return bad_usage(error);
        case frontend::ParseResult::help: std::cout << frontend::help_text(); return status_done;
        case frontend::ParseResult::version: std::cout << frontend::version_text(); return status_done;
        case frontend::ParseResult::keys_help: std::cout << frontend::key_names_help(); return status_done;
        case frontend::ParseResult::run: break;
    }
    if (!frontend::check_folder(options, error)) return bad_usage(error);
    // An output that cannot be written is no mistake of the command line: status 1.
    if (!frontend::check_paths(options, error)) return host_failure(error);

    // A first picture that would not load ends the intro before its first frame: no window then,
    // the run only tells why (below).
    std::unique_ptr<sdl_host::Window> window;
    if (!options.headless && frontend::first_picture_problem(options.folder).empty()) {
        std::string reason;
        if (!sdl_host::display_available(reason))
            return host_failure("cannot open a window: " + reason + "; use --headless to run without one");
        window = std::make_unique<sdl_host::Window>();
        if (!window->open(options.scale, options.fullscreen, error))
            return host_failure(error + "; use --headless to run without a window");
        window->fit_desktop(options.scale);
    }

    // Output files are created before the machine starts, so that a path that cannot be
    // written stops the player before anything has played.
    std::unique_ptr<frontend::Recorder> recorder;
    frontend::BackgroundRecorder* background = nullptr;
    if (!options.record.empty()) {
        frontend::RecordSettings settings;
        settings.file = options.record;
        frontend::format_from_extension(options.record, settings.format);
        settings.scale = options.record_scale;
        settings.crf = options.crf;
        settings.lossless = options.lossless;
        settings.title = "intro";
        settings.comment = std::string(intro::picture_files[0]) + " and " + intro::picture_files[1] +
                           " on the software PC, recorded by " +
                           frontend::version_text().substr(0, frontend::version_text().size() - 1) +
                           " at 60000/1001 frames a second";
        recorder = frontend::open_recorder(settings, error);
        if (recorder == nullptr) return host_failure(error);
        // A window plays in real time: the encoder works on a thread of its own.
        if (options.headless) {
            recorder =
                std::make_unique<frontend::RecordingProgress>(std::move(recorder), options.record.string(), stderr);
        } else {
            auto threaded = std::make_unique<frontend::BackgroundRecorder>(std::move(recorder));
            background = threaded.get();
            recorder = std::move(threaded);
        }
    }
    output::TextOutput frame_log_file;
    output::TextOutput* frame_log = nullptr;
    if (!options.frame_log.empty()) {
        if (!frame_log_file.create(options.frame_log, error)) return host_failure("--frame-log: " + error);
        frame_log = &frame_log_file;
    }
    // Line by line in a window, so that a reader can follow a run as it plays.
    sdl_host::FrameLogFile frame_log_lines(frame_log_file, !options.headless);

    frontend::install_stop_signals();

    vpc::MachineConfig config;
    config.timing = options.headless ? vpc::Timing::virtual_time : vpc::Timing::real_time;
    config.conventional_kib = options.memory_kib;
    config.folder = options.folder;
    // The intro's own text and a frame log on standard output keep their order.
    if (frame_log != nullptr && frame_log->standard_output()) config.standard_output = &frame_log->stream();
    // Power-on is when the player started: the window's opening overlaps the first frames (black
    // ones, while the machine sets its mode and loads), which the machine then catches up on.
    config.power_on = started;
    vpc::Machine machine(config);
    std::unique_ptr<sdl_host::Player> host;
    if (window != nullptr) host = std::make_unique<sdl_host::Player>(*window);
    frontend::SessionOutputs outputs;
    outputs.host = host.get();
    outputs.frame_log = frame_log != nullptr ? &frame_log_lines : nullptr;
    outputs.recorder = recorder.get();
    frontend::KeyScript keys(options.keys);
    outputs.keys = &keys;
    frontend::Screenshots screenshots(options.screenshots);
    outputs.screenshots = &screenshots;
    outputs.stop_requested = [] { return frontend::stop_signal() != 0; };
    frontend::Session session(machine, outputs);
    machine.set_observer(&session);
    machine.run(run_intro);
    std::cout.flush();
    const vpc::OpenRecord last_open = machine.dos().files().last_open();
    const std::vector<std::string> problems = frontend::picture_problems(options.folder, last_open);
    for (const std::string& problem : problems) std::cerr << "intro: " << problem << "\n";

    bool ok = session.finish(error);
    if (background != nullptr && background->stalls() > 0) {
        std::fprintf(stderr, "intro: the recording's encoder fell behind %llu times; the window waited %.2f s for it\n",
                     static_cast<unsigned long long>(background->stalls()), background->stalled_seconds());
    }
    machine.set_observer(nullptr);
    if (!ok) std::cerr << "intro: " << error << "\n";
    // A screenshot whose frame never came is an output asked for and not written.
    const std::vector<frontend::Screenshot> missed = screenshots.missed();
    for (const frontend::Screenshot& s : missed) {
        std::cerr << "intro: --screenshot: '" << s.file.string() << "' was not written: the run ended after frame "
                  << session.last_frame() << ", before frame " << s.frame << "\n";
    }
    if (!ok) return status_host_failure;
    if (int signal = frontend::stop_signal(); signal != 0) return status_signal_base + signal;
    if (!missed.empty()) return status_host_failure;
    if (!session.closed() && !showed_both_pictures(problems, last_open)) return status_pictures_not_shown;
    return status_done;
}
