// Writes IFF ILBM pictures the player shows whole: FORM/ILBM with a bitmap header (four planes, no
// mask, ByteRun1, the "colour map is 8-bit" flag), a 16-colour colour map and the body, packed
// plane row by plane row.
//
// The player keeps only the top 6 bits of each colour component, so the colour map is written as
// the screen shows it: each component cut to 6 bits and widened back as (v6 << 2) | (v6 >> 4).
// Other readers (netpbm) then see exactly the colours the player shows, and no byte of the colour
// map can spell a chunk id that the player's byte-by-byte search would stop at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/ilbm/picture.h"

namespace picture {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct IndexedImage {
    int width = intro::picture_width;
    int height = intro::picture_height;
    std::vector<uint8_t> pixels;  // width * height colour numbers 0..15, row-major
    std::array<Rgb, 16> palette{};
};

constexpr int plane_count = intro::picture_planes;
constexpr int palette_colours = 16;

// An 8-bit component as the player shows it: its top 6 bits, widened as the screen widens them.
constexpr uint8_t player_component(uint8_t v) { return static_cast<uint8_t>((v & 0xFC) | (v >> 6)); }
constexpr Rgb player_colour(Rgb c) { return {player_component(c.r), player_component(c.g), player_component(c.b)}; }

// Bytes of one plane row: IFF rows are a whole number of 16-bit words.
constexpr int plane_row_bytes(int width) { return (width + 15) / 16 * 2; }

// The shortest ByteRun1 form of `row`, appended to `out`: no 80h control byte, no run longer than
// 128 bytes, nothing shared with the next row.
void pack_row(const uint8_t* row, std::size_t size, std::vector<uint8_t>& out);

// The whole file. Pixel values above 15 keep only their low four bits; a pixels vector shorter
// than width * height is read as colour 0 beyond its end.
std::vector<uint8_t> encode_ilbm(const IndexedImage& image);

}  // namespace picture
