#include "system/keyboard/keyboard.h"

#include "platform/pc.h"

namespace intro {
namespace {

constexpr uint8_t scancode_release = 0x80;
constexpr uint8_t make_code_mask = 0x7F;
constexpr uint8_t numlock_make_code = 0x45;

}  // namespace

uint16_t saved_key_vector[2] = {0, 0};
uint8_t key_state[128] = {};
uint16_t key_count = 0;
uint8_t key_queue[key_queue_size] = {};

void handle_scancode(uint8_t scancode) {
    uint8_t make_code = static_cast<uint8_t>(scancode & make_code_mask);
    bool press = (scancode & scancode_release) == 0;
    // Every press is queued, repeats included: nothing looks at key_state first.
    if (press && queued_count() != key_queue_size) {
        queued_key(queued_count()) = make_code;
        ++queued_count();
    }
    // NumLock's release is never recorded, so once pressed (by NumLock or Pause) it reads held.
    if (scancode == (numlock_make_code | scancode_release)) return;
    key_state[make_code] = press ? key_down : key_up;
}

void key_interrupt() {
    // The entry already cleared the flag; this keeps the handler whole on any entry.
    pc::disable_interrupts();
    uint8_t scancode = pc::in(pc::port::keyboard_data);
    uint8_t control = pc::in(pc::port::system_control);
    pc::out(pc::port::system_control, static_cast<uint8_t>(control | pc::system_control_keyboard_ack));
    pc::out(pc::port::system_control, static_cast<uint8_t>(control & ~pc::system_control_keyboard_ack));
    handle_scancode(scancode);
    pc::out(pc::port::pic_command, pc::pic_end_of_interrupt);
}

void install_keyboard_handler() {
    pc::FarAddress entry = pc::interrupt_entry(key_interrupt);
    // No keyboard interrupt may enter through a half-written vector.
    pc::disable_interrupts();
    saved_key_vector[0] = pc::peek_word(0, pc::vector_offset_address(pc::keyboard_vector));
    saved_key_vector[1] = pc::peek_word(0, pc::vector_segment_address(pc::keyboard_vector));
    pc::poke_word(0, pc::vector_offset_address(pc::keyboard_vector), entry.offset);
    pc::poke_word(0, pc::vector_segment_address(pc::keyboard_vector), entry.segment);
    pc::enable_interrupts();
}

void restore_keyboard_handler() {
    pc::disable_interrupts();
    pc::poke_word(0, pc::vector_offset_address(pc::keyboard_vector), saved_key_vector[0]);
    pc::poke_word(0, pc::vector_segment_address(pc::keyboard_vector), saved_key_vector[1]);
    pc::enable_interrupts();
}

uint8_t get_key() {
    pc::disable_interrupts();
    if (queued_count() == 0) {
        pc::enable_interrupts();
        return 0;
    }
    uint8_t make_code = queued_key(0);
    --queued_count();
    // Always the whole queue, so that a removal costs the same whatever is pending.
    for (uint16_t i = 0; i + 1 < key_queue_size; ++i) queued_key(i) = queued_key(static_cast<uint16_t>(i + 1));
    pc::enable_interrupts();
    return make_code;
}

void clear_key_queue() {
    pc::disable_interrupts();
    queued_count() = 0;
    pc::enable_interrupts();
}

uint8_t wait_key() {
    clear_key_queue();
    for (;;) {
        uint8_t make_code = get_key();
        if (make_code != 0) return make_code;
    }
}

}  // namespace intro
