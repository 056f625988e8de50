// Key translation, line input, the direction mask and the latched Left Shift + Escape test,
// all on the key state table and key queue of the keyboard handler.
#pragma once

#include <stdint.h>

namespace intro {

extern const uint8_t key_chars[58];
extern uint8_t line_length;
extern uint8_t quit_latch;

constexpr uint8_t line_none = 0x00;
constexpr uint8_t line_enter = 0x01;
constexpr uint8_t line_escape = 0xFF;

uint8_t scancode_to_char(uint8_t make_code);
void reset_line_input();
uint8_t read_line_input(uint8_t greatest_length, uint8_t* buffer);
uint8_t read_direction();
bool quit_combo_pressed();

}  // namespace intro
