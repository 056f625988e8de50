// Interrupt controller: the master 8259 as far as the machine's devices need it.
//
// Registers modelled:
// - IRR, interrupt request: bit n set when IRQ n has been raised and not yet acknowledged.
// - ISR, in service: bit n set from the processor's acknowledge of IRQ n to its end of interrupt.
// - IMR, interrupt mask (port 21h, read and write): bit n set keeps IRQ n from the processor.
// Port 20h takes OCW2 (20h non-specific EOI, 60h + n specific EOI of IRQ n) and OCW3 (0Ah: port
// 20h reads IRR, 0Bh: port 20h reads ISR). Priorities are fixed, IRQ 0 highest; an IRQ is
// delivered only while no IRQ of equal or higher priority is in service. IRQ n goes through
// vector 08h + n, as the BIOS programs the master. Initialisation words (ICW1-4) are not modelled.
#pragma once

#include <array>
#include <cstdint>

#include "platform/virtual_pc/port_map.h"

namespace vpc {

// A device that raises an IRQ and wants to know when the system has finished with it: a device
// such as the keyboard controller holds its next byte back until then.
class InterruptSource {
public:
    virtual ~InterruptSource() = default;
    virtual void end_of_interrupt() = 0;
};

class InterruptController : public PortDevice {
public:
    static constexpr uint8_t irq_count = 8;
    static constexpr uint8_t vector_base = 0x08;
    static constexpr uint8_t keyboard_irq = 1;

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;

    // `source` hears of each end of interrupt that takes `irq` out of service.
    void connect(uint8_t irq, InterruptSource* source);

    void raise(uint8_t irq);
    // True when an IRQ is requested, unmasked and not blocked by one in service.
    bool pending() const;
    // The processor takes the highest-priority pending IRQ: it goes in service; returns its vector.
    // With nothing pending the 8259 answers with IRQ 7's vector, a spurious interrupt.
    uint8_t acknowledge();

    uint8_t request_register() const { return irr_; }
    uint8_t in_service_register() const { return isr_; }
    uint8_t mask_register() const { return imr_; }

private:
    static constexpr uint8_t ocw3_flag = 0x08;           // bit 3 set, bit 4 clear: OCW3
    static constexpr uint8_t icw1_flag = 0x10;           // bit 4 set: ICW1
    static constexpr uint8_t ocw3_read_register = 0x02;  // RR: bit 0 (RIS) selects the register
    static constexpr uint8_t ocw3_read_isr = 0x01;
    static constexpr uint8_t ocw2_eoi = 0x20;
    static constexpr uint8_t ocw2_specific = 0x40;
    static constexpr uint8_t ocw2_rotate = 0x80;
    static constexpr uint8_t ocw2_level_mask = 0x07;

    int highest_pending() const;  // the IRQ that acknowledge() would take, or -1
    void end_of_interrupt(uint8_t irq);

    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = 0;  // nothing masked: every modelled device may interrupt
    bool read_isr_ = false;
    std::array<InterruptSource*, irq_count> sources_{};
};

}  // namespace vpc
