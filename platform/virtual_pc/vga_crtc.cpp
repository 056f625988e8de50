#include "platform/virtual_pc/vga_crtc.h"

namespace vpc {
namespace {

uint16_t bit(uint8_t value, uint8_t mask, unsigned to) {
    return static_cast<uint16_t>((value & mask) != 0 ? 1u << to : 0u);
}

}  // namespace

void VgaCrtc::write_data(uint8_t value) {
    if (index_ >= crtc::register_count) return;
    bool protect = (registers_[crtc::vertical_retrace_end] & crtc::retrace_end_protect) != 0;
    if (protect && index_ <= crtc::overflow) {
        if (index_ == crtc::overflow) {
            registers_[crtc::overflow] =
                static_cast<uint8_t>((registers_[crtc::overflow] & ~crtc::overflow_line_compare_8) |
                                     (value & crtc::overflow_line_compare_8));
        }
        return;
    }
    registers_[index_] = value;
}

uint16_t VgaCrtc::line_compare() const {
    return static_cast<uint16_t>(registers_[crtc::line_compare] | bit(registers_[crtc::overflow], 0x10, 8) |
                                 bit(registers_[crtc::maximum_scan_line], 0x40, 9));
}

uint16_t VgaCrtc::vertical_total_lines() const {
    uint8_t o = registers_[crtc::overflow];
    return static_cast<uint16_t>((registers_[crtc::vertical_total] | bit(o, 0x01, 8) | bit(o, 0x20, 9)) + 2);
}

uint16_t VgaCrtc::vertical_display_lines() const {
    uint8_t o = registers_[crtc::overflow];
    return static_cast<uint16_t>((registers_[crtc::vertical_display_end] | bit(o, 0x02, 8) | bit(o, 0x40, 9)) + 1);
}

uint16_t VgaCrtc::vertical_retrace_start_line() const {
    uint8_t o = registers_[crtc::overflow];
    return static_cast<uint16_t>(registers_[crtc::vertical_retrace_start] | bit(o, 0x04, 8) | bit(o, 0x80, 9));
}

uint16_t VgaCrtc::vertical_retrace_lines() const {
    unsigned lines = (registers_[crtc::vertical_retrace_end] - vertical_retrace_start_line()) & 0x0Fu;
    return static_cast<uint16_t>(lines == 0 ? 16 : lines);
}

uint16_t VgaCrtc::scan_lines_per_row() const {
    uint8_t m = registers_[crtc::maximum_scan_line];
    unsigned lines = (m & 0x1Fu) + 1;
    if ((m & crtc::scan_double) != 0) lines *= 2;
    return static_cast<uint16_t>(lines);
}

}  // namespace vpc
