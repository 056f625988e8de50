// BIOS video services (INT 10h), as a VGA BIOS does them:
//
//   AH = 00h set video mode: modes 03h (80 x 25 text), 12h (640 x 480, 16 colours, four planes)
//            and 13h (320 x 200, 256 colours, chain 4), each with the standard register values;
//            the DAC gets the mode's standard colours (the 64 EGA colours for 03h and 12h, the
//            rest black; the default 256 colours for 13h) and the pel mask FFh. Video memory is
//            cleared unless bit 7 of the mode is set. Other modes are ignored.
//   AX = 1002h set all palette registers: 16 palette registers and the overscan register
//
// Both leave the attribute flip-flop expecting an index and the display on (palette address
// source set). The power-on self test sets mode 03h.
#pragma once

#include <cstdint>

#include "platform/virtual_pc/vga.h"

namespace vpc {

class BiosVideo {
public:
    explicit BiosVideo(Vga& vga);
    void set_video_mode(uint8_t mode);
    // 17 bytes: palette registers 0-15, then the overscan register.
    void set_palette_registers(const uint8_t* registers);

    // The mode of the last successful mode set, without bit 7.
    uint8_t current_mode() const { return mode_; }

    static constexpr uint8_t keep_memory = 0x80;

private:
    Vga& vga_;
    uint8_t mode_ = 0;
};

}  // namespace vpc
