// The screens of the scan-out cross-check: registers and DAC entries changed while the beam draws
// the frame, at lines found by polling input status 1. SCANS.COM runs them on a real VGA (DOSBox)
// and tests/dosbox/scan_test.cpp on the software PC, from this one code.
//
// A screen is set up once and then changed frame after frame in the same way, so that every
// frame shows the same picture and a screenshot taken at any moment is that picture. Each
// frame's changes start from the vertical retrace; lines are counted from the start of the
// display period by the display-enable bit, as a program on a VGA finds them. Where a change
// lands on a polled line, the rows around that line show colours the change does not touch, so
// that a machine whose beam is a line or two off the software PC's still shows the same picture.
//
// Freestanding: built into the 16-bit program and into the host test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace scancheck {

constexpr uint8_t screen_count = 5;

// A short lower-case name, for messages.
const char* screen_name(uint8_t screen);

// Draws `screen` (0 to screen_count - 1) and sets the registers its frames start from. Screens
// are set up in order; each starts from what the one before it left.
void set_up_screen(uint8_t screen);

// One frame of `screen`'s changes: waits for the vertical retrace, makes the changes that belong
// there, then those during the display, each at its scan line. Returns during the display.
void run_frame(uint8_t screen);

// From inside the vertical retrace: returns once the beam has begun scan line 0 of the display
// period after it (the retrace's end, then display enable).
void wait_for_display_start();
// From the start of a displayed scan line: returns once the beam has begun the `lines`-th line
// after it, counting the ends of display enable.
void skip_lines(uint16_t lines);

// The displayed scan lines of the next frame as a program counts them: starts of display enable
// from the end of a vertical retrace to the start of the next.
uint16_t count_display_lines();

}  // namespace scancheck
