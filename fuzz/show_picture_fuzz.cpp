// show_picture over any contents of load_buffer: the input is the loaded file (at most 153,600
// bytes; the rest of the buffer is 0, as after a short file in a fresh block).
//
// load_buffer lies at 1000h:0000h and picture_buffer at 4000h:0000h, 153,600 bytes each, with
// nothing reachable around them; picture_palette is the system's own 48-byte array. Afterwards
// the map mask must enable plane 3 alone, every colour must be a 6-bit value, and sampled lines
// of the four planes must hold what picture_buffer holds.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/pc.h"
#include "system/ilbm/picture.h"

namespace {

constexpr uint16_t load_segment = 0x1000;
constexpr uint16_t picture_segment = 0x4000;
constexpr uint8_t sequencer_map_mask = 0x02;
constexpr uint8_t graphics_read_map_select = 0x04;
constexpr uint16_t plane_row_bytes = 80;
constexpr uint16_t picture_row_bytes = 320;
constexpr uint16_t picture_rows = intro::picture_height;

uint8_t previous_picture(uint32_t i) { return static_cast<uint8_t>(i * 7u + (i >> 9)); }

void check_line(uint16_t row) {
    const uint8_t* picture = fuzz::memory_at(fuzz::linear(picture_segment));
    for (uint8_t plane = 0; plane < 4; ++plane) {
        pc::out(pc::port::graphics_index, graphics_read_map_select);
        pc::out(pc::port::graphics_data, plane);
        for (uint16_t x = 0; x < plane_row_bytes; ++x) {
            uint8_t on_screen = pc::peek(pc::video_segment, static_cast<uint16_t>(row * plane_row_bytes + x));
            uint8_t in_buffer = picture[static_cast<uint32_t>(row) * picture_row_bytes + plane * plane_row_bytes + x];
            fuzz::expect(on_screen == in_buffer, "show_picture: a plane line differs from picture_buffer");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool in_mode_12h = [] {
        fuzz::machine();
        pc::bios_set_video_mode(0x12);
        return true;
    }();
    (void)in_mode_12h;

    const uint32_t load_at = fuzz::linear(load_segment);
    const uint32_t picture_at = fuzz::linear(picture_segment);
    fuzz::fence_memory({{load_at, load_at + intro::picture_bytes}, {picture_at, picture_at + intro::picture_bytes}});
    size_t file_size = size < intro::picture_bytes ? size : intro::picture_bytes;
    fuzz::fill_memory(load_at, data, file_size);
    fuzz::set_memory(load_at + static_cast<uint32_t>(file_size), 0, intro::picture_bytes - file_size);
    static const std::vector<uint8_t> previous = [] {
        std::vector<uint8_t> v(intro::picture_bytes);
        for (uint32_t i = 0; i < v.size(); ++i) v[i] = previous_picture(i);
        return v;
    }();
    fuzz::fill_memory(picture_at, previous.data(), previous.size());
    for (uint8_t i = 0; i < intro::picture_palette_bytes; ++i) intro::picture_palette[i] = i;

    intro::load_buffer = load_segment;
    intro::picture_buffer = picture_segment;
    intro::show_picture();

    pc::out(pc::port::sequencer_index, sequencer_map_mask);
    fuzz::expect((pc::in(pc::port::sequencer_data)&0x0F) == 0x08, "show_picture: map mask is not 08h");
    for (uint8_t c : intro::picture_palette) fuzz::expect(c <= 63, "show_picture: a colour component above 63");
    check_line(0);
    check_line(static_cast<uint16_t>(size % picture_rows));
    check_line(picture_rows - 1);
    fuzz::check_fence();
    return 0;
}
