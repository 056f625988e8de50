#include "tests/dosbox/vgacheck/screens.h"

#include "platform/pc.h"
#include "system/display/display.h"
#include "tests/dosbox/vga_drawing.h"

namespace vgacheck {
namespace {

using vgadraw::select_write_planes;

// ---------------------------------------------------------------------------------------------
// Mode 12h: sixteen bars, then one-pixel lines, then scattered single pixels, so that a wrong bit
// order (leftmost pixel in bit 7) or plane order (plane p is bit p of the colour) moves or
// recolours something small.

uint8_t planar_colour(uint16_t x, uint16_t y) {
    if (x == 0 || y == 0 || x == 639 || y == 479) return static_cast<uint8_t>((x * 7u + y * 3u) & 15u);
    if (y < 160) return static_cast<uint8_t>(x / 40u);
    if (y < 320) {
        uint16_t band = static_cast<uint16_t>(y - 160u);
        if (band % 10u == 0) return static_cast<uint8_t>((band / 10u) & 15u);
        if (x % 20u == 0) return static_cast<uint8_t>((x / 20u) & 15u);
        if (x % 41u == band % 41u) return static_cast<uint8_t>(15u - (x / 41u) % 16u);
        return 0;
    }
    if ((x * 7u + y * 3u) % 23u == 0) return static_cast<uint8_t>((x + y) & 15u);
    return 8;
}

uint8_t row_colours[640];

void draw_mode_12h() {
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    pc::bios_set_palette_registers(intro::palette_registers);
    intro::clear_video_memory();
    for (uint16_t y = 0; y < 480; ++y) {
        for (uint16_t x = 0; x < 640; ++x) row_colours[x] = planar_colour(x, y);
        vgadraw::write_planar_row(y, row_colours);
    }

    static uint8_t colours[16 * 3];
    for (uint8_t i = 0; i < 16; ++i) {
        colours[i * 3 + 0] = static_cast<uint8_t>((i * 4u) & 63u);
        colours[i * 3 + 1] = static_cast<uint8_t>((i * 17u + 5u) & 63u);
        colours[i * 3 + 2] = static_cast<uint8_t>(63u - i * 4u);
    }
    intro::set_dac(0, 16, colours);
    // 250 to 255 and on round to 0-3, which the picture shows; the last byte has bits above the six.
    static const uint8_t wrapping[10 * 3] = {1,  2,  3,  4,  5,  6,  7, 8, 9,  10, 11, 12, 13, 14, 15,
                                             16, 17, 18, 63, 63, 63, 0, 0, 63, 63, 0,  0,  40, 50, 0xE5};
    intro::set_dac(250, 10, wrapping);
}

// ---------------------------------------------------------------------------------------------
// The 256-colour screens. Entry v is (v & 63, 21 * (v >> 6), 63 - (v & 63)): no two alike.

void set_distinct_dac(uint8_t twist) {
    static uint8_t colours[256 * 3];
    for (uint16_t v = 0; v < 256; ++v) {
        uint8_t e = static_cast<uint8_t>(v ^ twist);
        colours[v * 3 + 0] = static_cast<uint8_t>(e & 63u);
        colours[v * 3 + 1] = static_cast<uint8_t>(21u * (e >> 6));
        colours[v * 3 + 2] = static_cast<uint8_t>(63u - (e & 63u));
    }
    intro::set_dac(0, 0, colours);  // 0: all 256
}

// Mode 13h chained: a 16 x 16 grid of all 256 values, each cell with a single pixel of another
// value at its top left, then eight rows of a ramp.
void draw_mode_13h() {
    pc::bios_set_video_mode(intro::video_mode_320x200x256);
    set_distinct_dac(0);
    for (uint16_t y = 0; y < 200; ++y) {
        for (uint16_t x = 0; x < 320; ++x) {
            uint8_t v = 0;
            if (y < 192) {
                v = static_cast<uint8_t>((y / 12u) * 16u + x / 20u);
                if (x % 20u == 0 && y % 12u == 0) v = static_cast<uint8_t>(255u - v);
            } else {
                v = static_cast<uint8_t>(x + y * 3u);
            }
            pc::poke(pc::video_segment, static_cast<uint16_t>(y * 320u + x), v);
        }
    }
}

// Unchained: byte a of plane p is pixel 4 (a mod 80) + p of row a / 80. A ramp along the row
// that starts over every 64 pixels, a row number in the upper bits, a line every 16 pixels and
// every 8 rows: a start address, split or panning that lands wrongly moves all of it.
uint8_t unchained_value(uint8_t plane, uint16_t address) {
    uint16_t row = static_cast<uint16_t>(address / 80u);
    uint16_t x = static_cast<uint16_t>((address % 80u) * 4u + plane);
    if (x % 16u == 0) return 255;
    if (row % 8u == 0) return 254;
    return static_cast<uint8_t>((x & 63u) | ((row & 3u) << 6));
}

constexpr uint16_t unchained_start = 80u * 37u + 5u;  // 0B95h
// Scan line 200 of 400 is the first of row 100: the split begins inside that row, on line 201.
// 301 (12Dh, line compare bit 8 set) puts it at the start of row 151.
constexpr uint16_t split_line = 200;
constexpr uint16_t split_line_at_row = 301;

void draw_unchained() {
    intro::set_unchained_mode();
    intro::set_write_mode(0x00);
    for (uint8_t plane = 0; plane < 4; ++plane) {
        select_write_planes(static_cast<uint8_t>(1u << plane));
        uint16_t address = 0;
        do {
            pc::poke(pc::video_segment, address, unchained_value(plane, address));
        } while (++address != 0);
    }
    select_write_planes(0x0F);
    set_distinct_dac(0x5A);
    intro::set_start_address(unchained_start);
}

struct Screen {
    const char* name;
    void (*draw)();
};

const Screen screens[screen_count] = {
    {"mode_12h", draw_mode_12h},
    {"mode_13h", draw_mode_13h},
    {"unchained_start", draw_unchained},
    {"split", [] { intro::set_split_line(split_line); }},
    {"pan_1", [] { intro::set_pixel_panning(1); }},
    {"pan_2", [] { intro::set_pixel_panning(2); }},
    {"pan_3", [] { intro::set_pixel_panning(3); }},
    {"protected_pan_1",
     [] {
         intro::protect_split_from_panning();
         intro::set_pixel_panning(1);
     }},
    {"protected_pan_2", [] { intro::set_pixel_panning(2); }},
    {"protected_pan_3", [] { intro::set_pixel_panning(3); }},
    // Bit 7 of the shift is lost: 83h pans as 3 does.
    {"protected_pan_83h", [] { intro::set_pixel_panning(0x83); }},
    {"protected_split_301", [] { intro::set_split_line(split_line_at_row); }},
};

// ---------------------------------------------------------------------------------------------
// Read-back

enum class Unit : uint8_t { sequencer, graphics, crtc, attribute, misc };

struct Register {
    Unit unit;
    uint8_t index;
};

const Register registers[register_count] = {
    {Unit::sequencer, 0x02}, {Unit::sequencer, 0x04}, {Unit::misc, 0},         {Unit::graphics, 0x05},
    {Unit::graphics, 0x06},  {Unit::crtc, 0x07},      {Unit::crtc, 0x09},      {Unit::crtc, 0x0C},
    {Unit::crtc, 0x0D},      {Unit::crtc, 0x13},      {Unit::crtc, 0x14},      {Unit::crtc, 0x17},
    {Unit::crtc, 0x18},      {Unit::attribute, 0x10}, {Unit::attribute, 0x11}, {Unit::attribute, 0x12},
    {Unit::attribute, 0x13}, {Unit::attribute, 0x14}, {Unit::attribute, 0x00}, {Unit::attribute, 0x01},
    {Unit::attribute, 0x02}, {Unit::attribute, 0x03}, {Unit::attribute, 0x04}, {Unit::attribute, 0x05},
    {Unit::attribute, 0x06}, {Unit::attribute, 0x07}, {Unit::attribute, 0x08}, {Unit::attribute, 0x09},
    {Unit::attribute, 0x0A}, {Unit::attribute, 0x0B}, {Unit::attribute, 0x0C}, {Unit::attribute, 0x0D},
    {Unit::attribute, 0x0E}, {Unit::attribute, 0x0F},
};

uint8_t read_indexed(uint16_t index_port, uint8_t index) {
    pc::out(index_port, index);
    return pc::in(static_cast<uint16_t>(index_port + 1));
}

// With the palette address source bit set, so that reading does not blank the screen; the
// flip-flop is left waiting for an index.
uint8_t read_attribute(uint8_t index) {
    pc::in(pc::port::input_status_1);
    pc::out(pc::port::attribute_write, static_cast<uint8_t>(index | 0x20u));
    uint8_t value = pc::in(pc::port::attribute_read);
    pc::in(pc::port::input_status_1);
    return value;
}

uint8_t read_register(const Register& r) {
    switch (r.unit) {
        case Unit::sequencer: return read_indexed(pc::port::sequencer_index, r.index);
        case Unit::graphics: return read_indexed(pc::port::graphics_index, r.index);
        case Unit::crtc: return read_indexed(pc::port::crtc_index, r.index);
        case Unit::attribute: return read_attribute(r.index);
        case Unit::misc: return pc::in(pc::port::misc_output_read);
    }
    return 0;
}

void read_dac(uint8_t first, uint8_t entries, uint8_t* colours) {
    pc::out(pc::port::dac_read_index, first);
    for (uint16_t i = 0; i < entries * 3u; ++i) colours[i] = pc::in(pc::port::dac_data);
}

}  // namespace

const char* const register_names[register_count] = {
    "seq02",  "seq04",  "misc",   "gc05",   "gc06",   "crtc07", "crtc09", "crtc0c", "crtc0d",
    "crtc13", "crtc14", "crtc17", "crtc18", "attr10", "attr11", "attr12", "attr13", "attr14",
    "attr00", "attr01", "attr02", "attr03", "attr04", "attr05", "attr06", "attr07", "attr08",
    "attr09", "attr0a", "attr0b", "attr0c", "attr0d", "attr0e", "attr0f",
};

const char* screen_name(uint8_t screen) { return screen < screen_count ? screens[screen].name : "none"; }

void draw_screen(uint8_t screen) {
    if (screen < screen_count) screens[screen].draw();
}

void read_registers(uint8_t* bytes) {
    for (uint8_t i = 0; i < register_count; ++i) bytes[i] = read_register(registers[i]);
    read_dac(0, 4, bytes + register_count);
    read_dac(250, 6, bytes + register_count + 12);
}

}  // namespace vgacheck
