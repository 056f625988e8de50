// The intro: start-up, the two pictures with fade-in, hold and fade-out, and shutdown.
#pragma once

#include <stdint.h>

#include "dos/dos.h"

namespace intro {

extern const AllocationEntry allocation_table[3];
extern uint16_t frame_count;

constexpr uint16_t hold_frames = 240;

// The system's entry. Never returns: every path ends through DOS function 4Ch.
[[noreturn]] void main();

}  // namespace intro
