#include "platform/virtual_pc/vga.h"

namespace vpc {

Vga::Vga(const Clock& clock) : clock_(clock) {}
uint8_t Vga::read_port(uint16_t) { return 0xFF; }
void Vga::write_port(uint16_t, uint8_t) {}
uint8_t Vga::read_memory(uint32_t) { return 0xFF; }
void Vga::write_memory(uint32_t, uint8_t) {}
Nanoseconds Vga::when_port_reads(uint16_t, uint8_t, uint8_t) const { return no_event; }
Nanoseconds Vga::next_event() const { return no_event; }
void Vga::run_events(Nanoseconds) {}

}  // namespace vpc
