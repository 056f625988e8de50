// A recording decoded through FFmpeg's libraries, one frame at a time in presentation order, each
// as the 8-bit RGB frame the frame log hashes, with its timestamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/virtual_pc/frame.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace frame_check {

struct DecodedFrame {
    int64_t pts = 0;       // in the stream's time base
    int64_t duration = 0;  // the packet's, in the stream's time base (0: not given)
    vpc::Frame rgb;
};

class VideoReader {
public:
    VideoReader() = default;
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // False with `error` when the file is not a video FFmpeg can decode.
    bool open(const std::filesystem::path& file, std::string& error);
    // The next frame; false at the end (`error` empty) or on a fault (`error` set).
    bool next(DecodedFrame& frame, std::string& error);

    std::string format_name() const;  // the demuxer's: "gif", "apng", "matroska,webm", "mov,mp4,..."
    std::string codec_name() const;   // "gif", "apng", "ffv1", "vp9", "h264"
    // The pixel format of the decoded frames (known after the first), and whether it is a YUV
    // one, which no exact RGB recording uses.
    std::string pixel_format_name() const;
    bool yuv() const;
    int time_base_num() const { return time_base_num_; }
    int time_base_den() const { return time_base_den_; }
    // The latest end (pts + duration) of the packets read so far: after the last frame, where
    // the recording ends.
    int64_t end_pts() const { return end_pts_; }

private:
    bool convert(vpc::Frame& out, std::string& error);

    std::filesystem::path file_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* rgb_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    int time_base_num_ = 1, time_base_den_ = 1;
    int64_t end_pts_ = 0;
    bool flushing_ = false;
    bool done_ = false;
    int last_format_ = -1;
};

}  // namespace frame_check
