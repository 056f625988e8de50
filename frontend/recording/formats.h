// The formats the player records, one row each: how the file is named, what the options may say
// of it, and which writer makes it. The options, --help, the completion and the manual page
// (made from it at build time), the oracle and the tests take their lists from here, so a new
// format is a row, and a new writer is its folder and its row.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace frontend {

class Recorder;
struct RecordSettings;
struct VideoRow;

// --crf: the values a format takes and the one it gets unasked.
struct RateRange {
    int smallest = 0;
    int largest = 0;  // 0: the format has no --crf
    int default_value = 0;
};

struct RecordFormat {
    const char* name = "";                // "GIF": for the messages
    const char* extensions[3] = {};       // lower case with the dot, null-terminated when fewer
    const char* help = "";                // what --help adds to the extensions ("VP9"), may be ""
    const char* manual = nullptr;         // what the manual page says of it, where it says more than `help`
    const char* lossless_help = nullptr;  // --lossless makes it exact, coded so ("VP9"); null: it changes nothing
    RateRange rate;
    bool is_lossless = false;  // without --lossless
    bool scales = false;       // --record-scale applies
    bool loops = false;        // --loop applies: the file says how often a viewer plays it
    // The writer: creates the file; null with `error` when it cannot (nothing left on disk).
    std::unique_ptr<Recorder> (*open)(const RecordSettings& settings, std::string& error) = nullptr;
    const VideoRow* video = nullptr;  // the video writer's settings, for the formats it writes

    bool has_rate() const { return rate.largest > 0; }
    bool has_lossless_coding() const { return lossless_help != nullptr; }
};

// Every format, in the order --help lists them.
std::span<const RecordFormat> record_formats();

// The format named by a file's extension (case does not matter); false for an unknown one.
bool format_from_extension(const std::filesystem::path& file, const RecordFormat*& format);

// ".gif, .apng, .png, ...": every extension, for the messages.
std::string known_extensions();

// Checks that the installed libraries can write `settings` and creates the file, with the
// writer of its format. Null with `error` when they cannot; then nothing is left on disk.
std::unique_ptr<Recorder> open_recorder(const RecordSettings& settings, std::string& error);

}  // namespace frontend
