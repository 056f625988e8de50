// Pictures the recorders' tests hand in as the machine would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/virtual_pc/frame.h"
#include "system/ilbm/picture.h"

namespace frontend_test {

constexpr int W = intro::picture_width, H = intro::picture_height;

// A picture of 16 vertical bands, index x / 40, with a colour table scaled to `level` of 63.
inline vpc::IndexedFrame bands(int level) {
    vpc::IndexedFrame f;
    f.width = W;
    f.height = H;
    f.indices.resize(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) f.indices[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(x / 40);
    for (int i = 0; i < 16; ++i)
        f.colours[static_cast<size_t>(i)] =
            vpc::widen_colour(static_cast<uint8_t>(i * 4 * level / 63), static_cast<uint8_t>((63 - i) * level / 63),
                              static_cast<uint8_t>(level));
    return f;
}

}  // namespace frontend_test
