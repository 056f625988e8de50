#include "frontend/recording/frame_conversion.h"

#include <algorithm>
#include <array>

namespace frontend {

void to_recorded_rgb(const vpc::IndexedFrame* picture, uint32_t* rows, ptrdiff_t stride, const uint32_t* colours) {
    bool usable = picture != nullptr && picture->width > 0 && picture->height > 0 &&
                  picture->indices.size() >= static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height);
    int w = usable ? std::min(picture->width, recorded_width) : 0;
    int h = usable ? std::min(picture->height, recorded_height) : 0;
    for (int y = 0; y < recorded_height; ++y) {
        uint32_t* row = rows + static_cast<ptrdiff_t>(y) * stride;
        int x = 0;
        if (y < h) {
            const uint8_t* indices = picture->indices.data() + static_cast<ptrdiff_t>(y) * picture->width;
            if (colours == nullptr && !picture->bands.empty()) {
                // Colours that changed under the beam: each run of the row through its band's table.
                size_t from = static_cast<size_t>(y) * static_cast<size_t>(picture->width);
                picture->for_each_colour_run(
                    from, from + static_cast<size_t>(w), [&](size_t first, size_t end, int band) {
                        const std::array<uint32_t, 256>& table = picture->colours_of_band(band);
                        for (size_t i = first; i < end; ++i) row[i - from] = table[indices[i - from]] & 0xFFFFFF;
                    });
                x = w;
            } else {
                const uint32_t* table = colours != nullptr ? colours : picture->colours.data();
                for (; x < w; ++x) row[x] = table[indices[x]] & 0xFFFFFF;
            }
        }
        for (; x < recorded_width; ++x) row[x] = 0;
    }
}

ReindexedPicture reindexed(const vpc::IndexedFrame& picture, const uint32_t* colours) {
    const size_t count = static_cast<size_t>(recorded_width) * recorded_height;
    std::vector<uint32_t> rgb(count, 0);
    to_recorded_rgb(&picture, rgb.data(), recorded_width, colours);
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

}  // namespace frontend

