#include "frontend/program.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#include "frontend/output_file.h"
#include "frontend/picture_report.h"
#include "frontend/recording/formats.h"
#include "frontend/recording/recording_progress.h"
#include "frontend/signals.h"
#include "picture/text.h"
#include "system/dos/dos.h"
#include "system/ilbm/picture.h"
#include "system/sequence/sequence.h"

namespace frontend {
namespace {

int bad_usage(const std::string& error) {
    std::cerr << "intro: " << error << "\nTry 'intro --help'.\n";
    return status_bad_usage;
}

int host_failure(const std::string& error) {
    std::cerr << "intro: " << error << "\n";
    return status_host_failure;
}

void run_intro() { intro::main(); }

// The conventional memory the intro needs, in whole KiB: everything below its program (the
// vector table, the BIOS's and DOS's own), its program's block, and one block for each of its
// buffers, each behind the memory control block DOS puts in front of it.
uint32_t memory_needed_kib() {
    uint32_t paragraphs = vpc::Dos::program_segment_prefix + vpc::Dos::program_paragraphs;
    for (const intro::AllocationEntry* entry = intro::allocation_table; entry->paragraphs != 0; ++entry)
        paragraphs += 1 + entry->paragraphs;
    constexpr uint32_t bytes_per_kib = 1024;
    return (paragraphs * pc::paragraph_bytes + bytes_per_kib - 1) / bytes_per_kib;
}

// The intro played both pictures: it went on to the second one, and the player found nothing
// wrong with either (a missing, unreadable or damaged picture, or memory that ran out first,
// all end the intro early or show something wrong).
bool showed_both_pictures(const std::vector<std::string>& problems, const vpc::OpenRecord& last_open) {
    return problems.empty() && strcasecmp(last_open.name.c_str(), intro::picture_files[1]) == 0;
}

}  // namespace

Program::Program(int argc, const char* const* argv, WindowMaker* windows, std::chrono::steady_clock::time_point started)
    : started_(started) {
    if (!prepare(argc, argv, windows)) return;
    start();
}

Program::~Program() {
    // A stepped run given up before its end stops its machine first.
    stepped_.reset();
    if (machine_ != nullptr) machine_->set_observer(nullptr);
}

bool Program::prepare(int argc, const char* const* argv, WindowMaker* windows) {
    std::string error;
    switch (parse_options(argc, argv, options_, error)) {
        case ParseResult::bad_usage: end_with(bad_usage(error)); return false;
        case ParseResult::help:
            std::cout << help_text();
            end_with(status_done);
            return false;
        case ParseResult::version:
            std::cout << version_text();
            end_with(status_done);
            return false;
        case ParseResult::keys_help:
            std::cout << key_names_help();
            end_with(status_done);
            return false;
        case ParseResult::run: break;
    }
    if (!check_folder(options_, error)) {
        end_with(bad_usage(error));
        return false;
    }
    if (!check_distinct_outputs(options_, error)) {
        end_with(bad_usage(error));
        return false;
    }
    // An output that cannot be written is no mistake of the command line: status 1.
    if (!check_paths(options_, error)) {
        end_with(host_failure(error));
        return false;
    }

    // A first picture that would not load ends the intro before its first frame: no window then,
    // the run only tells why (at its end).
    if (!options_.headless && first_picture_problem(options_.folder).empty()) {
        if (windows != nullptr) window_ = windows->open(options_, error);
        if (window_ == nullptr) {
            if (windows == nullptr)
                error = "cannot open a window: this host has none; use --headless to run without one";
            end_with(host_failure(error));
            return false;
        }
    }
    // Output files are created before the machine starts, so that a path that cannot be
    // written stops the player before anything has played.
    return open_recorder() && open_frame_log();
}

bool Program::open_recorder() {
    if (options_.record.empty()) return true;
    RecordSettings settings;
    settings.file = options_.record;
    format_from_extension(options_.record, settings.format);
    settings.scale = options_.record_scale;
    settings.crf = options_.crf;
    settings.lossless = options_.lossless;
    settings.loops = std::max(0, options_.loops);
    settings.title = "intro";
    settings.comment = std::string(intro::picture_files[0]) + " and " + intro::picture_files[1] +
                       " on the software PC, recorded by " + version_text().substr(0, version_text().size() - 1) +
                       " at 60000/1001 frames a second";
    std::string error;
    recorder_ = frontend::open_recorder(settings, error);
    if (recorder_ == nullptr) {
        end_with(host_failure(error));
        return false;
    }
    // A window plays in real time: the encoder works on a thread of its own.
    if (options_.headless) {
        // Ctrl-C ends the recording at the frames being coded; a second one abandons it.
        remove_on_second_signal(recorder_->temporary_file());
        recorder_ = std::make_unique<RecordingProgress>(std::move(recorder_), options_.record.string(), stderr,
                                                        [] { return stop_signal() != 0; });
    } else {
        auto threaded = std::make_unique<BackgroundRecorder>(std::move(recorder_));
        background_ = threaded.get();
        recorder_ = std::move(threaded);
    }
    return true;
}

bool Program::open_frame_log() {
    if (options_.frame_log.empty()) return true;
    std::string error;
    if (!frame_log_file_.create(options_.frame_log, error)) {
        end_with(host_failure("--frame-log: " + error));
        return false;
    }
    // Line by line in a window, so that a reader can follow a run as it plays.
    frame_log_ = std::make_unique<FrameLogFile>(frame_log_file_, !options_.headless);
    return true;
}

void Program::start() {
    install_stop_signals();

    vpc::MachineConfig config;
    config.timing = options_.headless ? vpc::Timing::virtual_time : vpc::Timing::real_time;
    config.conventional_kib = options_.memory_kib;
    config.folder = options_.folder;
    // A frame log on standard output stays JSON lines: the intro's own text goes to standard error.
    if (frame_log_ != nullptr && frame_log_file_.standard_output()) config.standard_output = &std::cerr;
    // Power-on is when the player started: the window's opening overlaps the first frames (black
    // ones, while the machine sets its mode and loads), which the machine then catches up on.
    config.power_on = started_;
    machine_ = std::make_unique<vpc::Machine>(config);
    keys_ = std::make_unique<KeyScript>(options_.keys);
    screenshots_ = std::make_unique<Screenshots>(options_.screenshots);
    SessionOutputs outputs;
    outputs.host = window_.get();
    outputs.frame_log = frame_log_.get();
    outputs.recorder = recorder_.get();
    outputs.keys = keys_.get();
    outputs.screenshots = screenshots_.get();
    outputs.stop_requested = [] { return stop_signal() != 0; };
    session_ = std::make_unique<Session>(*machine_, outputs);
}

int Program::run() {
    if (ended_) return status_;
    machine_->set_observer(session_.get());
    return end(machine_->run(run_intro));
}

bool Program::step() {
    if (ended_) return false;
    if (stepped_ == nullptr) stepped_ = std::make_unique<SteppedRun>(*machine_, *session_, run_intro);
    return stepped_->step();
}

int Program::finish() {
    if (ended_) return status_;
    if (stepped_ == nullptr) return run();
    while (step()) {
    }
    return end(stepped_->result());
}

int Program::end(const vpc::RunResult&) {
    std::cout.flush();
    const vpc::OpenRecord last_open = machine_->dos().files().last_open();
    const std::vector<std::string> problems = picture_problems(options_.folder, machine_->dos().files());
    for (const std::string& problem : problems) std::cerr << "intro: " << problem << "\n";
    // The intro says only that its allocation failed; the player can say how much it needed.
    if (last_open.name.empty() && options_.memory_kib < memory_needed_kib()) {
        std::cerr << "intro: the intro needs " << memory_needed_kib()
                  << " KiB of conventional memory (its program and two " << picture::with_commas(intro::picture_bytes)
                  << "-byte picture buffers); --memory " << options_.memory_kib << " gives it less\n";
    }

    std::string error;
    bool ok = session_->finish(error);
    if (background_ != nullptr && background_->stalls() > 0) {
        std::fprintf(stderr, "intro: the recording's encoder fell behind %llu times; the window waited %.2f s for it\n",
                     static_cast<unsigned long long>(background_->stalls()), background_->stalled_seconds());
    }
    machine_->set_observer(nullptr);
    for (const std::string& failure : session_->failures()) std::cerr << "intro: " << failure << "\n";
    // A screenshot whose frame never came is an output asked for and not written.
    const std::vector<Screenshot> missed = screenshots_->missed();
    for (const Screenshot& s : missed) {
        std::cerr << "intro: --screenshot: '" << s.file.string() << "' was not written: the run ended after frame "
                  << session_->last_frame() << ", before frame " << s.frame << "\n";
    }
    ended_ = true;
    if (!ok) return status_ = status_host_failure;
    if (int signal = stop_signal(); signal != 0) return status_ = status_signal_base + signal;
    if (!missed.empty()) return status_ = status_host_failure;
    if (!session_->closed() && !showed_both_pictures(problems, last_open)) return status_ = status_pictures_not_shown;
    return status_ = status_done;
}

int run_program(int argc, const char* const* argv, WindowMaker* windows) {
    const auto started = std::chrono::steady_clock::now();
    output::prepare_process();
    // What escapes the program's own error paths (memory that ran out) still ends in a message.
    try {
        Program program(argc, argv, windows, started);
        return program.run();
    } catch (const std::bad_alloc&) {
        std::fputs("intro: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "intro: %s\n", e.what());
    }
    return status_host_failure;
}

}  // namespace frontend
