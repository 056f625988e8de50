// The raster walk: the frame's shape from the registers, and a row's indices from the planes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/virtual_pc/renderer_walk.h"

namespace vpc {
namespace {

using render_walk::plane_address;

// spread[b]: the eight bits of a plane byte as eight bytes, leftmost pixel first in memory, so
// that four planes combine into eight 4-bit pixels with three shifts and ors.
constexpr std::array<uint64_t, 256> make_spread() {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint64_t v = 0;
        for (unsigned i = 0; i < 8; ++i) {
            unsigned byte = std::endian::native == std::endian::little ? i : 7 - i;
            if (b & (0x80u >> i)) v |= uint64_t{1} << (8 * byte);
        }
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint64_t, 256> spread = make_spread();

// Eight planar pixels of one byte column.
inline uint64_t eight_pixels(const uint8_t* const (&p)[4], uint16_t a) {
    return spread[p[0][a]] | (spread[p[1][a]] << 1) | (spread[p[2][a]] << 2) | (spread[p[3][a]] << 3);
}

}  // namespace

Renderer::Mode Renderer::shape_of(const View& vga, Geometry& g) {
    const RasterTiming& t = vga.raster().timing();
    const VgaCrtc& c = vga.crtc();
    const int dots = static_cast<int>(t.display_dots < t.line_dots ? t.display_dots : t.line_dots);
    const int lines = static_cast<int>(t.display_lines < t.lines ? t.display_lines : t.lines);
    g = Geometry{};
    if ((vga.attribute_register(attribute::mode_control) & attribute::mode_graphics) == 0) {
        g.width = std::max(dots, 0);
        g.height = std::max(lines, 0);
        return Mode::black;
    }
    const bool colours_256 = vga.graphics().shift_256();
    // Graphics characters are eight dots wide whatever the clocking mode says.
    const int characters = c.horizontal_display_characters();
    g.width = colours_256 ? characters * 4 : characters * 8;
    g.scan_lines_per_row = c.scan_lines_per_row();
    g.height = lines / g.scan_lines_per_row;
    if (g.width > 0 && g.height > 0) return colours_256 ? Mode::colours_256 : Mode::planar;
    g.width = std::max(g.width, 0);
    g.height = std::max(g.height, 0);
    g.scan_lines_per_row = 1;
    return Mode::black;
}

Renderer::Layout Renderer::layout_of(const Vga& vga) {
    Layout l;
    l.timing = vga.raster().timing();
    for (uint8_t i = 0; i < crtc::register_count; ++i) l.crtc[i] = vga.crtc().get(i);
    l.mode_control = vga.attribute_register(attribute::mode_control);
    l.pixel_panning = vga.attribute_register(attribute::pixel_panning);
    l.shift_256 = vga.graphics().shift_256();
    return l;
}

void Renderer::index_row(const View& vga, const RowSource& source, uint8_t* out) const {
    const VgaCrtc& c = vga.crtc();
    const int width = frame_.width;
    const uint32_t counter = source.counter;
    const uint8_t* const planes[4] = {vga.plane(0), vga.plane(1), vga.plane(2), vga.plane(3)};
    if (mode_ == Mode::planar) {
        const bool byte_addressing = addressing_ == 0;
        const unsigned pan = source.pan & 7u;
        auto address = [&](int column) {
            return byte_addressing ? static_cast<uint16_t>(counter + static_cast<uint32_t>(column))
                                   : plane_address(c, counter + static_cast<uint32_t>(column));
        };
        const int columns = width / 8;
        if (pan == 0 && byte_addressing && (counter & 0xFFFF) + static_cast<uint32_t>(columns) <= 0x10000) {
            // The common case (mode 12h): eight whole pixels per byte column, in a row that does
            // not wrap around the planes.
            const size_t start = counter & 0xFFFF;
            const uint8_t* const row[4] = {planes[0] + start, planes[1] + start, planes[2] + start, planes[3] + start};
            for (size_t column = 0; column < static_cast<size_t>(columns); ++column) {
                uint64_t n = spread[row[0][column]] | (spread[row[1][column]] << 1) | (spread[row[2][column]] << 2) |
                             (spread[row[3][column]] << 3);
                std::memcpy(out + 8 * column, &n, 8);
            }
            return;
        }
        if (pan == 0) {
            // Eight whole pixels per byte column.
            for (int column = 0; column < columns; ++column) {
                uint64_t n = eight_pixels(planes, address(column));
                std::memcpy(out + 8 * column, &n, 8);
            }
            return;
        }
        int x = 0;
        for (int column = 0; x < width; ++column) {
            uint64_t n = eight_pixels(planes, address(column));
            uint8_t pixels[8];
            std::memcpy(pixels, &n, 8);
            for (unsigned i = column == 0 ? pan : 0; i < 8 && x < width; ++i) out[x++] = pixels[i];
        }
        return;
    }
    // 256 colours. Panning counts in dots, two to a pixel here.
    const unsigned skip = (source.pan & 7u) >> 1;
    const int columns = width / 4 + 1;
    int x = 0;
    for (int column = 0; column < columns && x < width; ++column) {
        uint16_t a = plane_address(c, counter + static_cast<uint32_t>(column));
        for (unsigned p = column == 0 ? skip : 0; p < 4 && x < width; ++p) out[x++] = planes[p][a];
    }
}

}  // namespace vpc