namespace frontend {
namespace {

// A picture of the recorded size whose indices cover it, as it is; any other as its
// reindexed copy, kept in `copy`.
struct IndexedView {
    const uint8_t* indices = nullptr;
    const uint32_t* colours = nullptr;
    int colour_count = 0;
};

bool banded(const vpc::IndexedFrame* picture, const uint32_t* colours) {
    return picture != nullptr && colours == nullptr && !picture->bands.empty();
}

IndexedView recorded_indices(const vpc::IndexedFrame* picture, const uint32_t* colours, ReindexedPicture& copy) {
    static const uint32_t black = 0;
    static const std::vector<uint8_t> no_pixels(static_cast<size_t>(recorded_width) * recorded_height, 0);
    if (picture == nullptr) return {no_pixels.data(), &black, 1};
    if (picture->width == recorded_width && picture->height == recorded_height &&
        picture->indices.size() >= no_pixels.size())
        return {picture->indices.data(), colours != nullptr ? colours : picture->colours.data(), 256};
    copy = reindexed(*picture, colours);
    return {copy.indices.data(), copy.colours.data(), static_cast<int>(copy.colours.size())};
}

// BT.601 in 16.16 fixed point, for 8-bit R'G'B'; limited range: Y' 16-235, Cb and Cr 16-240.
constexpr int fixed_one = 1 << 16;
constexpr int coefficient(double value) { return static_cast<int>(value * fixed_one + (value < 0 ? -0.5 : 0.5)); }
constexpr int y_r = coefficient(65.481 / 255), y_g = coefficient(128.553 / 255), y_b = coefficient(24.966 / 255);
constexpr int cb_r = coefficient(-37.797 / 255), cb_g = coefficient(-74.203 / 255), cb_b = coefficient(112.0 / 255);
constexpr int cr_r = coefficient(112.0 / 255), cr_g = coefficient(-93.786 / 255), cr_b = coefficient(-18.214 / 255);

// A colour's Y', and its Cb and Cr before the offset and the rounding, so that four of them add
// up to the mean of a 2 x 2 block.
struct YuvTerms {
    uint8_t luma = 16;
    int32_t cb = 0;
    int32_t cr = 0;
};

YuvTerms yuv_terms(uint32_t c) {
    int r = static_cast<int>((c >> 16) & 0xFF), g = static_cast<int>((c >> 8) & 0xFF), b = static_cast<int>(c & 0xFF);
    return {static_cast<uint8_t>((16 * fixed_one + y_r * r + y_g * g + y_b * b + fixed_one / 2) >> 16),
            cb_r * r + cb_g * g + cb_b * b, cr_r * r + cr_g * g + cr_b * b};
}

// The planes from `terms(i)`, the terms of the recorded picture's pixel i (row-major).
template <typename Terms>
void fill_yuv420(const Yuv420Planes& planes, Terms terms) {
    constexpr int32_t chroma_offset = 128 * 4 * fixed_one + 2 * fixed_one;  // 128, and a half to round, for 4 samples
    for (int y = 0; y < recorded_height; y += 2) {
        size_t top = static_cast<size_t>(y) * recorded_width, bottom = top + recorded_width;
        uint8_t* luma_top = planes.y + static_cast<ptrdiff_t>(y) * planes.y_stride;
        uint8_t* luma_bottom = luma_top + planes.y_stride;
        uint8_t* cb_row = planes.cb + static_cast<ptrdiff_t>(y / 2) * planes.chroma_stride;
        uint8_t* cr_row = planes.cr + static_cast<ptrdiff_t>(y / 2) * planes.chroma_stride;
        for (int x = 0; x < recorded_width; x += 2) {
            auto at = static_cast<size_t>(x);
            const YuvTerms& a = terms(top + at);
            const YuvTerms& b = terms(top + at + 1);
            const YuvTerms& c = terms(bottom + at);
            const YuvTerms& d = terms(bottom + at + 1);
            luma_top[x] = a.luma;
            luma_top[x + 1] = b.luma;
            luma_bottom[x] = c.luma;
            luma_bottom[x + 1] = d.luma;
            cb_row[x / 2] = static_cast<uint8_t>((a.cb + b.cb + c.cb + d.cb + chroma_offset) >> 18);
            cr_row[x / 2] = static_cast<uint8_t>((a.cr + b.cr + c.cr + d.cr + chroma_offset) >> 18);
        }
    }
}

}  // namespace

void to_recorded_yuv420(const vpc::IndexedFrame* picture, const Yuv420Planes& planes, const uint32_t* colours) {
    if (banded(picture, colours)) {
        // More than one colour table: each pixel's terms from the picture's RGB.
        std::vector<uint32_t> rgb(static_cast<size_t>(recorded_width) * recorded_height);
        to_recorded_rgb(picture, rgb.data(), recorded_width);
        fill_yuv420(planes, [&](size_t at) { return yuv_terms(rgb[at]); });
        return;
    }
    ReindexedPicture copy;
    IndexedView view = recorded_indices(picture, colours, copy);
    // One entry's terms, looked up for every pixel that shows it.
    std::array<YuvTerms, 256> table{};
    for (int i = 0; i < view.colour_count; ++i) table[static_cast<size_t>(i)] = yuv_terms(view.colours[i]);
    const size_t count = static_cast<size_t>(recorded_width) * recorded_height;
    uint8_t all = 0;
    for (size_t i = 0; i < count; ++i) all |= view.indices[i];
    if (all < 16) {
        // Sixteen colours (the modes the intro shows): two pixels side by side are one of 256
        // pairs, whose terms are looked up at once; half the lookups of a pixel at a time.
        struct PairTerms {
            uint8_t luma[2];
            int32_t cb, cr;
        };
        std::array<PairTerms, 256> pairs{};
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = 0; b < 16; ++b)
                pairs[a << 4 | b] = {
                    {table[a].luma, table[b].luma}, table[a].cb + table[b].cb, table[a].cr + table[b].cr};
        constexpr int32_t chroma_offset = 128 * 4 * fixed_one + 2 * fixed_one;
        for (int y = 0; y < recorded_height; y += 2) {
            const uint8_t* top = view.indices + static_cast<ptrdiff_t>(y) * recorded_width;
            const uint8_t* bottom = top + recorded_width;
            uint8_t* luma_top = planes.y + static_cast<ptrdiff_t>(y) * planes.y_stride;
            uint8_t* luma_bottom = luma_top + planes.y_stride;
            uint8_t* cb_row = planes.cb + static_cast<ptrdiff_t>(y / 2) * planes.chroma_stride;
            uint8_t* cr_row = planes.cr + static_cast<ptrdiff_t>(y / 2) * planes.chroma_stride;
            for (int x = 0; x < recorded_width; x += 2) {
                const PairTerms& p = pairs[static_cast<size_t>(top[x] << 4 | top[x + 1])];
                const PairTerms& q = pairs[static_cast<size_t>(bottom[x] << 4 | bottom[x + 1])];
                luma_top[x] = p.luma[0];
                luma_top[x + 1] = p.luma[1];
                luma_bottom[x] = q.luma[0];
                luma_bottom[x + 1] = q.luma[1];
                cb_row[x / 2] = static_cast<uint8_t>((p.cb + q.cb + chroma_offset) >> 18);
                cr_row[x / 2] = static_cast<uint8_t>((p.cr + q.cr + chroma_offset) >> 18);
            }
        }
        return;
    }
    fill_yuv420(planes, [&](size_t at) -> const YuvTerms& { return table[view.indices[at]]; });
}

void to_recorded_gbr(const vpc::IndexedFrame* picture, const GbrPlanes& planes, const uint32_t* colours) {
    if (banded(picture, colours)) {
        std::vector<uint32_t> rgb(static_cast<size_t>(recorded_width) * recorded_height);
        to_recorded_rgb(picture, rgb.data(), recorded_width);
        for (int y = 0; y < recorded_height; ++y) {
            ptrdiff_t row = static_cast<ptrdiff_t>(y) * planes.stride;
            for (int x = 0; x < recorded_width; ++x) {
                uint32_t c = rgb[static_cast<size_t>(y) * recorded_width + static_cast<size_t>(x)];
                planes.r[row + x] = static_cast<uint8_t>(c >> 16);
                planes.g[row + x] = static_cast<uint8_t>(c >> 8);
                planes.b[row + x] = static_cast<uint8_t>(c);
            }
        }
        return;
    }
    ReindexedPicture copy;
    IndexedView view = recorded_indices(picture, colours, copy);
    std::array<uint8_t, 256> red{}, green{}, blue{};
    for (int i = 0; i < view.colour_count; ++i) {
        uint32_t c = view.colours[i];
        red[static_cast<size_t>(i)] = static_cast<uint8_t>(c >> 16);
        green[static_cast<size_t>(i)] = static_cast<uint8_t>(c >> 8);
        blue[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
    }
    for (int y = 0; y < recorded_height; ++y) {
        const uint8_t* indices = view.indices + static_cast<ptrdiff_t>(y) * recorded_width;
        ptrdiff_t row = static_cast<ptrdiff_t>(y) * planes.stride;
        for (int x = 0; x < recorded_width; ++x) {
            planes.g[row + x] = green[indices[x]];
            planes.b[row + x] = blue[indices[x]];
            planes.r[row + x] = red[indices[x]];
        }
    }
}

}  // namespace frontend
