// The only door from the system code to the machine.
//
// Every service the intro uses of the PC is declared here, one to one with the hardware and the
// DOS and BIOS services it stands for. Two machines implement it: platform/msdos (the real PC,
// in/out, cli/sti, INT 21h, INT 10h) and platform/virtual_pc (a software PC for Linux).
//
// Rules for this header: fixed-width types only, no host type, no allocation, nothing that a
// 16-bit freestanding compiler cannot take.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pc {

// ---------------------------------------------------------------------------------------------
// Real-mode addresses

// A far address: segment and offset. The linear address is segment * 16 + offset.
struct FarAddress {
    uint16_t segment = 0;
    uint16_t offset = 0;
};

constexpr uint16_t paragraph_bytes = 16;

// A byte position within a block larger than 64 KiB, as a far address: the offset wraps within
// 64 KiB and the segment advances by 1000h paragraphs each time it does.
inline FarAddress huge_address(uint16_t segment, uint32_t position) {
    return FarAddress{static_cast<uint16_t>(segment + static_cast<uint16_t>(position >> 16) * 0x1000u),
                      static_cast<uint16_t>(position & 0xFFFFu)};
}

// ---------------------------------------------------------------------------------------------
// I/O ports

uint8_t in(uint16_t port);
void out(uint16_t port, uint8_t value);

// Reads `port` until (value & mask) == awaited; returns after a single read when that already
// holds. The real machine spins; the software PC sleeps until the state holds.
void wait_port(uint16_t port, uint8_t mask, uint8_t awaited);

// ---------------------------------------------------------------------------------------------
// The processor's interrupt flag (cli / sti)

void disable_interrupts();
void enable_interrupts();

// Said by the system code just before each read or write of state that it shares with an
// interrupt handler (the key queue) or keeps under the interrupt flag by rule (the fader's
// slots); `state` is the object touched. The processor has nothing to do here, so on the real
// machine this is an empty inline function and costs no byte; the software PC records the
// interrupt flag at each one, for tests. The DOS build defines PC_SHARED_STATE_UNOBSERVED.
#if defined(PC_SHARED_STATE_UNOBSERVED)
inline void shared_state_access(const volatile void*) {}
#else
void shared_state_access(const volatile void* state);
#endif

// ---------------------------------------------------------------------------------------------
// Real-mode memory. Writes to the A000h window go through the VGA's write logic, reads through
// its read logic, as on the real adapter.

uint8_t peek(uint16_t segment, uint16_t offset);
void poke(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t peek_word(uint16_t segment, uint16_t offset);  // little-endian
void poke_word(uint16_t segment, uint16_t offset, uint16_t value);

// Block copies of `count` bytes in ascending order, within one segment each (the offset wraps).
void copy_far(FarAddress destination, FarAddress source, uint16_t count);
void copy_to_far(FarAddress destination, const void* source, uint16_t count);
void copy_from_far(void* destination, FarAddress source, uint16_t count);
// Writes `words` 16-bit words of `value` from `destination` upwards (rep stosw).
void fill_far_words(FarAddress destination, uint16_t value, uint16_t words);

// ---------------------------------------------------------------------------------------------
// The program's own memory block

// Segment of the program segment prefix, where the program's DOS block begins.
uint16_t program_segment();
// The top of the program's stack as the start-up routine set it (SS:SP).
FarAddress stack_top();

// ---------------------------------------------------------------------------------------------
// DOS services (INT 21h). Each returns true when DOS reports success (carry clear).

constexpr uint8_t dos_access_read = 0x00;            // read only, compatibility sharing mode
constexpr uint8_t dos_access_write_deny_all = 0x11;  // write only, deny read and write
constexpr uint16_t dos_attributes_normal = 0x0000;

// 4Ah: resize the block at `segment` to `paragraphs`.
bool dos_resize_block(uint16_t segment, uint16_t paragraphs);
// 48h: allocate `paragraphs`. On success `segment` is the new block; on refusal
// `largest_free` is the size of the largest free block.
bool dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free);
// 49h: free the block at `segment`.
bool dos_free(uint16_t segment);
// 3Dh: open an existing file; `name` is zero-terminated.
bool dos_open(const char* name, uint8_t access, uint16_t& handle);
// 3Fh: read up to `count` bytes to `destination`; `bytes_read` is 0 at the end of the file.
bool dos_read(uint16_t handle, FarAddress destination, uint16_t count, uint16_t& bytes_read);
// 3Eh: close a handle.
bool dos_close(uint16_t handle);
// 3Ch: create (or truncate) a file.
bool dos_create(const char* name, uint16_t attributes, uint16_t& handle);
// 40h: write `count` bytes from `source`; a count of 0 sets the length to the position.
bool dos_write(uint16_t handle, FarAddress source, uint16_t count, uint16_t& bytes_written);
// 09h: write the text up to (not including) '$' to standard output.
void dos_print(const char* text);
// 4Ch: end the process with `status`.
[[noreturn]] void dos_terminate(uint8_t status);

