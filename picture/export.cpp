#include "picture/export.h"

#include "platform/virtual_pc/renderer.h"

#include <algorithm>
#include <array>

#include "picture/ilbm_writer.h"
#include "picture/png_writer.h"
#include "picture/text.h"
#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "system/display/display.h"
#include "system/display/fader.h"
#include "system/ilbm/ilbm.h"
#include "system/ilbm/picture.h"

namespace picture {
namespace {

// Fixed blocks below the video window, as DOS would hand them out: no other program runs.
constexpr uint16_t load_segment = 0x1000;
constexpr uint16_t picture_segment = load_segment + intro::picture_paragraphs;
constexpr uint16_t scratch_segment = picture_segment + intro::picture_paragraphs;
constexpr uint8_t dac_first = 0;
constexpr uint8_t dac_count = 16;
constexpr uint8_t black = 0;

struct Show {
    bool decoded = false;
    bool coloured = false;
};
Show show_result;

void show_loaded_picture() {
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    pc::bios_set_palette_registers(intro::palette_registers);
    intro::clear_video_memory();
    intro::reset_palettes(black);

    // show_picture reports nothing; the same reader, asked first, says whether it will succeed.
    intro::HugeBuffer source{intro::load_buffer, intro::picture_bytes};
    intro::HugeBuffer scratch{scratch_segment, intro::picture_bytes};
    uint32_t body_end = 0;
    uint8_t palette[intro::picture_palette_bytes] = {};
    show_result.decoded = intro::decode_ilbm(source, scratch, body_end);
    show_result.coloured = show_result.decoded && intro::read_cmap(source, palette, sizeof palette, body_end);

    intro::show_picture();
    // The end of the fade-in: the DAC holds the picture's colours.
    intro::set_dac(dac_first, dac_count, intro::picture_palette);
}

// Mode 12h: four planes of 80 bytes a row, the leftmost pixel in bit 7.
constexpr size_t plane_row = intro::picture_width / 8;

bool show(const std::vector<uint8_t>& file, vpc::Frame& frame, IndexedImage* shown, std::string& error) {
    if (file.size() > intro::picture_bytes) {
        error = "the player does not load it: it is " + with_commas(file.size()) + " bytes, " +
                with_commas(file.size() - intro::picture_bytes) + " more than its " +
                with_commas(intro::picture_bytes) + "-byte buffer";
        return false;
    }
    vpc::Machine machine;
    for (size_t i = 0; i < file.size(); ++i)
        machine.memory().write(vpc::linear_address(load_segment, 0) + static_cast<uint32_t>(i), file[i]);
    intro::load_buffer = load_segment;
    intro::picture_buffer = picture_segment;
    show_result = {};
    for (uint8_t& c : intro::picture_palette) c = 0;  // as the player starts: every colour black
    machine.run(show_loaded_picture);
    if (!show_result.decoded) {
        error = "the player's reader cannot decode it";
        return false;
    }
    if (!show_result.coloured) {
        error = "the player's reader finds no colour map before the body";
        return false;
    }
    const vpc::Vga& vga = machine.vga();
    vpc::render(vga, frame);
    if (!shown) return true;
    std::vector<uint8_t> numbers(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
    for (size_t y = 0; y < static_cast<size_t>(frame.height); ++y)
        for (size_t x = 0; x < static_cast<size_t>(frame.width); ++x) {
            const size_t at = y * plane_row + x / 8;
            const int bit = 7 - static_cast<int>(x % 8);
            uint8_t v = 0;
            for (int p = 0; p < plane_count; ++p) v = static_cast<uint8_t>(v | ((vga.plane(p)[at] >> bit) & 1) << p);
            numbers[y * static_cast<size_t>(frame.width) + x] = v;
        }
    // A number no pixel has: its colour through the palette register and the DAC.
    std::array<Rgb, palette_colours> palette{};
    for (uint8_t n = 0; n < palette_colours; ++n) {
        const uint8_t* entry = vga.dac() + size_t{static_cast<uint8_t>(vga.attribute_register(n) & 0x3F)} * 3;
        const uint32_t c = vpc::widen_colour(entry[0], entry[1], entry[2]);
        palette[n] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    }
    if (!indexed_from_frame(frame, numbers, palette, *shown)) {
        error = "the screen shows one colour number in two colours";
        return false;
    }
    return true;
}

}  // namespace

bool show_as_player(const std::vector<uint8_t>& file, vpc::Frame& frame, std::string& error) {
    return show(file, frame, nullptr, error);
}

bool show_as_player(const std::vector<uint8_t>& file, IndexedImage& shown, std::string& error) {
    vpc::Frame frame;
    return show(file, frame, &shown, error);
}

}  // namespace picture
