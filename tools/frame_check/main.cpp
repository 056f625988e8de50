// intro-frame-check: the player's outputs held against its frame log, frame by frame.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "frontend/output_file.h"
#include "frontend/recording/formats.h"
#include "platform/virtual_pc/frame_hash.h"
#include "system/ilbm/picture.h"
#include "tools/frame_check/checks.h"
#include "tools/frame_check/frame_log.h"
#include "tools/frame_check/png_reader.h"

namespace {

// ".gif, .apng/.png, .mkv and .webm/.mp4 made with --lossless": the exact recordings, from the
// player's table of formats.
std::string exact_formats() {
    auto names = [](const frontend::RecordFormat& f) {
        std::string text;
        for (const char* e : f.extensions)
            if (e != nullptr) text += (text.empty() ? "" : "/") + std::string(e);
        return text;
    };
    std::string lossless, made_exact;
    for (const frontend::RecordFormat& f : frontend::record_formats()) {
        if (f.is_lossless)
            lossless += (lossless.empty() ? "" : ", ") + names(f);
        else if (f.has_lossless_coding())
            made_exact += (made_exact.empty() ? "" : " and ") + names(f);
    }
    return made_exact.empty() ? lossless : lossless + ", " + made_exact + " made with --lossless";
}

const std::string usage =
    "usage: intro-frame-check --log FRAMES.jsonl [--recording FILE [--against REF --psnr-floor DB]]\n"
    "                         [--screenshot N:FILE.png]...\n"
    "       intro-frame-check --hash FILE.png\n"
    "\n"
    "Decodes each output of an intro run and hashes every frame as the frame log does. A recording\n"
    "(" +
    exact_formats() +
    ") must show each logged frame's\n"
    "screen at its time; a GIF may only merge pictures under 2 cs into the next. A lossy recording\n"
    "is compared with REF, a lossless recording of the same run, frame by frame, at a PSNR of at\n"
    "least DB. A screenshot must hash as its frame's log line. --hash prints a PNG's hash.\n"
    "Exit status: 0 everything matches, 1 something does not (the account on standard output),\n"
    "2 bad usage.\n";

int bad_usage(const std::string& message) {
    std::cerr << "intro-frame-check: " << message << "\n" << usage;
    return 2;
}

bool whole_number(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    std::string log_file, recording, against, hash_file;
    double floor = 0;
    bool have_floor = false;
    std::vector<std::pair<uint64_t, std::string>> screenshots;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        }
        if (i + 1 >= argc)
            return bad_usage(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unexpected '" + arg + "'");
        std::string value = argv[++i];
        if (arg == "--log") {
            log_file = value;
        } else if (arg == "--recording") {
            recording = value;
        } else if (arg == "--against") {
            against = value;
        } else if (arg == "--hash") {
            hash_file = value;
        } else if (arg == "--psnr-floor") {
            char* end = nullptr;
            errno = 0;
            floor = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || errno != 0 || !(floor > 0 && floor < 200))
                return bad_usage("--psnr-floor takes decibels (a number between 0 and 200), not '" + value + "'");
            have_floor = true;
        } else if (arg == "--screenshot") {
            size_t colon = value.find(':');
            uint64_t frame = 0;
            if (colon == std::string::npos || !whole_number(value.substr(0, colon), frame) || frame == 0 ||
                colon + 1 == value.size())
                return bad_usage("--screenshot takes N:FILE.png (N the frame, from 1), not '" + value + "'");
            screenshots.emplace_back(frame, value.substr(colon + 1));
        } else {
            return bad_usage("unknown option '" + arg + "'");
        }
    }

    if (!hash_file.empty()) {
        if (!log_file.empty() || !recording.empty() || !screenshots.empty() || !against.empty() || have_floor)
            return bad_usage("--hash stands alone");
        vpc::Frame frame;
        std::string error;
        if (!frame_check::read_png(hash_file, frame, error)) {
            std::cerr << "intro-frame-check: " << error << "\n";
            return 1;
        }
        std::cout << vpc::hash_hex(vpc::frame_hash(frame)) << "\n";
        return 0;
    }
    if (log_file.empty()) return bad_usage("--log is needed");
    if (recording.empty() && screenshots.empty())
        return bad_usage("nothing to check: give --recording or --screenshot");
    if (against.empty() != !have_floor) return bad_usage("--against and --psnr-floor go together");
    if (!against.empty() && recording.empty()) return bad_usage("--against needs --recording");

    std::vector<frame_check::LogLine> log;
    std::string error;
    if (!frame_check::read_frame_log(log_file, log, error)) {
        std::cerr << "intro-frame-check: " << error << "\n";
        return 2;
    }
    int status = 0;
    auto take = [&status](int s) { status = std::max(status, s); };
    if (!recording.empty()) {
        // A run that displayed nothing is recorded as one black frame, so that the file is still a
        // valid picture or video: frame 1, lasting until frame 2.
        std::vector<frame_check::LogLine> recorded = log;
        if (recorded.empty()) {
            vpc::Frame black;
            black.width = intro::picture_width;
            black.height = intro::picture_height;
            black.pixels.assign(size_t{intro::picture_width} * intro::picture_height, 0);
            recorded.push_back({1, 0, vpc::frame_hash(black), false});
            std::cout << log_file << ": no frame was displayed: the recording must be the one black frame "
                      << "that stands for such a run\n";
        }
        take(against.empty() ? frame_check::check_recording(recorded, recording, std::cout)
                             : frame_check::check_lossy(recorded, recording, against, floor, std::cout));
    }
    for (const auto& [frame, file] : screenshots) take(frame_check::check_screenshot(log, frame, file, std::cout));
    return status;
}

int main(int argc, char** argv) {
    output::prepare_process();
    // What escapes the readers (memory that ran out) still ends in a message and a status.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "intro-frame-check: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "intro-frame-check: " << e.what() << "\n";
    }
    return 1;
}
