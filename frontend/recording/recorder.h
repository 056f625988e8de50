// Recording: a consumer of the frames the machine displayed, with their retrace numbers and
// machine times. One writer per format sits behind `Recorder`; the player hands every displayed
// frame to it and neither knows nor cares which format it becomes.
//
// Every format keeps the machine's time base, 60000/1001 frames a second: a frame shown after
// retrace N is at N - F frame periods into the file, F being the first recorded frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/virtual_pc/clock.h"
#include "platform/virtual_pc/frame.h"

namespace frontend {

struct RecordFormat;

// One frame as the machine displayed it: a palette index per pixel and the colour each index
// shows. `picture` is borrowed for the call only.
struct DisplayedFrame {
    uint64_t number = 0;        // the vertical retrace it followed (the first is 1)
    vpc::Nanoseconds time = 0;  // machine time it went on screen
    const vpc::IndexedFrame* picture = nullptr;
    bool same_indices = false;  // the indices (and size) are those of the frame handed before
    uint64_t hash = 0;          // equal pictures have equal hashes: a repeat costs nothing
};

class Recorder {
public:
    virtual ~Recorder() = default;
    // False with `error` when the file cannot be written; the recording is then over.
    virtual bool add(const DisplayedFrame& frame, std::string& error) = 0;
    // The recording ends at retrace `end_frame`: the frame on show lasts until then. Writes
    // what is pending and completes the file; false with `error` when it could not (and then
    // the file is gone).
    virtual bool finish(uint64_t end_frame, std::string& error) = 0;
    // Frames written so far (a repeat that only lengthens a frame counts too).
    virtual uint64_t frames_recorded() const = 0;
    // The file being written under a temporary name until it is complete; empty when none.
    virtual std::string temporary_file() const { return {}; }
    // What a writer that codes behind `add` (on threads of its own) tells from `finish`, on the
    // caller's thread, while it waits for the rest.
    struct FinishWatch {
        std::function<void(uint64_t frames_written)> progress;  // the displayed frames now in the file
        // Asked at least every 100 ms: true ends the file at the frames being coded, the rest
        // left out, and the file finished as ever.
        std::function<bool()> cut;
        // Once cut, before the file is completed: the displayed frames the file holds (0 when the
        // encoders had finished none).
        std::function<void(uint64_t frames_written)> cut_at;
    };
    // False for a writer that does not wait in `finish`: it never calls the watch.
    virtual bool watch_finish(FinishWatch watch) {
        (void)watch;
        return false;
    }
};

struct RecordSettings {
    std::filesystem::path file;
    const RecordFormat* format = nullptr;  // one of record_formats()
    int scale = 1;                         // whole factor, nearest neighbour
    int crf = -1;                          // lossy formats' constant rate factor; -1: the format's default
    bool lossless = false;
    int loops = 0;      // times a viewer plays it (0: for ever; 1 to 65535), where the format says
    std::string title;  // every writer keeps them where its format can
    std::string comment;
};

}  // namespace frontend
