// Picture output: the picture in load_buffer onto the four planes of mode 12h, the size from a
// bitmap header, and 320-pixel interleaved bitplane rows to one byte per pixel.
#include "system/ilbm/picture.h"

namespace intro {

uint16_t picture_buffer = 0;
uint16_t load_buffer = 0;
uint8_t picture_palette[picture_palette_bytes] = {};

namespace {

constexpr uint8_t sequencer_map_mask = 0x02;
constexpr uint8_t screen_planes = picture_planes;
constexpr uint16_t screen_rows = picture_height;
constexpr uint16_t plane_row_bytes = picture_width / 8;                  // one bit a pixel: 80
constexpr uint16_t picture_row_bytes = plane_row_bytes * screen_planes;  // 320

// With no BODY end to go by, no colour map is read: the screen keeps the previous picture's
// body and so the palette keeps the colours that belong to it.
constexpr uint32_t limit_without_body = 0;

constexpr uint32_t bmhd_width = 8;  // from the chunk's id: its data, then width and height
constexpr uint32_t bmhd_height = 10;

constexpr uint16_t chunky_row_pixels = 320;
constexpr uint16_t chunky_plane_row_bytes = 40;
constexpr uint8_t most_planes = 8;
constexpr uint32_t segment_reach = 0x10000;  // bytes from a far address's first byte

// A far address `position` bytes on from `base`, normalised so that a short block from it
// never wraps within its segment.
pc::FarAddress advanced(pc::FarAddress base, uint32_t position) {
    uint32_t total = base.offset + position;
    return pc::FarAddress{static_cast<uint16_t>(base.segment + (total >> 4)), static_cast<uint16_t>(total & 0xFu)};
}

uint16_t big_endian_16(HugeBuffer source, uint32_t position) {
    pc::FarAddress high = pc::huge_address(source.segment, position);
    pc::FarAddress low = pc::huge_address(source.segment, position + 1);
    return static_cast<uint16_t>((pc::peek(high.segment, high.offset) << 8) | pc::peek(low.segment, low.offset));
}

uint8_t source_row[chunky_plane_row_bytes * most_planes] = {};
uint8_t chunky_row[chunky_row_pixels] = {};

}  // namespace

void show_picture() {
    const HugeBuffer file{load_buffer, picture_bytes};
    uint32_t body_end = 0;
    bool decoded = decode_ilbm(file, HugeBuffer{picture_buffer, picture_bytes}, body_end);
    read_cmap(file, picture_palette, picture_palette_bytes, decoded ? body_end : limit_without_body);

    const pc::FarAddress picture{picture_buffer, 0};
    for (uint8_t p = 0; p < screen_planes; ++p) {
        for (uint16_t r = 0; r < screen_rows; ++r) {
            pc::out(pc::port::sequencer_index, sequencer_map_mask);
            pc::out(pc::port::sequencer_data, static_cast<uint8_t>(1u << p));
            uint32_t from = static_cast<uint32_t>(r) * picture_row_bytes + static_cast<uint32_t>(p) * plane_row_bytes;
            pc::copy_far(pc::FarAddress{pc::video_segment, static_cast<uint16_t>(r * plane_row_bytes)},
                         advanced(picture, from), plane_row_bytes);
        }
    }
}

bool read_picture_size(HugeBuffer source, uint32_t end, uint16_t& width, uint16_t& height) {
    width = 0;
    height = 0;
    uint32_t header = 0;
    if (!find_chunk(source, 0, end, "BMHD", header)) return false;
    // The two fields must lie inside the buffer, whatever the search's end said.
    if (header > source.size || source.size - header < bmhd_height + 2) return false;
    width = big_endian_16(source, header + bmhd_width);
    height = big_endian_16(source, header + bmhd_height);
    return true;
}

void planar_to_chunky(pc::FarAddress source, pc::FarAddress destination, uint16_t rows) {
    uint8_t planes = plane_count >= 1 && plane_count <= most_planes ? plane_count : most_planes;
    uint32_t stride = static_cast<uint32_t>(chunky_plane_row_bytes) * plane_count;
    uint32_t row_reads = static_cast<uint32_t>(chunky_plane_row_bytes) * planes;
    for (uint32_t row = 0; row < rows; ++row) {
        uint32_t from = row * stride;
        uint32_t to = row * chunky_row_pixels;
        // Only whole rows whose bytes lie within 64 KiB of both starts are converted.
        if (from + row_reads > segment_reach || to + chunky_row_pixels > segment_reach) return;
        pc::copy_from_far(source_row, advanced(source, from), static_cast<uint16_t>(row_reads));
        for (uint16_t x = 0; x < chunky_row_pixels; ++x) {
            uint8_t value = 0;
            uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7u));
            for (uint8_t k = 0; k < planes; ++k) {
                if (source_row[k * chunky_plane_row_bytes + (x >> 3)] & bit)
                    value = static_cast<uint8_t>(value | (1u << k));
            }
            chunky_row[x] = value;
        }
        pc::copy_to_far(advanced(destination, to), chunky_row, chunky_row_pixels);
    }
}

}  // namespace intro
