#include "frontend/recording/video/frame_converter.h"

#include "frontend/recording/frame_conversion.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace frontend {
namespace {

constexpr int conversion_threads = 1;  // the workers already code side by side
constexpr int line_alignment = 64;     // what FFmpeg's SIMD reads at once

}  // namespace

bool converted_directly(int pixel_format, int scale) {
    return scale == 1 &&
           (pixel_format == AV_PIX_FMT_YUV420P || pixel_format == AV_PIX_FMT_GBRP || pixel_format == AV_PIX_FMT_BGR0);
}

FrameConverter::FrameConverter(int pixel_format, int scale)
    : pixel_format_(pixel_format), width_(recorded_width * scale), height_(recorded_height * scale) {
    int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(pixel_format), width_, height_, line_alignment);
    if (size > 0) {
        buffer_size_ = static_cast<size_t>(size) + line_alignment;
        pool_ = av_buffer_pool_init(buffer_size_, nullptr);
    }
}

FrameConverter::~FrameConverter() {
    sws_freeContext(scaler_);
    av_frame_free(&source_);
    av_buffer_pool_uninit(&pool_);
}

AVFrame* FrameConverter::convert(const QueuedPicture& picture) {
    if (pool_ == nullptr) return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    frame->format = pixel_format_;
    frame->width = width_;
    frame->height = height_;
    frame->pts = picture.pts;
    frame->buf[0] = av_buffer_pool_get(pool_);
    if (frame->buf[0] == nullptr ||
        av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data,
                             static_cast<AVPixelFormat>(pixel_format_), width_, height_, line_alignment) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // The image's indices with the queued colours.
    const vpc::IndexedFrame* image = picture.image.get();
    const uint32_t* colours = picture.own_colours ? nullptr : picture.colours.data();
    if (converted_directly(pixel_format_, width_ / recorded_width)) {
        if (pixel_format_ == AV_PIX_FMT_YUV420P) {
            to_recorded_yuv420(image,
                               {frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]},
                               colours);
        } else if (pixel_format_ == AV_PIX_FMT_GBRP) {
            to_recorded_gbr(image, {frame->data[0], frame->data[1], frame->data[2], frame->linesize[0]}, colours);
        } else {
            to_recorded_rgb(image, reinterpret_cast<uint32_t*>(frame->data[0]), frame->linesize[0] / 4, colours);
        }
        return frame;
    }
    // Scaled, or another format: BGR0 first, then swscale (nearest neighbour for a scale).
    if (source_ == nullptr) {
        source_ = av_frame_alloc();
        if (source_ != nullptr) {
            source_->format = AV_PIX_FMT_BGR0;
            source_->width = recorded_width;
            source_->height = recorded_height;
            if (av_frame_get_buffer(source_, 0) < 0) av_frame_free(&source_);
        }
    }
    if (scaler_ == nullptr) {
        int flags = (width_ == recorded_width ? SWS_BICUBIC : SWS_POINT) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        scaler_ = sws_alloc_context();
        if (scaler_ != nullptr) {
            av_opt_set_int(scaler_, "srcw", recorded_width, 0);
            av_opt_set_int(scaler_, "srch", recorded_height, 0);
            av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGR0, 0);
            av_opt_set_int(scaler_, "dstw", width_, 0);
            av_opt_set_int(scaler_, "dsth", height_, 0);
            av_opt_set_int(scaler_, "dst_format", pixel_format_, 0);
            av_opt_set_int(scaler_, "sws_flags", flags, 0);
            av_opt_set_int(scaler_, "threads", conversion_threads, 0);
            if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
                sws_freeContext(scaler_);
                scaler_ = nullptr;
            }
        }
    }
    if (source_ == nullptr || scaler_ == nullptr) {
        av_frame_free(&frame);
        return nullptr;
    }
    to_recorded_rgb(image, reinterpret_cast<uint32_t*>(source_->data[0]), source_->linesize[0] / 4, colours);
    if (sws_scale_frame(scaler_, frame, source_) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

}  // namespace frontend
