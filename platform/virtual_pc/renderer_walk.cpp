// The raster walk: the frame's shape from the registers, and a row's indices from the planes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Whole byte columns of a row that does not wrap: pixels [0, 8 * columns) of `out`.
void index_columns_scalar(const uint8_t* const (&row)[4], size_t from, size_t columns, uint8_t* out) {
    for (size_t column = from; column < columns; ++column) {
        uint64_t n = spread[row[0][column]] | (spread[row[1][column]] << 1) | (spread[row[2][column]] << 2) |
                     (spread[row[3][column]] << 3);
        std::memcpy(out + 8 * column, &n, 8);
    }
}

#if defined(__x86_64__)
// Exchanges the bits of each 32-bit lane whose positions differ by `delta` where `mask` has the
// lower one.
__attribute__((target("avx2"), always_inline)) inline __m256i swap_bits(__m256i x, int delta, uint32_t mask) {
    const __m256i t =
        _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(x, delta), x), _mm256_set1_epi32(static_cast<int>(mask)));
    return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi32(t, delta)));
}

// Eight columns (64 pixels) at a time, as a transpose of bits. Each column's four plane bytes
// make a 32-bit lane, bit 8k + b being bit b of plane k (pixel 7 - b); two exchanges of bit
// positions (the position's bits 4 and 1, then 3 and 0) bring each pixel's four plane bits
// together as a nibble, at bit 8 (b & 3) + 4 (b >> 2) + k; the nibbles are spread to bytes and
// the bytes put in pixel order. About 0.55 instructions a pixel, against 2.3 for the
// table. Returns the columns it did (a multiple of eight).
__attribute__((target("avx2"))) size_t index_columns_avx2(const uint8_t* const (&row)[4], size_t columns,
                                                          uint8_t* out) {
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    // Within each 32-bit half of a column's eight bytes: bytes 3, 2, 1, 0 are pixels 0 to 3 (or
    // 4 to 7).
    const __m256i pixel_order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                                 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t column = 0;
    for (; column + 8 <= columns; column += 8) {
        auto eight = [&](int p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row[p] + column)); };
        const __m128i planes_01 = _mm_unpacklo_epi8(eight(0), eight(1));
        const __m128i planes_23 = _mm_unpacklo_epi8(eight(2), eight(3));
        // Columns 0 1 4 5 | 2 3 6 7, so that the unpacks below leave columns 0-3 in one register
        // and 4-7 in the other.
        const __m256i lanes = _mm256_permute4x64_epi64(
            _mm256_set_m128i(_mm_unpackhi_epi16(planes_01, planes_23), _mm_unpacklo_epi16(planes_01, planes_23)), 0xD8);
        const __m256i nibbles = swap_bits(swap_bits(lanes, 14, 0x0000CCCCu), 7, 0x00AA00AAu);
        const __m256i right = _mm256_and_si256(nibbles, low_nibbles);                       // pixels 7 - m
        const __m256i left = _mm256_and_si256(_mm256_srli_epi32(nibbles, 4), low_nibbles);  // pixels 3 - m
        const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(left, right), pixel_order);
        const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(left, right), pixel_order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * column), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * column + 32), second);
    }
    return column;
}

bool have_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

void index_columns(const uint8_t* const (&row)[4], size_t columns, uint8_t* out) {
    size_t done = 0;
#if defined(__x86_64__)
    if (have_avx2()) done = index_columns_avx2(row, columns, out);
#endif
    index_columns_scalar(row, done, columns, out);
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
            index_columns(row, static_cast<size_t>(columns), out);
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
