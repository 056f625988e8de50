#include "frontend/recording/video/video_recorder.h"

#include "frontend/recording/frame_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace player {
namespace {

constexpr AVRational machine_time_base{1001, 60000};
constexpr AVRational machine_frame_rate{60000, 1001};
constexpr int io_buffer_size = 1 << 16;
constexpr int conversion_threads = 4;  // the colour conversion, in slices

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int write_to_sink(void* opaque, uint8_t* data, int size) {
    auto* sink = static_cast<VideoRecorder::Sink*>(opaque);
    int left = size;
    while (left > 0) {
        ssize_t n = write(sink->fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (sink->error == 0) sink->error = n < 0 ? errno : ENOSPC;
            return AVERROR(sink->error);
        }
        data += n;
        left -= static_cast<int>(n);
    }
    return size;
}

int64_t seek_sink(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<VideoRecorder::Sink*>(opaque);
    if (whence & AVSEEK_SIZE) {
        off_t here = lseek(sink->fd, 0, SEEK_CUR);
        off_t end = lseek(sink->fd, 0, SEEK_END);
        if (here < 0 || end < 0 || lseek(sink->fd, here, SEEK_SET) < 0) return AVERROR(errno);
        return end;
    }
    off_t at = lseek(sink->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

void set(AVDictionary** options, const char* name, const std::string& value) {
    av_dict_set(options, name, value.c_str(), 0);
}

// A row's "name=value:name=value", added in its order.
void set_all(AVDictionary** options, const char* list) {
    if (list != nullptr && *list != '\0') av_dict_parse_string(options, list, "=", ":", 0);
}

// The first of the coding's encoders the installed libraries have; null when none.
const AVCodec* find_encoder(const VideoCoding& coding) {
    for (const char* name : coding.encoders) {
        if (name == nullptr) break;
        if (const AVCodec* encoder = avcodec_find_encoder_by_name(name)) return encoder;
    }
    return nullptr;
}

// "'libx264' encoder", "'a' or 'b' encoder": what a coding needs, for the message that it is missing.
std::string encoders_named(const VideoCoding& coding) {
    std::string names;
    for (const char* name : coding.encoders) {
        if (name == nullptr) break;
        names += (names.empty() ? "'" : " or '") + std::string(name) + "'";
    }
    return names + " encoder";
}

}  // namespace

VideoRecorder::~VideoRecorder() { close_all(); }

void VideoRecorder::close_all() {
    for (AVPacket* p : waiting_) av_packet_free(&p);
    waiting_.clear();
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    avcodec_free_context(&codec_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&source_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

std::string VideoRecorder::failure(const std::string& what, int code) const {
    if (sink_.error != 0) return "--record: " + output::write_error(settings_.file, sink_.error);
    return "--record: " + what + " '" + settings_.file.string() + "': " + av_error_text(code);
}

bool VideoRecorder::open(const RecordSettings& settings, const VideoCoding& coding, const std::string& formats,
                         std::string& error) {
    settings_ = settings;
    format_row_ = settings.format;
    const RecordFormat& row = *settings.format;
    const bool lossless = row.is_lossless || (settings.lossless && row.has_lossless_coding());
    av_log_set_level(AV_LOG_ERROR);

    const AVOutputFormat* muxer = av_guess_format(row.muxer, nullptr, nullptr);
    const AVCodec* encoder = find_encoder(coding);
    if (muxer == nullptr || encoder == nullptr) {
        error = std::string("--record: the installed FFmpeg libraries have no ") +
                (muxer == nullptr ? "'" + std::string(row.muxer) + "' format" : encoders_named(coding)) +
                ", which '" + settings.file.extension().string() + "' needs; choose another of " + formats;
        return false;
    }
    AVPixelFormat pixel_format = av_get_pix_fmt(coding.pixel_format);
    if (pixel_format == AV_PIX_FMT_NONE) {
        error = std::string("--record: the installed FFmpeg libraries have no '") + coding.pixel_format + "' pictures";
        return false;
    }

    int width = recorded_width * settings.scale, height = recorded_height * settings.scale;
    codec_ = avcodec_alloc_context3(encoder);
    source_ = av_frame_alloc();
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || source_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        error = "--record: out of memory";
        close_all();
        return false;
    }
    codec_->width = width;
    codec_->height = height;
    codec_->pix_fmt = pixel_format;
    codec_->time_base = machine_time_base;
    codec_->framerate = machine_frame_rate;
    codec_->sample_aspect_ratio = AVRational{1, 1};
    if (codec_->pix_fmt == AV_PIX_FMT_YUV420P) {
        // sRGB pictures through the BT.601 matrix (what swscale applies), limited range, and
        // said so in the stream, so that players turn them back into the same colours.
        codec_->colorspace = AVCOL_SPC_SMPTE170M;
        codec_->color_primaries = AVCOL_PRI_BT709;
        codec_->color_trc = AVCOL_TRC_IEC61966_2_1;
        codec_->color_range = AVCOL_RANGE_MPEG;
    }
    if (muxer->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    std::string encoder_name = encoder->name;
    set_all(&options, settings.scale > 1 && coding.scaled_options != nullptr ? coding.scaled_options : coding.options);
    if (!lossless && row.rate.option != nullptr) {
        set(&options, row.rate.option, std::to_string(settings.crf >= 0 ? settings.crf : row.rate.default_value));
        set_all(&options, row.rate.options);
    }
    if (coding.key_frame_interval > 0) codec_->gop_size = coding.key_frame_interval;
    codec_->thread_count = coding.threads;
    int code = avcodec_open2(codec_, encoder, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = "--record: the '" + encoder_name + "' encoder refused its settings (" + av_error_text(code) + ")";
        close_all();
        return false;
    }

    frame_->format = codec_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    source_->format = AV_PIX_FMT_BGR0;
    source_->width = recorded_width;
    source_->height = recorded_height;
    if (av_frame_get_buffer(frame_, 0) < 0 || av_frame_get_buffer(source_, 0) < 0) {
        error = "--record: out of memory";
        close_all();
        return false;
    }
    for (int y = 0; y < recorded_height; ++y)
        std::memset(source_->data[0] + static_cast<ptrdiff_t>(y) * source_->linesize[0], 0,
                    static_cast<size_t>(recorded_width) * 4);

    if (avformat_alloc_output_context2(&format_, muxer, nullptr, nullptr) < 0 || format_ == nullptr) {
        error = "--record: out of memory";
        close_all();
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) {
        error = "--record: out of memory";
        close_all();
        return false;
    }
    // Browsers keep an APNG's delays in whole milliseconds (Chromium drops the fraction and plays
    // 1001/60000 s as 16 ms, 4% fast): its frames are timed in milliseconds, each start rounded
    // from the machine's, so that delays of 16 and 17 ms add up to the machine's time.
    stream_->time_base = row.delays_in_ms ? AVRational{1, 1000} : machine_time_base;
    // Matroska and WebM keep the rate as a default duration of whole nanoseconds (16,683,333);
    // FFmpeg reads that back as 19001/317, the nearest fraction of terms under 30000.
    stream_->avg_frame_rate = machine_frame_rate;
    stream_->r_frame_rate = machine_frame_rate;
    if (row.metadata && !settings.title.empty()) av_dict_set(&format_->metadata, "title", settings.title.c_str(), 0);
    if (row.metadata && !settings.comment.empty()) av_dict_set(&format_->metadata, "comment", settings.comment.c_str(), 0);

    std::string file_error;
    if (!file_.create(settings.file, file_error)) {
        error = "--record: " + file_error;
        close_all();
        return false;
    }
    sink_.fd = file_.fd();
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
    format_->pb = buffer == nullptr ? nullptr
                                    : avio_alloc_context(buffer, io_buffer_size, 1, &sink_, nullptr, write_to_sink,
                                                         file_.seekable() ? seek_sink : nullptr);
    if (format_->pb == nullptr) {
        av_free(buffer);
        error = "--record: out of memory";
        file_.discard();
        close_all();
        return false;
    }
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxer_options = nullptr;
    set_all(&muxer_options, row.muxer_options);
    code = avformat_write_header(format_, &muxer_options);
    av_dict_free(&muxer_options);
    if (code < 0) {
        error = failure("cannot start", code);
        file_.discard();
        close_all();
        return false;
    }
    header_written_ = true;
    return true;
}

bool VideoRecorder::convert(const vpc::IndexedFrame* picture, std::string& error) {
    // The machine's picture as BGR0, each index looked up in its colour table.
    if (av_frame_make_writable(source_) < 0) {
        error = "--record: out of memory";
        return false;
    }
    to_recorded_rgb(picture, reinterpret_cast<uint32_t*>(source_->data[0]), source_->linesize[0] / 4);
    if (av_frame_make_writable(frame_) < 0) {
        error = "--record: out of memory";
        return false;
    }
    if (scaler_ == nullptr) {
        // Nearest neighbour for a scale; unscaled, the chroma of 4:2:0 is filtered from its pixels.
        // In slices on a few threads: on one, the accurate conversion takes as long as the encoder.
        int flags = (codec_->width == recorded_width ? SWS_BICUBIC : SWS_POINT) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        scaler_ = sws_alloc_context();
        if (scaler_ != nullptr) {
            av_opt_set_int(scaler_, "srcw", recorded_width, 0);
            av_opt_set_int(scaler_, "srch", recorded_height, 0);
            av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGR0, 0);
            av_opt_set_int(scaler_, "dstw", codec_->width, 0);
            av_opt_set_int(scaler_, "dsth", codec_->height, 0);
            av_opt_set_int(scaler_, "dst_format", codec_->pix_fmt, 0);
            av_opt_set_int(scaler_, "sws_flags", flags, 0);
            av_opt_set_int(scaler_, "threads", conversion_threads, 0);
            if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
                sws_freeContext(scaler_);
                scaler_ = nullptr;
            }
        }
        if (scaler_ == nullptr) {
            error = "--record: the picture cannot be converted for the encoder";
            return false;
        }
    }
    if (sws_scale_frame(scaler_, frame_, source_) < 0) {
        error = "--record: the picture cannot be converted for the encoder";
        return false;
    }
    return true;
}

bool VideoRecorder::add(const DisplayedFrame& frame, std::string& error) {
    if (failed_ || codec_ == nullptr) return true;
    if (started_ && frame.number <= last_number_) return true;  // not later than the last: nothing new
    bool repeat = started_ && frame.hash == last_hash_;
    if (!started_) {
        started_ = true;
        first_number_ = frame.number;
    }
    last_number_ = frame.number;
    ++frames_recorded_;
    if (repeat && format_row_->holds_by_duration) return true;
    if (!repeat) {
        if (!convert(frame.picture, error)) return failed_ = true, false;
        last_hash_ = frame.hash;
    }
    auto pts = static_cast<int64_t>(frame.number - first_number_);
    if (last_sent_pts_ >= 0) durations_[last_sent_pts_] = pts - last_sent_pts_;
    frame_->pts = pts;
    last_sent_pts_ = pts;
    if (!send(false, error) || !write_ready(false, error)) return failed_ = true, false;
    return true;
}

bool VideoRecorder::send(bool flush, std::string& error) {
    int code = avcodec_send_frame(codec_, flush ? nullptr : frame_);
    if (code < 0) {
        error = failure("encoding", code);
        return false;
    }
    for (;;) {
        code = avcodec_receive_packet(codec_, packet_);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) {
            error = failure("encoding", code);
            return false;
        }
        AVPacket* held = av_packet_clone(packet_);
        av_packet_unref(packet_);
        if (held == nullptr) {
            error = "--record: out of memory";
            return false;
        }
        waiting_.push_back(held);
    }
}

bool VideoRecorder::write_ready(bool all, std::string& error) {
    // A packet is written once its frame's duration is known: when the next frame came, or at
    // the end. Packets leave in the encoder's order.
    while (!waiting_.empty()) {
        AVPacket* p = waiting_.front();
        auto it = durations_.find(p->pts);
        if (it == durations_.end() && !all) return true;
        p->duration = it != durations_.end() ? it->second : 1;
        if (it != durations_.end()) durations_.erase(it);
        waiting_.pop_front();
        p->stream_index = stream_->index;
        // Start and end rounded alike, so that the durations add up to the total.
        int64_t end = p->pts + p->duration;
        p->pts = av_rescale_q_rnd(p->pts, codec_->time_base, stream_->time_base, AV_ROUND_NEAR_INF);
        p->dts = av_rescale_q_rnd(p->dts, codec_->time_base, stream_->time_base, AV_ROUND_NEAR_INF);
        p->duration = av_rescale_q_rnd(end, codec_->time_base, stream_->time_base, AV_ROUND_NEAR_INF) - p->pts;
        int code = av_interleaved_write_frame(format_, p);
        av_packet_free(&p);
        if (code < 0) {
            error = failure("writing", code);
            return false;
        }
    }
    return true;
}

bool VideoRecorder::finish(uint64_t end_frame, std::string& error) {
    if (codec_ == nullptr) return true;
    bool ok = !failed_;
    if (ok && !started_) {
        // Not a frame was displayed: one black frame keeps the file a valid video.
        DisplayedFrame black;
        black.number = 1;
        black.hash = ~uint64_t{0};
        ok = add(black, error);
        end_frame = 2;
    }
    if (ok) {
        int64_t end_pts = end_frame > first_number_ ? static_cast<int64_t>(end_frame - first_number_) : 0;
        if (format_row_->holds_by_duration && end_pts - last_sent_pts_ > 1) {
            // Matroska keeps no duration for its last block, and MP4 takes the last sample's from
            // the last packet in decoding order, a B-frame's: a decoder would end a closing hold
            // after one frame. The held picture goes again as the last frame, closing the hold.
            durations_[last_sent_pts_] = end_pts - 1 - last_sent_pts_;
            frame_->pts = last_sent_pts_ = end_pts - 1;
            ok = send(false, error) && write_ready(false, error);
        }
        if (ok) {
            durations_[last_sent_pts_] = std::max<int64_t>(1, end_pts - last_sent_pts_);
            ok = send(true, error) && write_ready(true, error);
        }
    }
    if (ok) {
        int code = av_write_trailer(format_);
        avio_flush(format_->pb);
        if (code < 0 || sink_.error != 0) {
            error = failure("finishing", code);
            ok = false;
        }
    }
    header_written_ = false;
    close_all();
    return file_.finish(ok, "--record", error);
}

}  // namespace player
