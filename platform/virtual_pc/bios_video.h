// BIOS video services (INT 10h): set video mode (12h, 13h, 03h) with their standard register
// values, and set all palette registers (AX = 1002h).
//
// (Stub: built by the display unit's owner.)
#pragma once

#include <cstdint>

#include "platform/virtual_pc/vga.h"

namespace vpc {

class BiosVideo {
public:
    explicit BiosVideo(Vga& vga) : vga_(vga) {}
    void set_video_mode(uint8_t mode);
    // 17 bytes: palette registers 0-15, then the overscan register.
    void set_palette_registers(const uint8_t* registers);

private:
    Vga& vga_;
};

}  // namespace vpc
