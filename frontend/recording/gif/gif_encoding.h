// GIF's LZW code for a rectangle of an index image, made by giflib and kept as its data
// sub-blocks, so that one encoding can be written again under any colour table (a fade) and in
// any frame; and the colour tables giflib writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/recording/frame_conversion.h"

struct ColorMapObject;

namespace frontend::gif {

constexpr int width = recorded_width;
constexpr int height = recorded_height;

using Palette = std::array<uint32_t, 256>;  // 0x00RRGGBB
using IndexMap = std::array<uint8_t, 256>;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool empty() const { return right <= left || bottom <= top; }
    int64_t area() const { return empty() ? 0 : int64_t{right - left} * (bottom - top); }
    bool contains(const Rect& r) const;
    void unite(const Rect& r);
};

struct Encoding {
    Rect rect;
    std::vector<uint8_t> blocks;  // LZW data sub-blocks, each with its length byte
    std::string error;            // set when giflib failed
};

// The LZW code of `rect` of `indices` (width x height), each index read through `to` when it is
// not null, for a colour table of 2^bits entries.
Encoding encode(const std::vector<uint8_t>& indices, const IndexMap* to, int bits, const Rect& rect);

// giflib's colour table of the first 2^bits entries of `colours`; null when out of memory.
ColorMapObject* make_map(const Palette& colours, int bits);

// "what: giflib's text for code".
std::string gif_error(const char* what, int code);

}  // namespace frontend::gif
