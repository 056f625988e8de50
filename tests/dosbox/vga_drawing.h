// Drawing steps the DOS test programs share (SCREENS.COM, SCANS.COM): writing the 16-colour
// planes through the sequencer's map mask. Freestanding: built into the 16-bit programs and into
// the host tests alike.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

namespace vgadraw {

constexpr uint8_t sequencer_map_mask = 0x02;

inline void select_write_planes(uint8_t mask) {
    pc::out(pc::port::sequencer_index, sequencer_map_mask);
    pc::out(pc::port::sequencer_data, mask);
}

// Row `y` of a 640-pixel planar mode from `colours` (640 entries, bit p of a colour in plane p,
// the leftmost pixel in bit 7 of its byte); leaves every plane selected.
inline void write_planar_row(uint16_t y, const uint8_t* colours) {
    for (uint8_t plane = 0; plane < 4; ++plane) {
        select_write_planes(static_cast<uint8_t>(1u << plane));
        for (uint16_t column = 0; column < 80; ++column) {
            uint8_t bits = 0;
            for (uint8_t i = 0; i < 8; ++i)
                bits = static_cast<uint8_t>((bits << 1) | ((colours[column * 8u + i] >> plane) & 1u));
            pc::poke(pc::video_segment, static_cast<uint16_t>(y * 80u + column), bits);
        }
    }
    select_write_planes(0x0F);
}

}  // namespace vgadraw
