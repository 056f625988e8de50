#include "platform/virtual_pc/dos.h"

namespace vpc {
namespace {

constexpr uint16_t psp_terminate = 0x0000;   // INT 20h
constexpr uint16_t psp_memory_top = 0x0002;  // first segment beyond the program's memory
constexpr uint16_t psp_command_tail = 0x0080;
constexpr uint8_t int_opcode = 0xCD;
constexpr uint8_t terminate_interrupt = 0x20;
constexpr uint8_t carriage_return = 0x0D;
constexpr char print_terminator = '$';
constexpr size_t longest_print = 0xFFFF;  // one segment: DS:DX cannot reach further

uint16_t top_segment(uint32_t kib) {
    // Enough for the program itself, and never into the video window.
    uint32_t top = kib * 1024u / pc::paragraph_bytes;
    uint32_t least = Dos::program_segment_prefix + Dos::program_paragraphs;
    if (top < least) top = least;
    if (top > Dos::conventional_top) top = Dos::conventional_top;
    return static_cast<uint16_t>(top);
}

void write_word(Memory& memory, uint32_t at, uint16_t value) {
    memory.write(at, static_cast<uint8_t>(value));
    memory.write(at + 1, static_cast<uint8_t>(value >> 8));
}

}  // namespace

Dos::Dos(MemoryBus& bus, Memory& memory, const DosConfig& config)
    : output_(config.standard_output),
      arena_(memory, program_segment_prefix - 1, top_segment(config.conventional_kib), program_segment_prefix, "INTRO"),
      files_(bus, config.folder, output_) {
    uint32_t psp = linear_address(program_segment_prefix, 0);
    memory.write(psp + psp_terminate, int_opcode);
    memory.write(psp + psp_terminate + 1, terminate_interrupt);
    write_word(memory, psp + psp_memory_top, arena_.end_segment());
    memory.write(psp + psp_command_tail, 0);
    memory.write(psp + psp_command_tail + 1, carriage_return);
}

bool Dos::result(DosError error) {
    last_error_ = error;
    return error == DosError::none;
}

bool Dos::resize_block(uint16_t segment, uint16_t paragraphs) {
    uint16_t largest = 0;
    return result(arena_.resize(segment, paragraphs, largest));
}

bool Dos::allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free) {
    return result(arena_.allocate(program_segment_prefix, paragraphs, segment, largest_free));
}

bool Dos::free(uint16_t segment) { return result(arena_.free(segment)); }

bool Dos::open(const char* name, uint8_t access, uint16_t& handle) { return result(files_.open(name, access, handle)); }

bool Dos::read(uint16_t handle, pc::FarAddress destination, uint16_t count, uint16_t& bytes_read) {
    DosRead call{handle, destination, count, 0, false};
    bytes_read = 0;
    bool granted = reads_.size() >= failing_read_ ? result(DosError::access_denied)
                                                  : result(files_.read(handle, destination, count, bytes_read));
    call.bytes_read = bytes_read;
    call.granted = granted;
    reads_.push_back(call);
    return granted;
}

bool Dos::close(uint16_t handle) { return result(files_.close(handle)); }

bool Dos::create(const char* name, uint16_t attributes, uint16_t& handle) {
    return result(files_.create(name, attributes, handle));
}

bool Dos::write(uint16_t handle, pc::FarAddress source, uint16_t count, uint16_t& bytes_written) {
    return result(files_.write(handle, source, count, bytes_written));
}

void Dos::print(const char* text) {
    size_t length = 0;
    while (length < longest_print && text[length] != print_terminator) ++length;
    output_.write(text, length);
}

}  // namespace vpc
