// Keyboard handler and key queue: the keyboard interrupt keeps a state table of held keys and a
// first-in first-out queue of make codes.
#pragma once

#include <stdint.h>

namespace intro {

constexpr uint16_t key_queue_size = 128;
constexpr uint8_t key_down = 0xFF;
constexpr uint8_t key_up = 0x00;

extern uint16_t saved_key_vector[2];  // offset, then segment
extern uint8_t key_state[128];
extern uint16_t key_count;
extern uint8_t key_queue[key_queue_size];

// Steps on one Scancode byte: queue a press, record the state. Shared by every machine's entry.
void handle_scancode(uint8_t scancode);

// The keyboard interrupt: read port 60h, acknowledge on 61h, handle the byte, end of interrupt.
// Entered through pc::interrupt_entry, which saves registers and returns with iret.
void key_interrupt();

void install_keyboard_handler();
void restore_keyboard_handler();
uint8_t get_key();
uint8_t wait_key();
void clear_key_queue();

}  // namespace intro
