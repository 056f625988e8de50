#include "platform/virtual_pc/bios_video.h"

#include <array>

#include "platform/pc.h"

namespace vpc {
namespace {

struct ModeRegisters {
    uint8_t mode;
    uint8_t misc_output;
    std::array<uint8_t, sequencer::register_count> sequencer;
    std::array<uint8_t, crtc::register_count> crtc;
    std::array<uint8_t, attribute::register_count> attribute;
    std::array<uint8_t, graphics::register_count> graphics;
    bool text;
    bool colours_256;
};

// The standard VGA parameter table entries of the three modes.
constexpr ModeRegisters mode_table[] = {
    {0x03,
     0x67,
     {0x03, 0x00, 0x03, 0x00, 0x02},
     {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
     true,
     false},
    {0x12,
     0xE3,
     {0x03, 0x01, 0x0F, 0x00, 0x06},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
     false,
     false},
    {0x13,
     0x63,
     {0x03, 0x01, 0x0F, 0x00, 0x0E},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
      0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
     false,
     true},
};

constexpr uint8_t primary = 0x2A;
constexpr uint8_t secondary = 0x15;

// The EGA's 64 colours: bits 0-2 blue, green, red at two thirds, bits 3-5 the same at one third.
std::array<uint8_t, dac_bytes> ega_colours() {
    std::array<uint8_t, dac_bytes> c{};
    for (unsigned i = 0; i < 64; ++i) {
        auto level = [i](unsigned strong, unsigned weak) {
            return static_cast<uint8_t>(((i >> strong) & 1 ? primary : 0) + ((i >> weak) & 1 ? secondary : 0));
        };
        c[i * 3] = level(2, 5);
        c[i * 3 + 1] = level(1, 4);
        c[i * 3 + 2] = level(0, 3);
    }
    return c;
}

// The default 256 colours: the 16 CGA colours, 16 greys, then 9 rings of 24 hues (three
// intensities, three saturations each), and 8 black entries.
std::array<uint8_t, dac_bytes> default_256_colours() {
    std::array<uint8_t, dac_bytes> c{};
    static constexpr uint8_t cga_to_ega[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    std::array<uint8_t, dac_bytes> ega = ega_colours();
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned k = 0; k < 3; ++k) c[i * 3 + k] = ega[cga_to_ega[i] * 3u + k];
    }
    static constexpr uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                          0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    for (unsigned i = 0; i < 16; ++i) c[(16 + i) * 3] = c[(16 + i) * 3 + 1] = c[(16 + i) * 3 + 2] = greys[i];
    static constexpr uint8_t rings[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
        {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
    };
    // Levels of red, green and blue around the hue circle, from blue through magenta, red,
    // yellow, green and cyan back towards blue.
    static constexpr uint8_t hues[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
    };
    unsigned entry = 32;
    for (const auto& ring : rings) {
        for (const auto& hue : hues) {
            for (unsigned k = 0; k < 3; ++k) c[entry * 3 + k] = ring[hue[k]];
            ++entry;
        }
    }
    return c;
}

constexpr uint8_t text_blank_character = 0x20;
constexpr uint8_t text_blank_attribute = 0x07;
constexpr uint32_t text_window_bytes = 0x8000;

}  // namespace

BiosVideo::BiosVideo(Vga& vga) : vga_(vga) { set_video_mode(0x03); }

void BiosVideo::set_video_mode(uint8_t mode) {
    uint8_t number = mode & static_cast<uint8_t>(~keep_memory);
    const ModeRegisters* m = nullptr;
    for (const ModeRegisters& candidate : mode_table) {
        if (candidate.mode == number) m = &candidate;
    }
    if (m == nullptr) return;

    vga_.load_misc_output(m->misc_output);
    for (uint8_t i = 0; i < sequencer::register_count; ++i) vga_.load_sequencer(i, m->sequencer[i]);
    for (uint8_t i = 0; i < crtc::register_count; ++i) vga_.load_crtc(i, m->crtc[i]);
    for (uint8_t i = 0; i < graphics::register_count; ++i) vga_.load_graphics(i, m->graphics[i]);
    vga_.read_port(pc::port::input_status_1);
    for (uint8_t i = 0; i < attribute::register_count; ++i) {
        vga_.write_port(pc::port::attribute_write, i);
        vga_.write_port(pc::port::attribute_write, m->attribute[i]);
    }
    vga_.write_port(pc::port::attribute_write, attribute::index_palette_source);
    vga_.read_port(pc::port::input_status_1);

    VgaDac& dac = vga_.dac_unit();
    dac.set_pel_mask(0xFF);
    std::array<uint8_t, dac_bytes> colours = m->colours_256 ? default_256_colours() : ega_colours();
    dac.load(0, colours.data(), dac_entries);

    if ((mode & keep_memory) == 0) {
        uint32_t bytes[plane_count] = {};
        uint8_t fill[plane_count] = {};
        for (int p = 0; p < plane_count; ++p) {
            if (m->text) fill[p] = p == 0 ? text_blank_character : p == 1 ? text_blank_attribute : 0;
            bytes[p] = m->text && p < 2 ? text_window_bytes : (m->text ? 0 : plane_bytes);
        }
        vga_.clear_planes(bytes, fill);
    }
    mode_ = number;
}

void BiosVideo::set_palette_registers(const uint8_t* registers) {
    vga_.read_port(pc::port::input_status_1);
    for (uint8_t i = 0; i < attribute::palette_count; ++i) {
        vga_.write_port(pc::port::attribute_write, i);
        vga_.write_port(pc::port::attribute_write, registers[i]);
    }
    vga_.write_port(pc::port::attribute_write, attribute::overscan);
    vga_.write_port(pc::port::attribute_write, registers[attribute::palette_count]);
    vga_.write_port(pc::port::attribute_write, attribute::index_palette_source);
    vga_.read_port(pc::port::input_status_1);
}

}  // namespace vpc
