// Records displayed frames as an animated GIF at the machine's own pace.
//
// GIF delays are whole centiseconds while the VGA shows about 59.94 frames a second, so each
// frame's delay is taken from the running total of time: the rounding error is carried to the
// next frame and the recording plays at the right speed on average. A frame equal to the one
// before is not written again; it lengthens the delay of the frame on show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/virtual_pc/clock.h"
#include "platform/virtual_pc/renderer.h"

struct GifFileType;

namespace player {

class GifRecorder {
public:
    GifRecorder() = default;
    ~GifRecorder();
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // Creates the file and writes the header; false with `error` when it cannot.
    bool open(const std::filesystem::path& file, std::string& error);
    bool is_open() const { return gif_ != nullptr; }

    // `frame` went on screen at `time`; its hash tells repeats apart cheaply.
    bool add(const vpc::Frame& frame, uint64_t hash, vpc::Nanoseconds time, std::string& error);

    // Writes the frame on show with its delay up to `end`, and the trailer.
    bool finish(vpc::Nanoseconds end, std::string& error);

    static constexpr int width = 640;
    static constexpr int height = 480;

private:
    bool write_pending(vpc::Nanoseconds until, std::string& error);

    GifFileType* gif_ = nullptr;
    std::filesystem::path file_;
    bool have_pending_ = false;
    uint64_t pending_hash_ = 0;
    vpc::Nanoseconds pending_start_ = 0;
    vpc::Frame pending_;
    vpc::Nanoseconds first_time_ = 0;
    int64_t written_centiseconds_ = 0;
    uint64_t frames_written_ = 0;
};

}  // namespace player
