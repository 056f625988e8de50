// The intro: start-up, the two pictures with fade-in, hold and fade-out, and shutdown.
#pragma once

#include <stdint.h>

#include "system/dos/dos.h"

namespace intro {

extern const AllocationEntry allocation_table[3];
extern uint16_t frame_count;

constexpr uint16_t hold_frames = 240;

// The pictures, in the order they are shown, from the current directory. Hosts that put them
// there (the player's folder, the page's slots) name them from here.
constexpr uint8_t picture_count = 2;
inline constexpr const char* picture_files[picture_count] = {"kelu.dat", "ra07.dat"};

// The system's entry. Never returns: every path ends through DOS function 4Ch.
[[noreturn]] void main();

}  // namespace intro
