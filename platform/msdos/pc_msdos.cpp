// platform/pc.h on the real machine: in/out, cli/sti, far memory through a segment register,
// INT 21h and INT 10h.
//
// The compiler's code assumes DS = ES = SS (a flat model in one segment), so every call that
// points DS or ES elsewhere puts it back before it returns, and none of them touches SS. FS is
// the compiler's to ignore, so single peeks and pokes use it freely; the interrupt entry saves
// it. Offsets are passed in 32-bit registers with their upper half clear, as the compiler's
// 32-bit addressing needs; block operations use SI, DI and CX, so their offsets wrap within the
// segment as on the 8086.
#include "platform/pc.h"

#include <stdint.h>

#include "platform/msdos/msdos.h"

namespace pc {
namespace {

constexpr uint8_t dos_interrupt_resize = 0x4A;
constexpr uint8_t dos_interrupt_allocate = 0x48;
constexpr uint8_t dos_interrupt_free = 0x49;
constexpr uint8_t dos_interrupt_open = 0x3D;
constexpr uint8_t dos_interrupt_read = 0x3F;
constexpr uint8_t dos_interrupt_close = 0x3E;
constexpr uint8_t dos_interrupt_create = 0x3C;
constexpr uint8_t dos_interrupt_write = 0x40;
constexpr uint8_t dos_interrupt_print = 0x09;
constexpr uint8_t dos_interrupt_terminate = 0x4C;

constexpr uint16_t bios_set_all_palette_registers = 0x1002;

// AH = function, AL = `low`.
constexpr uint16_t function(uint8_t number, uint8_t low = 0) { return static_cast<uint16_t>((number << 8) | low); }

// A near pointer as the 16-bit offset that DOS and the BIOS take in DX.
uint16_t near_offset(const void* pointer) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// I/O ports

uint8_t in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void out(uint16_t port, uint8_t value) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory"); }

void wait_port(uint16_t port, uint8_t mask, uint8_t awaited) {
    while ((in(port)&mask) != awaited) {
    }
}

// ---------------------------------------------------------------------------------------------
// The interrupt flag

void disable_interrupts() { asm volatile("cli" : : : "memory"); }
void enable_interrupts() { asm volatile("sti" : : : "memory"); }

// ---------------------------------------------------------------------------------------------
// Far memory

uint8_t peek(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile(
        "movw %w1, %%fs\n\t"
        "movb %%fs:(%2), %0"
        : "=q"(value)
        : "r"(segment), "r"(static_cast<uint32_t>(offset))
        : "memory");
    return value;
}

void poke(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile(
        "movw %w0, %%fs\n\t"
        "movb %b1, %%fs:(%2)"
        :
        : "r"(segment), "q"(value), "r"(static_cast<uint32_t>(offset))
        : "memory");
}

// A word at FFFFh would run past the segment's limit, which a 386 faults on; its two bytes are
// taken one by one there, the second from offset 0, as the 8086 wraps.
uint16_t peek_word(uint16_t segment, uint16_t offset) {
    if (offset == 0xFFFFu) return static_cast<uint16_t>(peek(segment, offset) | (peek(segment, 0) << 8));
    uint16_t value;
    asm volatile(
        "movw %w1, %%fs\n\t"
        "movw %%fs:(%2), %w0"
        : "=r"(value)
        : "r"(segment), "r"(static_cast<uint32_t>(offset))
        : "memory");
    return value;
}

void poke_word(uint16_t segment, uint16_t offset, uint16_t value) {
    if (offset == 0xFFFFu) {
        poke(segment, offset, static_cast<uint8_t>(value));
        poke(segment, 0, static_cast<uint8_t>(value >> 8));
        return;
    }
    asm volatile(
        "movw %w0, %%fs\n\t"
        "movw %w1, %%fs:(%2)"
        :
        : "r"(segment), "r"(value), "r"(static_cast<uint32_t>(offset))
        : "memory");
}

void copy_far(FarAddress destination, FarAddress source, uint16_t count) {
    uint16_t from = source.offset;
    uint16_t to = destination.offset;
    // Both segments in registers first: once DS has moved, no operand in memory can be reached.
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "movw %w4, %%ds\n\t"
        "rep movsb (%%si), %%es:(%%di)\n\t"
        "popw %%es\n\t"
        "popw %%ds"
        : "+S"(from), "+D"(to), "+c"(count)
        : "a"(destination.segment), "d"(source.segment)
        : "memory");
}

void copy_to_far(FarAddress destination, const void* source, uint16_t count) {
    uint16_t from = near_offset(source);
    uint16_t to = destination.offset;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "rep movsb (%%si), %%es:(%%di)\n\t"
        "popw %%es"
        : "+S"(from), "+D"(to), "+c"(count)
        : "a"(destination.segment)
        : "memory");
}

void copy_from_far(void* destination, FarAddress source, uint16_t count) {
    uint16_t from = source.offset;
    uint16_t to = near_offset(destination);
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w3, %%ds\n\t"
        "rep movsb (%%si), %%es:(%%di)\n\t"
        "popw %%ds"
        : "+S"(from), "+D"(to), "+c"(count)
        : "a"(source.segment)
        : "memory");
}

