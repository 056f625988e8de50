// Display adapter operations: small operations on fixed VGA registers, the A000h window and the
// BIOS video services, for mode 12h and the unchained 256-colour set-up built on mode 13h.
#pragma once

#include <stdint.h>

namespace intro {

constexpr uint8_t video_mode_640x480x16 = 0x12;
constexpr uint8_t video_mode_320x200x256 = 0x13;
constexpr uint8_t video_mode_text = 0x03;

// Attribute palette registers 0-15 hold 0-15, then the overscan colour 0.
extern const uint8_t palette_registers[17];

void enable_display();
void set_start_address(uint16_t address);
void set_write_mode(uint8_t mode);
void set_pixel_panning(uint8_t shift);
void set_unchained_mode();
void set_split_line(uint16_t line);
void protect_split_from_panning();
void clear_video_memory();
void wait_retrace_start();
void wait_retrace_end();
void wait_display_off();
void wait_display_on();
void set_text_mode();
// count entries (0 means 256) from `first`, the index wrapping from 255 to 0.
void set_dac(uint8_t first, uint8_t count, const uint8_t* colours);

}  // namespace intro
