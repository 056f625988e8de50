#include "tools/frame_check/video_reader.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace frame_check {
namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

VideoReader::~VideoReader() {
    sws_freeContext(scaler_);
    av_frame_free(&rgb_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

bool VideoReader::open(const std::filesystem::path& file, std::string& error) {
    file_ = file;
    av_log_set_level(AV_LOG_ERROR);
    // FFmpeg's GIF reader replaces a delay under 2 cs by 10 cs, as browsers do; the check must see
    // the delays the file holds.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "min_delay", "0", 0);
    // A name is a file, never a protocol or a device.
    std::string url = "file:" + file.string();
    int code = avformat_open_input(&format_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = "cannot open '" + file.string() + "': " + av_text(code);
        return false;
    }
    if ((code = avformat_find_stream_info(format_, nullptr)) < 0) {
        error = "cannot read '" + file.string() + "': " + av_text(code);
        return false;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr) {
        error = "'" + file.string() + "' has no video stream FFmpeg can decode";
        return false;
    }
    AVStream* stream = format_->streams[stream_];
    time_base_num_ = stream->time_base.num;
    time_base_den_ = stream->time_base.den;
    codec_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    rgb_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || frame_ == nullptr || rgb_ == nullptr || packet_ == nullptr) {
        error = "out of memory";
        return false;
    }
    codec_->thread_count = 0;  // FFV1 decodes its slices in parallel
    if ((code = avcodec_parameters_to_context(codec_, stream->codecpar)) < 0 ||
        (code = avcodec_open2(codec_, decoder, nullptr)) < 0) {
        error = "cannot decode '" + file.string() + "': " + av_text(code);
        return false;
    }
    return true;
}

std::string VideoReader::format_name() const { return format_ != nullptr ? format_->iformat->name : ""; }

std::string VideoReader::codec_name() const { return codec_ != nullptr ? avcodec_get_name(codec_->codec_id) : ""; }

std::string VideoReader::pixel_format_name() const {
    const char* name = codec_ != nullptr ? av_get_pix_fmt_name(codec_->pix_fmt) : nullptr;
    return name != nullptr ? name : "unknown";
}

bool VideoReader::yuv() const {
    const AVPixFmtDescriptor* d = codec_ != nullptr ? av_pix_fmt_desc_get(codec_->pix_fmt) : nullptr;
    return d != nullptr && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

bool VideoReader::next(DecodedFrame& out, std::string& error) {
    error.clear();
    while (!done_) {
        int code = avcodec_receive_frame(codec_, frame_);
        if (code == 0) {
            out.pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
            out.duration = frame_->pkt_duration;
            bool ok = convert(out.rgb, error);
            av_frame_unref(frame_);
            return ok;
        }
        if (code == AVERROR_EOF) {
            done_ = true;
            break;
        }
        if (code != AVERROR(EAGAIN)) {
            error = "cannot decode '" + file_.string() + "': " + av_text(code);
            return false;
        }
        if (flushing_) {
            done_ = true;
            break;
        }
        code = av_read_frame(format_, packet_);
        if (code == AVERROR_EOF) {
            flushing_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (code < 0) {
            error = "cannot read '" + file_.string() + "': " + av_text(code);
            return false;
        }
        if (packet_->stream_index == stream_) {
            if (packet_->pts != AV_NOPTS_VALUE)
                end_pts_ = std::max(end_pts_, packet_->pts + std::max<int64_t>(packet_->duration, 0));
            code = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (code < 0 && code != AVERROR(EAGAIN)) {
                error = "cannot decode '" + file_.string() + "': " + av_text(code);
                return false;
            }
        } else {
            av_packet_unref(packet_);
        }
    }
    return false;
}

bool VideoReader::convert(vpc::Frame& out, std::string& error) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0) {
        error = "'" + file_.string() + "' has a frame of no size";
        return false;
    }
    // Point sampling and exact rounding: RGB, GBR planes and palettes come out unchanged; YUV is
    // turned back to RGB by the matrix and range the stream names (BT.601 limited if none).
    scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_RGB24,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT, nullptr, nullptr,
                                   nullptr);
    if (scaler_ == nullptr) {
        error = "'" + file_.string() + "': cannot convert its frames to RGB";
        return false;
    }
    if (last_format_ != frame_->format && yuv()) {
        int space = frame_->colorspace;
        if (space <= 0 || space > SWS_CS_BT2020) space = SWS_CS_DEFAULT;
        const int* table = sws_getCoefficients(space);
        int full = frame_->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(scaler_, table, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    last_format_ = frame_->format;
    if (rgb_->width != w || rgb_->height != h) {
        av_frame_unref(rgb_);
        rgb_->format = AV_PIX_FMT_RGB24;
        rgb_->width = w;
        rgb_->height = h;
        if (av_frame_get_buffer(rgb_, 0) < 0) {
            error = "out of memory";
            return false;
        }
    }
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, rgb_->data, rgb_->linesize);
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = rgb_->data[0] + static_cast<ptrdiff_t>(y) * rgb_->linesize[0];
        uint32_t* to = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) to[x] = uint32_t{row[3 * x]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2];
    }
    return true;
}

}  // namespace frame_check
