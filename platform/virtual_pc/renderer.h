// The renderer: what the screen shows now, as 32-bit RGB, from the VGA's registers and memory.
//
// Mode 12h and the other 16-colour planar set-ups go through the attribute palette registers,
// colour plane enable, colour select and the DAC (with its pel mask); mode 13h and the unchained
// 256-colour set-up go through the DAC alone. Both honour the start address, the line compare
// split and pixel panning as the raster does. Text modes come out black, at their size. A row of
// the frame is one character row of the raster (mode 13h shows 200 of them on 400 scan lines).
// 6-bit DAC components are widened as (v << 2) | (v >> 4), as a VGA's DAC drives the monitor.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/virtual_pc/vga.h"

namespace vpc {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, row-major
};

// Fills `frame` (resized as needed, its storage reused) with the picture the screen shows now.
void render(const Vga& vga, Frame& frame);

// A 6-bit DAC colour as 0x00RRGGBB.
inline uint32_t widen_colour(uint8_t red, uint8_t green, uint8_t blue) {
    auto widen = [](uint8_t v) -> uint32_t {
        v &= 0x3F;
        return static_cast<uint32_t>((v << 2) | (v >> 4));
    };
    return (widen(red) << 16) | (widen(green) << 8) | widen(blue);
}

}  // namespace vpc
