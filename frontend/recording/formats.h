// The formats the player records, one row each: how the file is named, what it is made of, what
// the options may say of it, and which writer makes it. The options, --help, the completion and
// the manual page take their lists from here (or are checked against it by the install tests), so
// a new format is a row and a writer.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace frontend {

class Recorder;
struct RecordSettings;

// One way of coding the pictures with FFmpeg: the encoders to try, in order (the first the
// installed libraries have), the picture they take, and their options.
struct VideoCoding {
    const char* encoders[2] = {};          // null-terminated when fewer
    const char* pixel_format = nullptr;    // FFmpeg's name of it ("yuv420p")
    const char* options = "";              // "name=value:name=value", in the order they are set
    int key_frame_interval = 0;            // 0: the encoder's own
    int threads = 0;                       // 0: the encoder's choice
    int encoders_at_once = 1;              // more: segments coded side by side
    int segment_frames = 0;                // a segment's most frames; 0: it runs to the next new picture
    bool independent_frames = false;       // every frame a key frame, coded at once: each its own segment
    const char* scaled_options = nullptr;  // in place of `options` with --record-scale 2 and more
    const char* help = "";                 // what --help calls it ("VP9")
};

// A constant rate factor: the encoder's option, the values it takes and the one it gets unasked.
struct RateControl {
    const char* option = nullptr;  // null: the format has none
    int smallest = 0;
    int largest = 0;
    int default_value = 0;
    const char* options = "";  // what goes with it ("b=0": VP9's quality alone decides)
};

struct RecordFormat {
    const char* name = "";           // "GIF": for the messages
    const char* extensions[3] = {};  // lower case with the dot, null-terminated when fewer
    const char* help = "";           // what --help adds to the extensions ("VP9"), may be ""
    const char* muxer = nullptr;     // FFmpeg's; null for a writer of our own
    const char* muxer_options = "";  // "name=value:..."
    VideoCoding coding;              // the pictures as they come
    VideoCoding lossless;            // with --lossless; no encoders: --lossless changes nothing
    RateControl rate;                // --crf
    bool metadata = false;           // the file holds the title and the comment
    bool is_lossless = false;        // without --lossless
    bool scales = false;             // --record-scale applies
    bool holds_by_duration = false;  // a held picture is one longer frame (FFV1 codes every frame whole)
    bool delays_in_ms = false;       // timed in whole milliseconds (browsers keep an APNG's so)
    // The writer: creates the file; null with `error` when it cannot (nothing left on disk).
    std::unique_ptr<Recorder> (*open)(const RecordSettings& settings, std::string& error) = nullptr;

    bool has_lossless_coding() const { return lossless.encoders[0] != nullptr; }
    // The coding `settings` ask for.
    const VideoCoding& coding_for(bool lossless_asked) const {
        return lossless_asked && has_lossless_coding() ? lossless : coding;
    }
};

// Every format, in the order --help lists them.
std::span<const RecordFormat> record_formats();

// The format named by a file's extension (case does not matter); false for an unknown one.
bool format_from_extension(const std::filesystem::path& file, const RecordFormat*& format);

// ".gif, .apng, .png, ...": every extension, for the messages.
std::string known_extensions();

}  // namespace frontend
