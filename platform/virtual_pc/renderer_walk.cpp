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
// 0xFF in each of the 32 bytes whose pixel has its bit set in the plane: the plane's four bytes
// spread over the 32, a byte to the eight pixels it holds (pshufb), each pixel's own bit tested.
__attribute__((target("avx2"), always_inline)) inline __m256i plane_bits_avx2(const uint8_t* bytes, __m256i select,
                                                                              __m256i bits) {
    uint32_t four;
    std::memcpy(&four, bytes, 4);
    const __m256i spread_bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), select);
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread_bytes, bits), bits);
}

// Four columns (32 pixels) at a time, the planes' bits put together: about 0.8 instructions a
// pixel, against 2.3 for the table. Returns the columns it did (a multiple of four).
__attribute__((target("avx2"))) size_t index_columns_avx2(const uint8_t* const (&row)[4], size_t columns,
                                                          uint8_t* out) {
    // Within each 128-bit lane: bytes 0 and 1 of the lane's copy of the four (lane 0), 2 and 3
    // (lane 1), each eight times.
    const __m256i select = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    // The leftmost pixel is a byte's top bit.
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ull));
    const __m256i one = _mm256_set1_epi8(1), two = _mm256_set1_epi8(2);
    const __m256i four = _mm256_set1_epi8(4), eight = _mm256_set1_epi8(8);
    const uint8_t* const p0 = row[0];
    const uint8_t* const p1 = row[1];
    const uint8_t* const p2 = row[2];
    const uint8_t* const p3 = row[3];
    size_t column = 0;
    for (; column + 4 <= columns; column += 4) {
        const __m256i low = _mm256_or_si256(_mm256_and_si256(plane_bits_avx2(p0 + column, select, bits), one),
                                            _mm256_and_si256(plane_bits_avx2(p1 + column, select, bits), two));
        const __m256i high = _mm256_or_si256(_mm256_and_si256(plane_bits_avx2(p2 + column, select, bits), four),
                                             _mm256_and_si256(plane_bits_avx2(p3 + column, select, bits), eight));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * column), _mm256_or_si256(low, high));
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
