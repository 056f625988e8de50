// KEYS.COM: the keyboard handler on a real DOS machine (DOSBox), for tests/dosbox/keys_test.cpp.
//
// Run as "KEYS t", t one letter or digit naming the run. It installs the system's keyboard
// handler, writes READYt.TXT, and lets the host type until F12 has been pressed and released.
// Then it writes KEYSt.TXT: key_count, key_queue (all 128 entries) and key_state (all 128), in
// hexadecimal, and the raw bytes that reached the handler, restores the vector and exits.
//
// The raw bytes come from a hook in front of the system's entry: it reads port 60h and goes on
// to the entry, which reads the same byte again (the keyboard loads its next byte only a while
// after a read of port 60h, far longer than the few instructions in between). The system code is
// as INTRO.COM has it.
#include <stddef.h>
#include <stdint.h>

#include "platform/pc.h"
#include "system/display/display.h"
#include "system/keyboard/keyboard.h"
#include "tests/dosbox/dos_report.h"

extern "C" {
constexpr uint16_t keys_raw_size = 1024;
uint8_t keys_raw[keys_raw_size];
uint16_t keys_raw_count = 0;
uint16_t keys_next_vector[2] = {0, 0};  // the system's entry: offset, then segment
void keys_hook();
}
asm(R"(
    .section .text.keys_hook, "ax", @progbits
    .globl keys_hook
keys_hook:
    pushw %ax
    pushw %bx
    inb $0x60, %al
    movw %cs:keys_raw_count, %bx
    cmpw $1024, %bx
    jae 1f
    movb %al, %cs:keys_raw(%bx)
    incw %cs:keys_raw_count
1:  popw %bx
    popw %ax
    ljmpw *%cs:keys_next_vector
    .text
)");

namespace {

constexpr uint8_t make_f12 = 0x58;

dos_report::Report<4096> report;

void fact(const char* name, uint32_t value) { report.fact(name, value); }
void fact_bytes(const char* name, const uint8_t* bytes, uint16_t count) { report.fact_bytes(name, bytes, count); }

using dos_report::near_offset;
using dos_report::write_file;

// The first letter or digit of the command tail, '0' without one.
char run_tag() {
    constexpr uint16_t tail_length = 0x80, tail = 0x81;
    uint8_t length = pc::peek(pc::program_segment(), tail_length);
    for (uint8_t i = 0; i < length; ++i) {
        char c = static_cast<char>(pc::peek(pc::program_segment(), static_cast<uint16_t>(tail + i)));
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
    }
    return '0';
}

void set_vector(uint16_t offset, uint16_t segment) {
    pc::disable_interrupts();
    pc::poke_word(0, pc::vector_offset_address(pc::keyboard_vector), offset);
    pc::poke_word(0, pc::vector_segment_address(pc::keyboard_vector), segment);
    pc::enable_interrupts();
}

void wait_for_state(uint8_t make_code, uint8_t awaited) {
    // key_state is written by the interrupt; the retrace wait is a call the compiler cannot see
    // through, so the entry is read afresh each frame.
    while (intro::key_state[make_code] != awaited) {
        intro::wait_retrace_start();
        intro::wait_retrace_end();
    }
}

}  // namespace

namespace intro {

[[noreturn]] void main() {
    char ready_name[] = "READY0.TXT";
    char keys_name[] = "KEYS0.TXT";
    ready_name[5] = keys_name[4] = run_tag();

    install_keyboard_handler();
    pc::disable_interrupts();
    keys_next_vector[0] = pc::peek_word(0, pc::vector_offset_address(pc::keyboard_vector));
    keys_next_vector[1] = pc::peek_word(0, pc::vector_segment_address(pc::keyboard_vector));
    pc::enable_interrupts();
    set_vector(near_offset(reinterpret_cast<const void*>(&keys_hook)), pc::program_segment());

    static const char ready[] = "ready\r\n";
    write_file(ready_name, ready, sizeof ready - 1);

    wait_for_state(make_f12, key_down);
    wait_for_state(make_f12, key_up);

    static uint8_t queue[key_queue_size];
    static uint8_t state[128];
    static uint8_t raw[keys_raw_size];
    pc::disable_interrupts();
    uint16_t count = key_count;
    for (uint16_t i = 0; i < key_queue_size; ++i) queue[i] = key_queue[i];
    for (uint16_t i = 0; i < 128; ++i) state[i] = key_state[i];
    uint16_t raw_count = keys_raw_count;
    for (uint16_t i = 0; i < raw_count; ++i) raw[i] = keys_raw[i];
    pc::enable_interrupts();

    set_vector(keys_next_vector[0], keys_next_vector[1]);
    restore_keyboard_handler();

    fact("count", count);
    fact_bytes("queue", queue, key_queue_size);
    fact_bytes("state", state, 128);
    fact("raw_count", raw_count);
    fact_bytes("raw", raw, raw_count);
    report.put_text("end=1\r\n");
    report.write(keys_name);
    pc::dos_terminate(0);
}

}  // namespace intro
