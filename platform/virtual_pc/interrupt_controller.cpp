#include "platform/virtual_pc/interrupt_controller.h"

#include "platform/pc.h"

namespace vpc {
namespace {

uint8_t bit(uint8_t irq) { return static_cast<uint8_t>(1u << irq); }

}  // namespace

uint8_t InterruptController::read_port(uint16_t port) {
    if (port == pc::port::pic_data) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void InterruptController::write_port(uint16_t port, uint8_t value) {
    if (port == pc::port::pic_data) {
        imr_ = value;
        return;
    }
    if ((value & icw1_flag) != 0) return;  // initialisation is the BIOS's, long done
    if ((value & ocw3_flag) != 0) {
        if ((value & ocw3_read_register) != 0) read_isr_ = (value & ocw3_read_isr) != 0;
        return;
    }
    // OCW2. Rotation commands are taken as their plain EOI: priorities stay fixed.
    if ((value & ocw2_eoi) == 0) return;
    if ((value & ocw2_specific) != 0) {
        end_of_interrupt(static_cast<uint8_t>(value & ocw2_level_mask));
        return;
    }
    for (uint8_t irq = 0; irq < irq_count; ++irq) {
        if ((isr_ & bit(irq)) != 0) {
            end_of_interrupt(irq);
            return;
        }
    }
}

void InterruptController::end_of_interrupt(uint8_t irq) {
    if ((isr_ & bit(irq)) == 0) return;
    isr_ = static_cast<uint8_t>(isr_ & ~bit(irq));
    if (sources_[irq] != nullptr) sources_[irq]->end_of_interrupt();
}

void InterruptController::connect(uint8_t irq, InterruptSource* source) {
    if (irq < irq_count) sources_[irq] = source;
}

void InterruptController::raise(uint8_t irq) {
    if (irq < irq_count) irr_ = static_cast<uint8_t>(irr_ | bit(irq));
}

int InterruptController::highest_pending() const {
    uint8_t requests = static_cast<uint8_t>(irr_ & ~imr_);
    for (uint8_t irq = 0; irq < irq_count; ++irq) {
        if ((isr_ & bit(irq)) != 0) return -1;  // this one and all below it wait for its EOI
        if ((requests & bit(irq)) != 0) return irq;
    }
    return -1;
}

bool InterruptController::pending() const { return (irr_ & ~imr_) != 0 && highest_pending() >= 0; }

uint8_t InterruptController::acknowledge() {
    int irq = highest_pending();
    if (irq < 0) return static_cast<uint8_t>(vector_base + 7);
    irr_ = static_cast<uint8_t>(irr_ & ~bit(static_cast<uint8_t>(irq)));
    isr_ = static_cast<uint8_t>(isr_ | bit(static_cast<uint8_t>(irq)));
    return static_cast<uint8_t>(vector_base + irq);
}

}  // namespace vpc
