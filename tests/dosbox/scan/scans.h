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

// The unchained screens' memory: byte a of plane p is pixel 4 (a mod 80) + p of memory row a / 80.
constexpr uint16_t bytes_per_row = 80;

// The band screens: DAC entry 1, the background, is band_colours[0] from the retrace, [1] from the
// start of the first band line and [2] from the second (scan lines, counted from the display
// start); the frame rows within band_margin of a band line's row show a grey that nothing
// changes, and a white stripe crosses every row every 32 (mode 12h) or 16 (unchained) pixels.
constexpr uint8_t band_background = 1;
constexpr uint16_t band_margin = 4;
constexpr uint8_t band_colours[3][3] = {{0, 0, 42}, {63, 32, 0}, {0, 48, 16}};
constexpr uint8_t band_margin_colour[3] = {32, 32, 32};
constexpr uint16_t planar_band_lines[2] = {160, 320};     // mode 12h: a frame row a scan line
constexpr uint16_t unchained_band_lines[2] = {100, 300};  // frame rows 50 and 150

// The layout screens (the split and the latched ones) fill it with layout_pixel and set DAC entry
// v to layout_colour(v); what each shows, from the documented VGA:
//   split_from_retrace, split_set_above: rows above split_row from split_start panned by
//     split_panning pixels, rows from split_row on from offset 0 unpanned (line compare split_line,
//     attribute mode control bit 5 set), in the frame whose display the split line was set in;
//   start_and_panning_latched: no split, every row from latched_start panned by latched_panning,
//     the second of the two pairs written during each display.
uint8_t layout_pixel(uint16_t x, uint16_t row);
void layout_colour(uint8_t value, uint8_t* rgb);
constexpr uint16_t split_line = 239;
constexpr uint16_t split_row = (split_line + 1) / 2;  // two scan lines a row: 120
constexpr uint16_t split_start = bytes_per_row * 40u + 2u;
constexpr uint8_t split_panning = 2;
constexpr uint16_t latched_start = bytes_per_row * 90u + 1u;
constexpr uint8_t latched_panning = 3;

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
// from the end of a vertical retrace to the start of the next. Leaves interrupts enabled.
uint16_t count_display_lines();

}  // namespace scancheck
