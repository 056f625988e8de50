#include "tests/dosbox/scan/scans.h"

#include "platform/pc.h"
#include "system/display/display.h"
#include "tests/dosbox/vga_drawing.h"

namespace scancheck {
namespace {

constexpr uint16_t no_split = 0x3FF;

using vgadraw::select_write_planes;

void set_colour(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    const uint8_t colour[3] = {red, green, blue};
    intro::set_dac(entry, 1, colour);
}

// ---------------------------------------------------------------------------------------------
// Colour bands. DAC entry 1 (the background) is set in the retrace and changed twice during the
// display, each time at the start of a counted scan line. The rows within `band_margin` of those
// lines show entry 2 instead, which nothing changes, and every row has stripes of entry 3: so the
// picture is the same whether a change lands at the start of its line, at some dot of it, or a
// line or two away, and a band that starts at any other row, or not at all, shows.

constexpr uint8_t background = band_background;
constexpr uint8_t margin_colour = 2;
constexpr uint8_t stripe_colour = 3;

void set_band_palette() {
    set_colour(0, 0, 0, 0);
    intro::set_dac(margin_colour, 1, band_margin_colour);
    set_colour(stripe_colour, 63, 63, 63);
    intro::set_dac(background, 1, band_colours[0]);
}

bool near(uint16_t row, uint16_t change_row) {
    return row + band_margin >= change_row && row <= change_row + band_margin;
}

uint8_t band_pixel(uint16_t x, uint16_t row, uint16_t first_row, uint16_t second_row, uint16_t stripe_every) {
    if (x % stripe_every == 0) return stripe_colour;
    return near(row, first_row) || near(row, second_row) ? margin_colour : background;
}

constexpr uint16_t planar_first_line = planar_band_lines[0];
constexpr uint16_t planar_second_line = planar_band_lines[1];

uint8_t row_colours[640];

void set_up_planar_bands() {
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    pc::bios_set_palette_registers(intro::palette_registers);
    intro::clear_video_memory();
    for (uint16_t y = 0; y < 480; ++y) {
        for (uint16_t x = 0; x < 640; ++x) row_colours[x] = band_pixel(x, y, planar_first_line, planar_second_line, 32);
        vgadraw::write_planar_row(y, row_colours);
    }
    set_band_palette();
}

void run_bands(uint16_t first_line, uint16_t second_line) {
    intro::wait_retrace_start();
    intro::set_dac(background, 1, band_colours[0]);
    wait_for_display_start();
    skip_lines(first_line);
    intro::set_dac(background, 1, band_colours[1]);
    skip_lines(static_cast<uint16_t>(second_line - first_line));
    intro::set_dac(background, 1, band_colours[2]);
}

// ---------------------------------------------------------------------------------------------
// The unchained 256-colour set-up: 400 scan lines, two to a frame row of 320 pixels.

constexpr uint16_t unchained_first_line = unchained_band_lines[0];
constexpr uint16_t unchained_second_line = unchained_band_lines[1];

template <typename Pixel>
void fill_unchained(Pixel pixel) {
    for (uint8_t plane = 0; plane < 4; ++plane) {
        select_write_planes(static_cast<uint8_t>(1u << plane));
        uint16_t address = 0;
        do {
            uint16_t row = static_cast<uint16_t>(address / bytes_per_row);
            uint16_t x = static_cast<uint16_t>((address % bytes_per_row) * 4u + plane);
            pc::poke(pc::video_segment, address, pixel(x, row));
        } while (++address != 0);
    }
    select_write_planes(0x0F);
}

void set_up_unchained_bands() {
    intro::set_unchained_mode();
    intro::set_write_mode(0x00);
    fill_unchained([](uint16_t x, uint16_t row) {
        return band_pixel(x, row, unchained_first_line / 2, unchained_second_line / 2, 16);
    });
    set_band_palette();
}

void set_layout_palette() {
    static uint8_t colours[256 * 3];
    for (uint16_t v = 0; v < 256; ++v) layout_colour(static_cast<uint8_t>(v), colours + v * 3);
    intro::set_dac(0, 0, colours);
}

// The split begins at the start of a frame row (line 240), where DOSBox and a VGA agree on the
// row it shows. Line compare written this far into the display, above the split line it sets.
constexpr uint16_t split_written_at_line = 60;

void set_up_split() {
    fill_unchained(layout_pixel);
    set_layout_palette();
    intro::set_start_address(split_start);
    intro::protect_split_from_panning();
    intro::set_pixel_panning(split_panning);
}

// Line compare set in every retrace: the split as a static picture, set during the frame.
void run_split_from_retrace() {
    intro::wait_retrace_start();
    intro::set_split_line(split_line);
    wait_for_display_start();
}

// Line compare cleared in the retrace and set again during the display, above its line: the
// CRT controller compares it with the line counter at every line, so the split is in this frame.
void run_split_set_above() {
    intro::wait_retrace_start();
    intro::set_split_line(no_split);
    wait_for_display_start();
    skip_lines(split_written_at_line);
    intro::set_split_line(split_line);
}

// Start address and panning, each written twice during the display: both are latched at the
// vertical retrace, so every frame shows the second pair, whole; the first never shows.
constexpr uint16_t latched_first_start = bytes_per_row * 10u;

void set_up_latched() { intro::set_split_line(no_split); }

void run_latched() {
    intro::wait_retrace_start();
    wait_for_display_start();
    skip_lines(unchained_first_line);
    intro::set_start_address(latched_first_start);
    intro::set_pixel_panning(1);
    skip_lines(static_cast<uint16_t>(unchained_second_line - unchained_first_line));
    intro::set_start_address(latched_start);
    intro::set_pixel_panning(latched_panning);
}

struct Screen {
    const char* name;
    void (*set_up)();
    void (*run)();
};

const Screen screens[screen_count] = {
    {"bands_12h", set_up_planar_bands, [] { run_bands(planar_first_line, planar_second_line); }},
    {"bands_unchained", set_up_unchained_bands, [] { run_bands(unchained_first_line, unchained_second_line); }},
    {"split_from_retrace", set_up_split, run_split_from_retrace},
    {"split_set_above", [] {}, run_split_set_above},
    {"start_and_panning_latched", set_up_latched, run_latched},
};

}  // namespace

// A ramp along the row that starts over every 64 pixels, with the memory row in its upper bits, a
// line every 16 pixels and every 8 rows, so that a start address, a split or a panning that lands
// wrongly moves all of it. No two DAC entries alike, even with the low bit of red and blue
// dropped (as a 16-bit 5-6-5 display does): green carries the low six bits of the value.
uint8_t layout_pixel(uint16_t x, uint16_t row) {
    if (x % 16u == 0) return 255;
    if (row % 8u == 0) return 254;
    return static_cast<uint8_t>(((x + row) & 63u) | ((row & 3u) << 6));
}

void layout_colour(uint8_t value, uint8_t* rgb) {
    rgb[0] = static_cast<uint8_t>(21u * (value >> 6));
    rgb[1] = static_cast<uint8_t>(value & 63u);
    rgb[2] = static_cast<uint8_t>(63u - (value & 63u));
}

const char* screen_name(uint8_t screen) { return screen < screen_count ? screens[screen].name : "none"; }

void set_up_screen(uint8_t screen) {
    if (screen < screen_count) screens[screen].set_up();
}

void run_frame(uint8_t screen) {
    if (screen < screen_count) screens[screen].run();
}

void wait_for_display_start() {
    intro::wait_retrace_end();
    intro::wait_display_on();
}

void skip_lines(uint16_t lines) {
    for (uint16_t i = 0; i < lines; ++i) {
        intro::wait_display_off();
        intro::wait_display_on();
    }
}

// With interrupts off: a key's interrupt taking longer than a line's blanking would hide the
// start of the next line.
uint16_t count_display_lines() {
    intro::wait_retrace_start();
    pc::disable_interrupts();
    intro::wait_retrace_end();
    uint16_t lines = 0;
    bool was_enabled = false;
    for (;;) {
        uint8_t status = pc::in(pc::port::input_status_1);
        if ((status & pc::status_vertical_retrace) != 0) break;
        bool enabled = (status & pc::status_display_disabled) == 0;
        if (enabled && !was_enabled) ++lines;
        was_enabled = enabled;
    }
    pc::enable_interrupts();
    return lines;
}

}  // namespace scancheck
