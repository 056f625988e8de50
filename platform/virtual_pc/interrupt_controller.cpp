#include "platform/virtual_pc/interrupt_controller.h"

namespace vpc {

uint8_t InterruptController::read_port(uint16_t) { return 0; }
void InterruptController::write_port(uint16_t, uint8_t) {}
void InterruptController::raise(uint8_t) {}
bool InterruptController::pending() const { return false; }
uint8_t InterruptController::acknowledge() { return 0x08; }

}  // namespace vpc
