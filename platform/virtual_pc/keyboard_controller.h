// Keyboard controller: scan code set 1 bytes on port 60h, system control port 61h.
//
// (Stub: built by the keyboard unit's owner.)
#pragma once

#include <cstdint>

#include "platform/virtual_pc/clock.h"
#include "platform/virtual_pc/interrupt_controller.h"

namespace vpc {

class KeyboardController : public TimedDevice {
public:
    KeyboardController(const Clock& clock, InterruptController& pic);

    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    // The end of interrupt reached the interrupt controller: the next byte may be raised.
    void end_of_interrupt();

    Nanoseconds next_event() const override;
    void run_events(Nanoseconds now) override;

private:
    const Clock& clock_;
    InterruptController& pic_;
};

}  // namespace vpc
