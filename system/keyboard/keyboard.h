// Keyboard handler and key queue: the keyboard interrupt keeps a state table of held keys and a
// first-in first-out queue of make codes.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

namespace intro {

constexpr uint16_t key_queue_size = 128;
constexpr uint8_t key_down = 0xFF;
constexpr uint8_t key_up = 0x00;

extern uint16_t saved_key_vector[2];  // offset, then segment
extern uint8_t key_state[128];
extern uint16_t key_count;
extern uint8_t key_queue[key_queue_size];

// The system code reaches key_count and key_queue through these alone, so that a machine that
// watches the interrupt flag sees it at every access (pc::shared_state_access); on the real
// machine they are the plain variables.
inline uint16_t& queued_count() {
    pc::shared_state_access(&key_count);
    return key_count;
}
inline uint8_t& queued_key(uint16_t entry) {
    pc::shared_state_access(&key_queue[entry]);
    return key_queue[entry];
}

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
