// The frames the machine hands on: what every writer, host and tool takes, with nothing of the
// VGA in it. An IndexedFrame is one byte per pixel with the colour table it shows through (and
// the colour bands of changes made while the beam drew it); a FrameChange says what moved since
// the frame before; a Frame is the same picture as 0x00RRGGBB pixels. renderer.h makes them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpc {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, row-major
};

// Colours that a change during the display period put in place from pixel (x, row) on, in the
// order the beam draws, up to the next band or the end of the frame.
struct ColourBand {
    int row = 0;
    int x = 0;
    std::array<uint32_t, 256> colours{};
    bool operator==(const ColourBand&) const = default;
};

struct IndexedFrame {
    int width = 0;
    int height = 0;
    int colour_count = 16;                // entries of `colours` in use: 16 or 256
    std::vector<uint8_t> indices;         // width * height, row-major
    std::array<uint32_t, 256> colours{};  // 0x00RRGGBB for each index
    // Empty unless the colours changed while the beam drew the frame: then `colours` holds for
    // the pixels before the first band, and each band's for those from it to the next.
    std::vector<ColourBand> bands;
    size_t position(const ColourBand& b) const {
        return static_cast<size_t>(b.row) * static_cast<size_t>(width) + static_cast<size_t>(b.x);
    }
    const std::array<uint32_t, 256>& colours_at(int x, int y) const {
        const std::array<uint32_t, 256>* c = &colours;
        for (const ColourBand& b : bands) {
            if (b.row > y || (b.row == y && b.x > x)) break;
            c = &b.colours;
        }
        return *c;
    }
    uint32_t rgb(int x, int y) const {
        return colours_at(x, y)[indices[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]];
    }
    // Calls fn(first, end, band) for the pixel positions [from, to) in runs that one colour
    // table covers: `colours` where band is -1, else bands[band].colours.
    template <typename Fn>
    void for_each_colour_run(size_t from, size_t to, Fn fn) const {
        size_t next = 0;
        while (next < bands.size() && position(bands[next]) <= from) ++next;
        int band = static_cast<int>(next) - 1;
        for (size_t at = from; at < to;) {
            size_t end = next < bands.size() ? std::min(position(bands[next]), to) : to;
            if (end > at) fn(at, end, band);
            at = end;
            while (next < bands.size() && position(bands[next]) <= at) band = static_cast<int>(next++);
        }
    }
    const std::array<uint32_t, 256>& colours_of_band(int band) const {
        return band < 0 ? colours : bands[static_cast<size_t>(band)].colours;
    }
};

struct FrameChange {
    bool colours = false;  // some entry of the colour table changed
    bool pixels = false;   // some index changed, in rows [first_row, end_row)
    bool resized = false;  // the width or the height changed
    int first_row = 0;
    int end_row = 0;
    bool any() const { return colours || pixels; }
    // Adds what a later update changed, so that one change covers both.
    void include(const FrameChange& later) {
        if (later.pixels) {
            first_row = pixels ? std::min(first_row, later.first_row) : later.first_row;
            end_row = pixels ? std::max(end_row, later.end_row) : later.end_row;
        }
        colours = colours || later.colours;
        pixels = pixels || later.pixels;
        resized = resized || later.resized;
    }
};

// The indexed frame as RGB (`out` resized as needed, its storage reused), band by band.
inline void to_rgb(const IndexedFrame& frame, Frame& out) {
    out.width = frame.width;
    out.height = frame.height;
    out.pixels.resize(frame.indices.size());
    frame.for_each_colour_run(0, frame.indices.size(), [&](size_t from, size_t to, int band) {
        const std::array<uint32_t, 256>& colours = frame.colours_of_band(band);
        for (size_t i = from; i < to; ++i) out.pixels[i] = colours[frame.indices[i]];
    });
}

// A 6-bit DAC colour as 0x00RRGGBB.
inline uint32_t widen_colour(uint8_t red, uint8_t green, uint8_t blue) {
    auto widen = [](uint8_t v) -> uint32_t {
        v &= 0x3F;
        return static_cast<uint32_t>((v << 2) | (v >> 4));
    };
    return (widen(red) << 16) | (widen(green) << 8) | widen(blue);
}

}  // namespace vpc
