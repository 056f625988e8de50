// The machine's picture as every recording stores it: picture_width x picture_height pixels of
// 0x00RRGGBB. A picture of another size (a text mode, 320 x 200) is cropped or padded with black,
// so that a file keeps one size from its first frame to its last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ilbm/picture.h"
#include "platform/virtual_pc/renderer.h"

namespace player {

constexpr int recorded_width = intro::picture_width;
constexpr int recorded_height = intro::picture_height;

// Fills `rows` (recorded_height rows of recorded_width pixels, `stride` pixels apart) with
// `picture`, each index looked up in its colour table; black where it has no pixel, all black
// for a null picture or one whose indices do not cover its size.
void to_recorded_rgb(const vpc::IndexedFrame* picture, uint32_t* rows, ptrdiff_t stride);

// A picture of another size as an index image of the recorded size: `to_recorded_rgb`, its
// colours numbered as they first appear (at most 256: past that, the rest of the picture is
// index 0).
struct ReindexedPicture {
    std::vector<uint8_t> indices;    // recorded_width x recorded_height
    std::vector<uint32_t> colours;   // the distinct colours, 1 to 256 of them
};
ReindexedPicture reindexed(const vpc::IndexedFrame& picture);

}  // namespace player
