// The screens of the display cross-check: drawing steps that SCREENS.COM runs on a real VGA
// (DOSBox) and tests/dosbox/screens_test.cpp runs on the software PC, so that both machines see
// the same operations in the same order. Each screen starts from what the one before it left.
//
// Freestanding: built into the 16-bit program and into the host test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vgacheck {

constexpr uint8_t screen_count = 12;

// A short lower-case name, for messages.
const char* screen_name(uint8_t screen);

// Runs the steps of `screen` (0 to screen_count - 1); screens run in order.
void draw_screen(uint8_t screen);

// The registers that the display operations promise bits in, and the colours of the DAC entries
// they set, read back through the ports. `register_names` names each byte of the read-back.
constexpr uint8_t dac_entries_read = 10;  // 0-3 and 250-255
constexpr uint8_t register_count = 34;
constexpr uint8_t readback_bytes = register_count + dac_entries_read * 3;
extern const char* const register_names[register_count];
void read_registers(uint8_t* bytes);

}  // namespace vgacheck
