#include "frontend/recording/frame_conversion.h"

#include <algorithm>

namespace player {

void to_recorded_rgb(const vpc::IndexedFrame* picture, uint32_t* rows, ptrdiff_t stride) {
    bool usable = picture != nullptr && picture->width > 0 && picture->height > 0 &&
                  picture->indices.size() >= static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height);
    int w = usable ? std::min(picture->width, recorded_width) : 0;
    int h = usable ? std::min(picture->height, recorded_height) : 0;
    for (int y = 0; y < recorded_height; ++y) {
        uint32_t* row = rows + static_cast<ptrdiff_t>(y) * stride;
        int x = 0;
        if (y < h) {
            const uint8_t* indices = picture->indices.data() + static_cast<ptrdiff_t>(y) * picture->width;
            for (; x < w; ++x) row[x] = picture->colours[indices[x]] & 0xFFFFFF;
        }
        for (; x < recorded_width; ++x) row[x] = 0;
    }
}

ReindexedPicture reindexed(const vpc::IndexedFrame& picture) {
    const size_t count = static_cast<size_t>(recorded_width) * recorded_height;
    std::vector<uint32_t> rgb(count, 0);
    to_recorded_rgb(&picture, rgb.data(), recorded_width);
    ReindexedPicture out;
    out.indices.assign(count, 0);
    uint32_t last_colour = 0xFFFFFFFF;
    int last_index = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = rgb[i];
        if (c != last_colour) {
            auto it = std::find(out.colours.begin(), out.colours.end(), c);
            if (it == out.colours.end()) {
                if (out.colours.size() == 256) break;  // at most 256 indices: never more colours
                out.colours.push_back(c);
                it = out.colours.end() - 1;
            }
            last_colour = c;
            last_index = static_cast<int>(it - out.colours.begin());
        }
        out.indices[i] = static_cast<uint8_t>(last_index);
    }
    return out;
}

}  // namespace player
