// VGA CRT controller, ports 3D4h (index) and 3D5h (data), registers 00h-18h.
//
//   00h horizontal total (characters - 5)     01h horizontal display end (characters - 1)
//   02h/03h horizontal blanking start/end      04h/05h horizontal retrace start/end
//   06h vertical total (lines - 2), low 8 bits
//   07h overflow: bit 0 vertical total bit 8, bit 1 display end bit 8, bit 2 retrace start bit 8,
//       bit 3 blanking start bit 8, bit 4 line compare bit 8, bit 5 vertical total bit 9,
//       bit 6 display end bit 9, bit 7 retrace start bit 9
//   08h preset row scan                        09h maximum scan line: bits 0-4 scan lines per row
//       - 1, bit 5 blanking start bit 9, bit 6 line compare bit 9, bit 7 double scan
//   0Ch/0Dh start address high/low             10h vertical retrace start, low 8 bits
//   11h vertical retrace end: bits 0-3 end line (low four bits), bit 7 protects 00h-07h
//   12h vertical display end (lines - 1)       13h offset: words per line
//   14h underline location: bit 6 double-word addressing
//   15h/16h vertical blanking start/end
//   17h mode control: bit 5 address wrap, bit 6 byte mode (else word mode)
//   18h line compare, low 8 bits
//
// While 11h bit 7 is set, writes to 00h-07h are ignored, except bit 4 of 07h (line compare
// bit 8), which the protection does not cover.
#pragma once

#include <array>
#include <cstdint>

namespace vpc {

namespace crtc {
constexpr uint8_t horizontal_total = 0x00;
constexpr uint8_t horizontal_display_end = 0x01;
constexpr uint8_t vertical_total = 0x06;
constexpr uint8_t overflow = 0x07;
constexpr uint8_t preset_row_scan = 0x08;
constexpr uint8_t maximum_scan_line = 0x09;
constexpr uint8_t start_address_high = 0x0C;
constexpr uint8_t start_address_low = 0x0D;
constexpr uint8_t vertical_retrace_start = 0x10;
constexpr uint8_t vertical_retrace_end = 0x11;
constexpr uint8_t vertical_display_end = 0x12;
constexpr uint8_t offset = 0x13;
constexpr uint8_t underline_location = 0x14;
constexpr uint8_t mode_control = 0x17;
constexpr uint8_t line_compare = 0x18;
constexpr uint8_t register_count = 0x19;

constexpr uint8_t retrace_end_protect = 0x80;
constexpr uint8_t overflow_line_compare_8 = 0x10;
constexpr uint8_t scan_line_compare_9 = 0x40;
constexpr uint8_t scan_double = 0x80;
constexpr uint8_t underline_double_word = 0x40;
constexpr uint8_t mode_address_wrap = 0x20;
constexpr uint8_t mode_byte = 0x40;
}  // namespace crtc

class VgaCrtc {
public:
    uint8_t read_index() const { return index_; }
    void write_index(uint8_t value) { index_ = value & 0x1F; }
    uint8_t read_data() const { return get(index_); }
    void write_data(uint8_t value);

    uint8_t get(uint8_t index) const { return index < crtc::register_count ? registers_[index] : 0xFF; }
    // Bypasses the write protection (the BIOS lifts it around a mode set).
    void set(uint8_t index, uint8_t value) {
        if (index < crtc::register_count) registers_[index] = value;
    }

    uint16_t start_address() const {
        return static_cast<uint16_t>((registers_[crtc::start_address_high] << 8) | registers_[crtc::start_address_low]);
    }
    uint16_t line_compare() const;
    uint16_t vertical_total_lines() const;
    uint16_t vertical_display_lines() const;
    uint16_t vertical_retrace_start_line() const;
    // Lines the retrace lasts: until the line counter's low four bits match 11h's.
    uint16_t vertical_retrace_lines() const;
    uint16_t horizontal_total_characters() const {
        return static_cast<uint16_t>(registers_[crtc::horizontal_total] + 5);
    }
    uint16_t horizontal_display_characters() const {
        return static_cast<uint16_t>(registers_[crtc::horizontal_display_end] + 1);
    }
    // Scan lines that show one row of memory.
    uint16_t scan_lines_per_row() const;
    bool double_word() const { return (registers_[crtc::underline_location] & crtc::underline_double_word) != 0; }
    bool byte_mode() const { return (registers_[crtc::mode_control] & crtc::mode_byte) != 0; }
    bool address_wrap_15() const { return (registers_[crtc::mode_control] & crtc::mode_address_wrap) != 0; }
    uint8_t offset() const { return registers_[crtc::offset]; }

private:
    uint8_t index_ = 0;
    std::array<uint8_t, crtc::register_count> registers_{};
};

}  // namespace vpc
