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
#include <optional>
#include <string>
#include <vector>

#include "frontend/output_file.h"
#include "frontend/recording/frame_stream.h"
#include "frontend/recording/recorder.h"
#include "frontend/recording/video/segment_encoder.h"
#include "frontend/recording/video/video_row.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;

namespace frontend {

class VideoRecorder final : public Recorder {
public:
    VideoRecorder() = default;
    ~VideoRecorder() override;
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // `coding` is the settings' format's coding for them (a test may name an encoder that is not
    // there); `formats` (".gif, .apng, ...") are named when the libraries lack what it needs. The
    // module has no table of formats of its own: the rows' writers live in the player.
    bool open(const RecordSettings& settings, const VideoCoding& coding, const std::string& formats,
              std::string& error);
    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    std::string temporary_file() const override { return file_.temporary(); }
    uint64_t frames_recorded() const override { return frames_.frames(); }
    bool watch_finish(FinishWatch watch) override {
        watch_ = std::move(watch);
        return true;
    }

    // The write callback's state, reached by FFmpeg through a plain pointer.
    struct Sink {
        int fd = -1;
        int error = 0;  // errno of the first failed write
        const output::OutputFile* file = nullptr;
        size_t unflushed = 0;  // bytes written since the disk was last asked to write them
    };

private:
    // open's steps: the row's coding taken (the muxer it names), the first encoder and the
    // stream, the file and its header.
    const AVOutputFormat* take_coding(const VideoCoding& coding, const std::string& formats, std::string& error);
    bool open_stream(const AVOutputFormat* muxer, std::string& error);
    bool start_file(std::string& error);
    AVCodecContext* open_encoder(std::string& error) const;
    bool send(QueuedPicture picture, int64_t pts, bool dark, std::string& error);
    bool write_ready(bool all, std::string& error);
    std::string failure(const std::string& what, int code) const;
    std::string failure(const SegmentEncoder::Failure& coding) const;
    void close_all();

    RecordSettings settings_;
    output::OutputFile file_;
    Sink sink_;
    // How every encoder is opened.
    const AVCodec* encoder_codec_ = nullptr;
    int pixel_format_ = -1;  // AVPixelFormat
    std::string options_;
    int key_frame_interval_ = 0;
    int threads_ = 0;
    bool lossless_ = false;
    bool global_header_ = false;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* first_encoder_ = nullptr;     // the settings' check, until the workers take it
    std::optional<std::vector<uint8_t>> header_;  // its extradata: every encoder's must be the same
    AVStream* stream_ = nullptr;
    std::unique_ptr<SegmentEncoder> encoder_;
    bool every_frame_a_segment_ = false;
    bool code_repeats_ = false;
    int reorder_depth_ = 0;                           // frames the encoder reorders (B-frames)
    std::shared_ptr<const vpc::IndexedFrame> image_;  // the indices of the pictures now sent
    bool image_stale_ = false;                        // the machine's indices have changed since
    QueuedPicture last_picture_;                      // the last sent, for a closing hold
    std::deque<AVPacket*> waiting_;                   // encoded, not yet written: durations still unknown
    std::map<int64_t, int64_t> durations_;            // pts -> frames on screen
    std::deque<int64_t> sent_pts_;                    // with B-frames: the frames' not yet used for a decoding time
    size_t packets_written_ = 0;
    int64_t written_end_ = 0;  // machine frames the written packets cover
    FinishWatch watch_;
    int segment_frames_ = 0;  // frames in the segment under way
    int segment_limit_ = 0;   // the coding's segment_frames
    int dark_cut_ = 0;        // the coding's dark_cut_frames
    FrameStream frames_;
    bool failed_ = false;
    bool indices_changed_ = false;  // since the last frame sent: the next starts a segment
    int64_t last_sent_pts_ = -1;
};

}  // namespace frontend
