#include "platform/virtual_pc/renderer.h"

#include <array>
#include <cstring>

namespace vpc {
namespace {

// spread[b]: the eight bits of a plane byte, leftmost pixel first, one per nibble (pixel i in
// bits 4i), so that four planes combine into eight 4-bit pixels with three shifts and ors.
constexpr std::array<uint32_t, 256> make_spread() {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (b & (0x80u >> i)) v |= 1u << (4 * i);
        }
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint32_t, 256> spread = make_spread();

// The CRT controller's address counter as a plane address.
inline uint16_t plane_address(const VgaCrtc& c, uint32_t counter) {
    uint16_t ma = static_cast<uint16_t>(counter);
    if (c.double_word()) return static_cast<uint16_t>((ma << 2) | ((ma >> 14) & 3));
    if (c.byte_mode()) return ma;
    unsigned wrap_bit = c.address_wrap_15() ? 15 : 13;
    return static_cast<uint16_t>((ma << 1) | ((ma >> wrap_bit) & 1));
}

struct Geometry {
    int width = 0;
    int height = 0;
    int scan_lines_per_row = 1;
};

void fill_black(Frame& frame, int width, int height) {
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

// Walks the raster scan line by scan line and calls `row(y, counter, pan)` for each frame row,
// with the address counter and the pixel panning of the row's last scan line. Only a split that
// begins inside a character row (an even line compare with two scan lines a row) tells first and
// last apart: the monitor shows both halves, and the frame shows that row as part of the split,
// as DOSBox does.
template <typename RowFn>
void walk_rows(const Vga& vga, const Geometry& g, RowFn row) {
    const VgaCrtc& c = vga.crtc();
    uint32_t counter = c.start_address();
    uint32_t row_stride = 2u * c.offset();
    uint32_t split = c.line_compare();
    bool protect = (vga.attribute_register(attribute::mode_control) & attribute::mode_panning_split) != 0;
    unsigned pan = vga.attribute_register(attribute::pixel_panning) & 0x0F;
    int scan_in_row = 0;
    int lines = g.height * g.scan_lines_per_row;
    int y = 0;
    for (int line = 0; line < lines; ++line) {
        // The line after the line compare shows memory from offset 0, from a new row.
        if (line > 0 && static_cast<uint32_t>(line - 1) == split) {
            counter = 0;
            scan_in_row = 0;
            if (protect) pan = 0;
        }
        if (line % g.scan_lines_per_row == g.scan_lines_per_row - 1 && y < g.height) row(y++, counter, pan);
        if (++scan_in_row == g.scan_lines_per_row) {
            scan_in_row = 0;
            counter += row_stride;
        }
    }
}

void render_planar(const Vga& vga, const Geometry& g, Frame& frame) {
    const uint8_t* dac = vga.dac();
    uint8_t mode = vga.attribute_register(attribute::mode_control);
    uint8_t select = vga.attribute_register(attribute::colour_select);
    uint8_t plane_enable = vga.attribute_register(attribute::colour_plane_enable) & 0x0F;
    uint32_t colours[16];
    for (unsigned v = 0; v < 16; ++v) {
        uint8_t p = vga.attribute_register(static_cast<uint8_t>(v & plane_enable));
        uint8_t index = (mode & attribute::mode_palette_54_select) != 0
                            ? static_cast<uint8_t>((p & 0x0F) | ((select & 0x03) << 4))
                            : static_cast<uint8_t>(p & 0x3F);
        index = static_cast<uint8_t>((index | ((select & 0x0C) << 4)) & vga.pel_mask());
        colours[v] = widen_colour(dac[index * 3], dac[index * 3 + 1], dac[index * 3 + 2]);
    }
    // Two pixels at a time: a byte of nibbles to a pair of colours.
    uint64_t pairs[256];
    for (unsigned b = 0; b < 256; ++b) pairs[b] = colours[b & 0xF] | (static_cast<uint64_t>(colours[b >> 4]) << 32);
    const uint8_t* p0 = vga.plane(0);
    const uint8_t* p1 = vga.plane(1);
    const uint8_t* p2 = vga.plane(2);
    const uint8_t* p3 = vga.plane(3);
    const VgaCrtc& c = vga.crtc();
    const bool byte_addressing = !c.double_word() && c.byte_mode();
    const int whole_columns = g.width / 8;
    walk_rows(vga, g, [&](int y, uint32_t counter, unsigned pan) {
        pan &= 7;
        uint32_t* out = &frame.pixels[static_cast<size_t>(y) * g.width];
        auto eight = [&](int column) {
            uint16_t a = byte_addressing ? static_cast<uint16_t>(counter + static_cast<uint32_t>(column))
                                         : plane_address(c, counter + static_cast<uint32_t>(column));
            return spread[p0[a]] | (spread[p1[a]] << 1) | (spread[p2[a]] << 2) | (spread[p3[a]] << 3);
        };
        if (pan == 0) {
            // The common case: eight whole pixels per byte column.
            for (int column = 0; column < whole_columns; ++column) {
                uint32_t n = eight(column);
                for (unsigned i = 0; i < 4; ++i) std::memcpy(out + 2 * i, &pairs[(n >> (8 * i)) & 0xFF], 8);
                out += 8;
            }
            return;
        }
        int x = 0;
        for (int column = 0; x < g.width; ++column) {
            uint32_t n = eight(column);
            for (unsigned i = column == 0 ? pan : 0; i < 8 && x < g.width; ++i) out[x++] = colours[(n >> (4 * i)) & 0xF];
        }
    });
}

void render_256(const Vga& vga, const Geometry& g, Frame& frame) {
    const uint8_t* dac = vga.dac();
    uint8_t mask = vga.pel_mask();
    uint32_t colours[256];
    for (unsigned v = 0; v < 256; ++v) {
        unsigned index = v & mask;
        colours[v] = widen_colour(dac[index * 3], dac[index * 3 + 1], dac[index * 3 + 2]);
    }
    const uint8_t* planes[4] = {vga.plane(0), vga.plane(1), vga.plane(2), vga.plane(3)};
    const VgaCrtc& c = vga.crtc();
    int columns = g.width / 4 + 1;
    walk_rows(vga, g, [&](int y, uint32_t counter, unsigned pan) {
        // Panning counts in dots, two to a pixel here.
        unsigned skip = (pan & 7) >> 1;
        uint32_t* out = &frame.pixels[static_cast<size_t>(y) * g.width];
        int x = 0;
        for (int column = 0; column < columns && x < g.width; ++column) {
            uint16_t a = plane_address(c, counter + static_cast<uint32_t>(column));
            for (unsigned p = column == 0 ? skip : 0; p < 4 && x < g.width; ++p) out[x++] = colours[planes[p][a]];
        }
    });
}

}  // namespace

void render(const Vga& vga, Frame& frame) {
    const RasterTiming& t = vga.raster().timing();
    const VgaCrtc& c = vga.crtc();
    int dots = static_cast<int>(t.display_dots < t.line_dots ? t.display_dots : t.line_dots);
    int lines = static_cast<int>(t.display_lines < t.lines ? t.display_lines : t.lines);
    bool graphics = (vga.attribute_register(attribute::mode_control) & attribute::mode_graphics) != 0;
    bool blanked = vga.sequencer().screen_off() || !vga.attribute().palette_source_display();
    if (!graphics) {
        fill_black(frame, dots, lines);
        return;
    }
    Geometry g;
    bool colours_256 = vga.graphics().shift_256();
    // Graphics characters are eight dots wide whatever the clocking mode says.
    int characters = c.horizontal_display_characters();
    g.width = colours_256 ? characters * 4 : characters * 8;
    g.scan_lines_per_row = c.scan_lines_per_row();
    g.height = lines / g.scan_lines_per_row;
    if (g.width <= 0 || g.height <= 0 || blanked) {
        fill_black(frame, g.width > 0 ? g.width : 0, g.height > 0 ? g.height : 0);
        return;
    }
    frame.width = g.width;
    frame.height = g.height;
    frame.pixels.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
    if (colours_256) {
        render_256(vga, g, frame);
    } else {
        render_planar(vga, g, frame);
    }
}

}  // namespace vpc
