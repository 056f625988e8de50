#include "platform/virtual_pc/dos.h"

namespace vpc {

Dos::Dos(MemoryBus& bus, Memory& memory, DosConfig config) : bus_(bus), memory_(memory), config_(std::move(config)) {}
uint16_t Dos::program_segment() const { return 0x0600; }
pc::FarAddress Dos::stack_top() const { return {0x0600, 0xFFFE}; }
bool Dos::resize_block(uint16_t, uint16_t) { return false; }
bool Dos::allocate(uint16_t, uint16_t&, uint16_t& largest_free) { largest_free = 0; return false; }
bool Dos::free(uint16_t) { return false; }
bool Dos::open(const char*, uint8_t, uint16_t&) { return false; }
bool Dos::read(uint16_t, pc::FarAddress, uint16_t, uint16_t& bytes_read) { bytes_read = 0; return false; }
bool Dos::close(uint16_t) { return false; }
bool Dos::create(const char*, uint16_t, uint16_t&) { return false; }
bool Dos::write(uint16_t, pc::FarAddress, uint16_t, uint16_t& bytes_written) { bytes_written = 0; return false; }
void Dos::print(const char*) {}

}  // namespace vpc
