// The machine's picture as every recording stores it: picture_width x picture_height pixels of
// 0x00RRGGBB. A picture of another size (a text mode, 320 x 200) is cropped or padded with black,
// so that a file keeps one size from its first frame to its last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/virtual_pc/frame.h"
#include "system/ilbm/picture.h"

namespace frontend {

constexpr int recorded_width = intro::picture_width;
constexpr int recorded_height = intro::picture_height;

// Fills `rows` (recorded_height rows of recorded_width pixels, `stride` pixels apart) with
// `picture`, each index looked up in its colour table; black where it has no pixel, all black
// for a null picture or one whose indices do not cover its size. Every conversion here takes
// `colours` (256 entries) in place of the picture's own table when it is given; without it, a
// picture whose colours changed under the beam shows each band in its own colours.
void to_recorded_rgb(const vpc::IndexedFrame* picture, uint32_t* rows, ptrdiff_t stride,
                     const uint32_t* colours = nullptr);

// A picture of another size as an index image of the recorded size: `to_recorded_rgb`, its
// colours numbered as they first appear (at most 256: past that, the rest of the picture is
// index 0).
struct ReindexedPicture {
    std::vector<uint8_t> indices;   // recorded_width x recorded_height
    std::vector<uint32_t> colours;  // the distinct colours, 1 to 256 of them
};
ReindexedPicture reindexed(const vpc::IndexedFrame& picture, const uint32_t* colours = nullptr);

// The recorded picture as 8-bit 4:2:0 Y'CbCr: the BT.601 matrix, limited range (what the video
// files say of themselves), each chroma sample the mean of its 2 x 2 pixels. Computed from the
// colour table, 16 or 256 entries, and not pixel by pixel: a fade step costs a table and a pass
// of lookups.
struct Yuv420Planes {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    ptrdiff_t y_stride = 0;       // bytes
    ptrdiff_t chroma_stride = 0;  // bytes; the chroma planes are recorded_width / 2 x recorded_height / 2
};
void to_recorded_yuv420(const vpc::IndexedFrame* picture, const Yuv420Planes& planes,
                        const uint32_t* colours = nullptr);

// The recorded picture as planar G, B and R (FFmpeg's gbrp): the lossless VP9 takes it.
struct GbrPlanes {
    uint8_t* g = nullptr;
    uint8_t* b = nullptr;
    uint8_t* r = nullptr;
    ptrdiff_t stride = 0;  // bytes
};
void to_recorded_gbr(const vpc::IndexedFrame* picture, const GbrPlanes& planes, const uint32_t* colours = nullptr);

}  // namespace frontend