// ---------------------------------------------------------------------------------------------
// BIOS video services (INT 10h)

// AH = 00h: set video mode; bit 7 of `mode` set keeps video memory.
void bios_set_video_mode(uint8_t mode);
// AX = 1002h: palette registers 0 to 15 and the overscan register from 17 bytes.
void bios_set_palette_registers(const uint8_t* registers);

constexpr uint8_t bios_palette_register_bytes = 17;

// ---------------------------------------------------------------------------------------------
// Interrupt handlers

using InterruptHandler = void (*)();

// The far address to store in the vector table so that the processor, on the interrupt, enters
// `handler` with interrupts disabled and the registers saved, and returns with iret. The real
// machine supports the keyboard handler; the software PC any number.
FarAddress interrupt_entry(InterruptHandler handler);

// ---------------------------------------------------------------------------------------------
// Hardware names used by the system code and by the machines alike

namespace port {
constexpr uint16_t pic_command = 0x20;       // 8259 command (end of interrupt)
constexpr uint16_t pic_data = 0x21;          // 8259 interrupt mask
constexpr uint16_t keyboard_data = 0x60;     // keyboard controller output buffer
constexpr uint16_t system_control = 0x61;    // system control port B
constexpr uint16_t keyboard_status = 0x64;   // keyboard controller status
constexpr uint16_t attribute_write = 0x3C0;  // attribute controller index / data
constexpr uint16_t attribute_read = 0x3C1;   // attribute controller data read
constexpr uint16_t sequencer_index = 0x3C4;
constexpr uint16_t sequencer_data = 0x3C5;
constexpr uint16_t dac_pel_mask = 0x3C6;
constexpr uint16_t dac_read_index = 0x3C7;  // write: read index; read: DAC state
constexpr uint16_t dac_write_index = 0x3C8;
constexpr uint16_t dac_data = 0x3C9;
constexpr uint16_t misc_output_read = 0x3CC;
constexpr uint16_t misc_output_write = 0x3C2;
constexpr uint16_t graphics_index = 0x3CE;
constexpr uint16_t graphics_data = 0x3CF;
constexpr uint16_t crtc_index = 0x3D4;
constexpr uint16_t crtc_data = 0x3D5;
constexpr uint16_t input_status_1 = 0x3DA;
}  // namespace port

constexpr uint8_t pic_end_of_interrupt = 0x20;  // non-specific EOI
constexpr uint8_t system_control_keyboard_ack = 0x80;

constexpr uint8_t status_display_disabled = 0x01;  // input status 1, bit 0
constexpr uint8_t status_vertical_retrace = 0x08;  // input status 1, bit 3

constexpr uint16_t video_segment = 0xA000;

constexpr uint8_t keyboard_vector = 0x09;
// Where vector n lies in the real-mode vector table at segment 0: offset at 4n, segment at 4n + 2.
constexpr uint16_t vector_offset_address(uint8_t vector) { return static_cast<uint16_t>(vector * 4u); }
constexpr uint16_t vector_segment_address(uint8_t vector) { return static_cast<uint16_t>(vector * 4u + 2u); }

}  // namespace pc
