// The machine's pictures as an encoder takes them, made on the encoding threads: each worker
// has a converter of its own (a scaled picture's swscale context is not shared), and its frames
// come from a pool, so that a picture costs a pass of lookups, not an allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/virtual_pc/frame.h"

struct AVBufferPool;
struct AVFrame;
struct SwsContext;

namespace frontend {

// A picture waiting for an encoder. The pictures of a fade share their index image: a step
// brings only its colours.
struct QueuedPicture {
    std::shared_ptr<const vpc::IndexedFrame> image;  // the indices and the size; its colours unused
    std::array<uint32_t, 256> colours{};             // unless `own_colours`
    bool own_colours = false;                        // the image's colours and bands (colours changed under the beam)
    int64_t pts = 0;
    size_t new_image_bytes = 0;  // the first picture of its image: the image's size, else 0
};

class FrameConverter {
public:
    // `pixel_format` is an AVPixelFormat; `scale` a whole factor (nearest neighbour).
    FrameConverter(int pixel_format, int scale);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // A new reference to a frame holding `picture`, its pts set; null when out of memory or when
    // the picture cannot be converted.
    AVFrame* convert(const QueuedPicture& picture);

private:
    int pixel_format_;
    int width_;
    int height_;
    AVBufferPool* pool_ = nullptr;
    size_t buffer_size_ = 0;
    SwsContext* scaler_ = nullptr;  // scaled, or a format with no conversion of its own
    AVFrame* source_ = nullptr;     // then the picture as BGR0 first
};

// Whether `pixel_format` at `scale` is converted straight from the colour table (else swscale).
bool converted_directly(int pixel_format, int scale);

}  // namespace frontend
