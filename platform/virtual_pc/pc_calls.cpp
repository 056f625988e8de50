// platform/pc.h on the software PC: every call goes to the current Machine.
#include "platform/pc.h"

#include <cstring>

#include "platform/virtual_pc/machine.h"

namespace pc {
namespace {

using Kind = vpc::FlagRecord::Kind;

// Every call enters here, so that a test can see the interrupt flag at each one.
vpc::Machine& m(const char* call, Kind kind = Kind::call) {
    vpc::Machine& machine = vpc::Machine::current();
    machine.note_flag(kind, call);
    return machine;
}

// Memory accesses are too many to cost time; they only let a pending interrupt in.
vpc::Machine& memory_call(const char* call) {
    vpc::Machine& machine = m(call);
    machine.service();
    return machine;
}

}  // namespace

uint8_t in(uint16_t port) { return m("in").read_port(port); }
void out(uint16_t port, uint8_t value) { m("out").write_port(port, value); }
void wait_port(uint16_t port, uint8_t mask, uint8_t awaited) { m("wait_port").wait_port(port, mask, awaited); }

void disable_interrupts() {
    vpc::Machine& machine = m("disable_interrupts", Kind::disable_interrupts);
    machine.service();
    machine.set_interrupt_flag(false);
}
void enable_interrupts() { m("enable_interrupts", Kind::enable_interrupts).set_interrupt_flag(true); }

void shared_state_access(const volatile void* state) {
    // System code that runs on no machine (a tool, a fuzzer's model) has no flag to record.
    if (!vpc::Machine::has_current()) return;
    vpc::Machine::current().note_flag(Kind::shared_state, nullptr, state);
}

uint8_t peek(uint16_t segment, uint16_t offset) { return memory_call("peek").read_memory(segment, offset); }
void poke(uint16_t segment, uint16_t offset, uint8_t value) {
    memory_call("poke").write_memory(segment, offset, value);
}
uint16_t peek_word(uint16_t segment, uint16_t offset) {
    vpc::Machine& machine = memory_call("peek_word");
    return static_cast<uint16_t>(machine.read_memory(segment, offset) |
                                 (machine.read_memory(segment, static_cast<uint16_t>(offset + 1)) << 8));
}
void poke_word(uint16_t segment, uint16_t offset, uint16_t value) {
    vpc::Machine& machine = memory_call("poke_word");
    machine.write_memory(segment, offset, static_cast<uint8_t>(value));
    machine.write_memory(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

// A block within its segment and below 1 MiB moves through the machine's block path: plain
// memory as one memcpy, the video window through the VGA's block logic. A block whose offset
// wraps goes byte by byte, as the processor would.
namespace {

bool linear_block(FarAddress at, uint32_t count, uint32_t& linear) {
    if (static_cast<uint32_t>(at.offset) + count > 0x10000u) return false;
    linear = (static_cast<uint32_t>(at.segment) << 4) + at.offset;
    return linear + count <= vpc::address_space_bytes;
}

bool outside_window(uint32_t linear, uint32_t count) {
    return linear + count <= vpc::video_window_start || linear >= vpc::video_window_end;
}

}  // namespace

void copy_far(FarAddress destination, FarAddress source, uint16_t count) {
    vpc::Machine& machine = memory_call("copy_far");
    uint32_t to = 0;
    uint32_t from = 0;
    if (linear_block(destination, count, to) && linear_block(source, count, from)) {
        uint8_t* memory = machine.memory().data();
        bool plain_source = outside_window(from, count);
        bool plain_destination = outside_window(to, count);
        // An overlap with the destination above the source repeats bytes in an ascending copy.
        if (plain_source && plain_destination && (to + count <= from || from + count <= to || to < from)) {
            std::memmove(memory + to, memory + from, count);
            return;
        }
        if (plain_source && !plain_destination) {
            machine.write_block(to, memory + from, count);
            return;
        }
        if (!plain_source && plain_destination) {
            machine.read_block(from, memory + to, count);
            return;
        }
    }
    for (uint16_t i = 0; i < count; ++i) {
        machine.write_memory(destination.segment, static_cast<uint16_t>(destination.offset + i),
                             machine.read_memory(source.segment, static_cast<uint16_t>(source.offset + i)));
    }
}
void copy_to_far(FarAddress destination, const void* source, uint16_t count) {
    vpc::Machine& machine = memory_call("copy_to_far");
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    uint32_t to = 0;
    if (linear_block(destination, count, to)) {
        machine.write_block(to, bytes, count);
        return;
    }
    for (uint16_t i = 0; i < count; ++i)
        machine.write_memory(destination.segment, static_cast<uint16_t>(destination.offset + i), bytes[i]);
}
void copy_from_far(void* destination, FarAddress source, uint16_t count) {
    vpc::Machine& machine = memory_call("copy_from_far");
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    uint32_t from = 0;
    if (linear_block(source, count, from)) {
        machine.read_block(from, bytes, count);
        return;
    }
    for (uint16_t i = 0; i < count; ++i)
        bytes[i] = machine.read_memory(source.segment, static_cast<uint16_t>(source.offset + i));
}
void fill_far_words(FarAddress destination, uint16_t value, uint16_t words) {
    vpc::Machine& machine = memory_call("fill_far_words");
    uint32_t to = 0;
    if (linear_block(destination, words * 2u, to)) {
        // The words as blocks of a repeating pattern, which keep their phase from block to block.
        uint8_t pattern[512];
        for (size_t i = 0; i < sizeof pattern; i += 2) {
            pattern[i] = static_cast<uint8_t>(value);
            pattern[i + 1] = static_cast<uint8_t>(value >> 8);
        }
        for (uint32_t left = words * 2u; left > 0;) {
            uint32_t part = left < sizeof pattern ? left : sizeof pattern;
            machine.write_block(to, pattern, part);
            to += part;
            left -= part;
        }
        return;
    }
    for (uint32_t i = 0; i < words; ++i) {
        uint16_t at = static_cast<uint16_t>(destination.offset + i * 2);
        machine.write_memory(destination.segment, at, static_cast<uint8_t>(value));
        machine.write_memory(destination.segment, static_cast<uint16_t>(at + 1), static_cast<uint8_t>(value >> 8));
    }
}

uint16_t program_segment() { return m("program_segment").dos().program_segment(); }
FarAddress stack_top() { return m("stack_top").dos().stack_top(); }

bool dos_resize_block(uint16_t segment, uint16_t paragraphs) {
    vpc::Machine& machine = m("dos_resize_block");
    machine.service();
    return machine.dos().resize_block(segment, paragraphs);
}
bool dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free) {
    vpc::Machine& machine = m("dos_allocate");
    machine.service();
    return machine.dos().allocate(paragraphs, segment, largest_free);
}
bool dos_free(uint16_t segment) {
    vpc::Machine& machine = m("dos_free");
    machine.service();
    return machine.dos().free(segment);
}
bool dos_open(const char* name, uint8_t access, uint16_t& handle) {
    vpc::Machine& machine = m("dos_open");
    machine.service();
    return machine.dos().open(name, access, handle);
}
bool dos_read(uint16_t handle, FarAddress destination, uint16_t count, uint16_t& bytes_read) {
    vpc::Machine& machine = m("dos_read");
    machine.service();
    return machine.dos().read(handle, destination, count, bytes_read);
}
bool dos_close(uint16_t handle) {
    vpc::Machine& machine = m("dos_close");
    machine.service();
    return machine.dos().close(handle);
}
bool dos_create(const char* name, uint16_t attributes, uint16_t& handle) {
    vpc::Machine& machine = m("dos_create");
    machine.service();
    return machine.dos().create(name, attributes, handle);
}
bool dos_write(uint16_t handle, FarAddress source, uint16_t count, uint16_t& bytes_written) {
    vpc::Machine& machine = m("dos_write");
    machine.service();
    return machine.dos().write(handle, source, count, bytes_written);
}
void dos_print(const char* text) {
    vpc::Machine& machine = m("dos_print");
    machine.service();
    machine.dos().print(text);
}
void dos_terminate(uint8_t status) {
    if (vpc::Machine::has_current()) m("dos_terminate");
    throw vpc::ProgramTerminated{status};
}

void bios_set_video_mode(uint8_t mode) {
    vpc::Machine& machine = m("bios_set_video_mode");
    machine.service();
    machine.note_display_write();
    machine.bios_video().set_video_mode(mode);
}
void bios_set_palette_registers(const uint8_t* registers) {
    vpc::Machine& machine = m("bios_set_palette_registers");
    machine.service();
    machine.note_display_write();
    machine.bios_video().set_palette_registers(registers);
}

FarAddress interrupt_entry(InterruptHandler handler) { return m("interrupt_entry").register_handler(handler); }

}  // namespace pc