void fill_far_words(FarAddress destination, uint16_t value, uint16_t words) {
    uint16_t to = destination.offset;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "rep stosw %%ax, %%es:(%%di)\n\t"
        "popw %%es"
        : "+D"(to), "+c"(words)
        : "a"(value), "d"(destination.segment)
        : "memory");
}

// ---------------------------------------------------------------------------------------------
// The program's own block

uint16_t program_segment() { return msdos::program_segment_prefix; }
FarAddress stack_top() { return msdos::initial_stack_top; }

// ---------------------------------------------------------------------------------------------
// DOS services: the carry flag reports failure.

bool dos_resize_block(uint16_t segment, uint16_t paragraphs) {
    bool failed;
    uint16_t ax = function(dos_interrupt_resize);
    asm volatile(
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        : "=@ccc"(failed), "+a"(ax), "+b"(paragraphs)
        : "d"(segment)
        : "memory");
    return !failed;
}

bool dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free) {
    bool failed;
    uint16_t ax = function(dos_interrupt_allocate);
    uint16_t bx = paragraphs;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(ax), "+b"(bx) : : "memory");
    if (failed) {
        largest_free = bx;
        return false;
    }
    segment = ax;
    return true;
}

bool dos_free(uint16_t segment) {
    bool failed;
    uint16_t ax = function(dos_interrupt_free);
    asm volatile(
        "pushw %%es\n\t"
        "movw %w2, %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        : "=@ccc"(failed), "+a"(ax)
        : "d"(segment)
        : "memory");
    return !failed;
}

bool dos_open(const char* name, uint8_t access, uint16_t& handle) {
    bool failed;
    uint16_t ax = function(dos_interrupt_open, access);
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(ax) : "d"(near_offset(name)) : "memory");
    if (failed) return false;
    handle = ax;
    return true;
}

// 3Fh and 40h take the same registers: handle in BX, count in CX, the bytes at DS:DX; AX comes
// back as the number of bytes moved.
static bool dos_transfer(uint8_t dos_function, uint16_t handle, FarAddress bytes, uint16_t count, uint16_t& moved) {
    bool failed;
    uint16_t ax = function(dos_function);
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w5, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "=@ccc"(failed), "+a"(ax)
        : "b"(handle), "c"(count), "d"(bytes.offset), "S"(bytes.segment)
        : "memory");
    if (failed) return false;
    moved = ax;
    return true;
}

bool dos_read(uint16_t handle, FarAddress destination, uint16_t count, uint16_t& bytes_read) {
    return dos_transfer(dos_interrupt_read, handle, destination, count, bytes_read);
}

bool dos_close(uint16_t handle) {
    bool failed;
    uint16_t ax = function(dos_interrupt_close);
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(ax) : "b"(handle) : "memory");
    return !failed;
}

bool dos_create(const char* name, uint16_t attributes, uint16_t& handle) {
    bool failed;
    uint16_t ax = function(dos_interrupt_create);
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(ax) : "c"(attributes), "d"(near_offset(name)) : "memory");
    if (failed) return false;
    handle = ax;
    return true;
}

bool dos_write(uint16_t handle, FarAddress source, uint16_t count, uint16_t& bytes_written) {
    return dos_transfer(dos_interrupt_write, handle, source, count, bytes_written);
}

void dos_print(const char* text) {
    uint16_t ax = function(dos_interrupt_print);
    asm volatile("int $0x21" : "+a"(ax) : "d"(near_offset(text)) : "memory");
}

void dos_terminate(uint8_t status) {
    asm volatile("int $0x21" : : "a"(function(dos_interrupt_terminate, status)) : "memory");
    // DOS does not come back from 4Ch; should it, nothing runs on.
    for (;;) asm volatile("cli\n\thlt" : : : "memory");
}

// ---------------------------------------------------------------------------------------------
// BIOS video services. Some video BIOSes change registers that they do not document (BP, SI,
// DI on old ones), so everything is saved around the call.

void bios_set_video_mode(uint8_t mode) {
    asm volatile(
        "pushal\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "int $0x10\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popal"
        :
        : "a"(static_cast<uint16_t>(mode))
        : "memory");
}

void bios_set_palette_registers(const uint8_t* registers) {
    // ES:DX addresses the 17 bytes; ES is already the program's segment.
    asm volatile(
        "pushal\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "int $0x10\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popal"
        :
        : "a"(bios_set_all_palette_registers), "d"(near_offset(registers))
        : "memory");
}

// ---------------------------------------------------------------------------------------------
// Interrupt handlers

// There is one assembly entry, so the machine holds one handler: the keyboard's.
FarAddress interrupt_entry(InterruptHandler handler) {
    msdos_interrupt_handler = handler;
    return FarAddress{msdos::program_segment_prefix,
                      near_offset(reinterpret_cast<const void*>(&msdos_interrupt_entry))};
}

}  // namespace pc
