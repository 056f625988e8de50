// The displayed frames as every writer takes them: each one is new (a picture to store), a
// repeat (the picture on show lasts longer) or stale (not later than the last one taken, so
// nothing). The stream keeps the count and the numbering that every format shares, so that the
// writers only decide what a new picture becomes in their file.
#pragma once

#include <cstdint>

#include "frontend/recording/recorder.h"

namespace frontend {

class FrameStream {
public:
    enum class Kind { fresh, repeat, stale };

    Kind take(const DisplayedFrame& frame) {
        if (started_ && frame.number <= last_number_) return Kind::stale;
        bool repeat = started_ && frame.hash == last_hash_;
        last_number_ = frame.number;
        ++frames_;
        if (repeat) {
            // Its indices may still be new (a picture drawn while every colour is black): the
            // next new frame is told they changed.
            if (!frame.same_indices) indices_changed_ = true;
            return Kind::repeat;
        }
        if (!started_) {
            started_ = true;
            first_number_ = frame.number;
        }
        same_indices_ = frame.same_indices && !indices_changed_;
        indices_changed_ = false;
        last_hash_ = frame.hash;
        return Kind::fresh;
    }

    bool started() const { return started_; }
    // The retrace numbers of the first and of the latest frame taken.
    uint64_t first_number() const { return first_number_; }
    uint64_t last_number() const { return last_number_; }
    // Frames taken, new and repeats: what Recorder::frames_recorded counts.
    uint64_t frames() const { return frames_; }
    // Of the latest new frame: its indices are those of the new frame before it (repeats between
    // them changed none), so only its colours are new.
    bool same_indices() const { return same_indices_; }
    // A frame's time in the file, in frames from the first.
    int64_t pts(uint64_t number) const { return static_cast<int64_t>(number - first_number_); }

private:
    bool started_ = false;
    uint64_t first_number_ = 0;
    uint64_t last_number_ = 0;
    uint64_t last_hash_ = 0;
    uint64_t frames_ = 0;
    bool indices_changed_ = false;
    bool same_indices_ = false;
};

}  // namespace frontend
