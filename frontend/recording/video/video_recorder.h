// The recorder for the video formats, through FFmpeg's libraries: APNG, WebM (VP9), MP4 (H.264)
// and Matroska (FFV1).
//
// Each changed picture is one frame of the file at its own timestamp in the machine's time base
// (1001/60000 s), and a held picture is that frame lengthened: the encoders never see a repeat
// (it cost H.264 and VP9 a few bytes but a whole frame's time, FFV1 a whole frame). A closing
// hold ends with the picture once more: Matroska's last block has no duration, and MP4's last
// sample takes a B-frame's.
// (The player writes APNG with a writer of its own, frontend/recording/apng.)
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "frontend/output_file.h"
#include "frontend/recording/recorder.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace player {

class VideoRecorder final : public Recorder {
public:
    VideoRecorder() = default;
    ~VideoRecorder() override;
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // `coding` is the settings' format's coding for them (a test may name an encoder that is not
    // there); `formats` (".gif, .apng, ...") are named when the libraries lack what it needs. The
    // module has no table of formats of its own: the rows' writers live in the player.
    bool open(const RecordSettings& settings, const VideoCoding& coding, const std::string& formats, std::string& error);
    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    uint64_t frames_recorded() const override { return frames_recorded_; }

    // The write callback's state, reached by FFmpeg through a plain pointer.
    struct Sink {
        int fd = -1;
        int error = 0;  // errno of the first failed write
    };

private:
    bool convert(const vpc::IndexedFrame* picture, std::string& error);
    bool send(bool flush, std::string& error);
    bool write_ready(bool all, std::string& error);
    std::string failure(const std::string& what, int code) const;
    void close_all();

    RecordSettings settings_;
    const RecordFormat* format_row_ = nullptr;
    output::OutputFile file_;
    Sink sink_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int scaler_width_ = 0;
    int scaler_height_ = 0;
    AVFrame* source_ = nullptr;  // the machine's picture, recorded_width x recorded_height BGR0
    AVFrame* frame_ = nullptr;   // the encoder's picture
    AVPacket* packet_ = nullptr;
    std::deque<AVPacket*> waiting_;        // encoded, not yet written: durations still unknown
    std::map<int64_t, int64_t> durations_;  // pts -> frames on screen
    bool header_written_ = false;
    bool started_ = false;
    bool failed_ = false;
    uint64_t first_number_ = 0;
    uint64_t last_number_ = 0;
    uint64_t last_hash_ = 0;
    int64_t last_sent_pts_ = -1;
    uint64_t frames_recorded_ = 0;
};

}  // namespace player
