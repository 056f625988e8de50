// Interrupt controller: the master 8259 as far as the keyboard needs it.
//
// (Stub: built by the keyboard unit's owner.) Ports 20h (command: end of interrupt) and 21h
// (interrupt mask). IRQ n is delivered through vector 08h + n.
#pragma once

#include <cstdint>

namespace vpc {

class InterruptController {
public:
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);

    void raise(uint8_t irq);
    // True when an IRQ is requested, unmasked and not blocked by one in service.
    bool pending() const;
    // The processor takes the highest-priority pending IRQ: it goes in service; returns its vector.
    uint8_t acknowledge();
};

}  // namespace vpc
