// VGA attribute controller: port 3C0h takes an index and a data byte on alternate writes (the
// flip-flop), 3C1h reads the data of the current index, and any read of input status 1 (3DAh)
// sets the flip-flop to expect an index.
//
//   index byte: bits 0-4 register, bit 5 palette address source (0: the palette registers are
//       open to the processor and the screen is blanked; 1: normal display)
//   00h-0Fh palette registers (6 bits), written only while the palette address source is 0
//   10h mode control: bit 0 graphics, bit 5 pixel panning mode (no panning below the split),
//       bit 6 8-bit colour, bit 7 palette bits 5-4 from 14h
//   11h overscan colour    12h colour plane enable (bits 0-3)
//   13h horizontal pixel panning (bits 0-3)    14h colour select (bits 0-3)
#pragma once

#include <array>
#include <cstdint>

namespace vpc {

namespace attribute {
constexpr uint8_t palette_count = 16;
constexpr uint8_t mode_control = 0x10;
constexpr uint8_t overscan = 0x11;
constexpr uint8_t colour_plane_enable = 0x12;
constexpr uint8_t pixel_panning = 0x13;
constexpr uint8_t colour_select = 0x14;
constexpr uint8_t register_count = 0x15;

constexpr uint8_t index_register_bits = 0x1F;
constexpr uint8_t index_palette_source = 0x20;
constexpr uint8_t mode_graphics = 0x01;
constexpr uint8_t mode_panning_split = 0x20;
constexpr uint8_t mode_8_bit_colour = 0x40;
constexpr uint8_t mode_palette_54_select = 0x80;
}  // namespace attribute

class VgaAttribute {
public:
    void write(uint8_t value);
    uint8_t read_index() const { return index_; }
    uint8_t read_data() const { return get(index_ & attribute::index_register_bits); }
    void reset_flip_flop() { expects_index_ = true; }
    bool expects_index() const { return expects_index_; }

    uint8_t get(uint8_t index) const { return index < attribute::register_count ? registers_[index] : 0; }
    // Direct loads, for a copy that replays logged changes (no flip-flop, no palette lock).
    void load(uint8_t index, uint8_t value) {
        if (index < attribute::register_count) registers_[index] = value;
    }
    void load_index(uint8_t value) { index_ = value; }
    bool palette_source_display() const { return (index_ & attribute::index_palette_source) != 0; }

private:
    bool expects_index_ = true;
    uint8_t index_ = 0;
    std::array<uint8_t, attribute::register_count> registers_{};
};

}  // namespace vpc
