// What the video writer needs of a format's row: FFmpeg's container and the codings to try.
// The rows themselves are in recording/formats.cpp, beside the formats of the other writers.
#pragma once

namespace frontend {

// One way of coding the pictures with FFmpeg: the encoders to try, in order (the first the
// installed libraries have), the picture they take, and their options.
struct VideoCoding {
    const char* encoders[2] = {};        // null-terminated when fewer
    const char* pixel_format = nullptr;  // FFmpeg's name of it ("yuv420p")
    const char* options = "";            // "name=value:name=value", in the order they are set
    int key_frame_interval = 0;          // 0: the encoder's own
    int threads = 0;                     // 0: the encoder's choice
    int encoders_at_once = 1;            // more: segments coded side by side
    int segment_frames = 0;              // a segment's most frames; 0: it runs to the next new picture
    // From this many frames on, a segment also ends at a dark picture (no colour brighter than
    // dark_level), whose key frame costs little more than the frame it replaces; 0: never.
    int dark_cut_frames = 0;
    // A held picture goes to the encoder again each frame (a frame that costs a few bytes), not
    // as one longer frame: lossless VP9's real-time mode keeps its references fresh by frames
    // coded, and without the repeats it codes some fade steps as if from scratch.
    bool code_repeats = false;
    bool independent_frames = false;       // every frame a key frame, coded at once: each its own segment
    const char* scaled_options = nullptr;  // in place of `options` with --record-scale 2 and more
};

struct VideoRow {
    const char* muxer = nullptr;  // FFmpeg's name of the container
    // The muxer's options where the file cannot be seeked back (a pipe, a FIFO): null when the
    // container cannot be written so.
    const char* streamed_options = "";
    VideoCoding coding;    // the pictures as they come
    VideoCoding lossless;  // with --lossless; no encoders: --lossless changes nothing
    // The encoder's option for --crf (null: none), and what goes with it ("b=0": VP9's quality
    // alone decides).
    const char* rate_option = nullptr;
    const char* rate_options = "";

    bool has_lossless_coding() const { return lossless.encoders[0] != nullptr; }
    // The coding `settings` ask for.
    const VideoCoding& coding_for(bool lossless_asked) const {
        return lossless_asked && has_lossless_coding() ? lossless : coding;
    }
};

}  // namespace frontend
