#include "platform/virtual_pc/keyboard_controller.h"

namespace vpc {

KeyboardController::KeyboardController(const Clock& clock, InterruptController& pic) : clock_(clock), pic_(pic) {}
uint8_t KeyboardController::read_port(uint16_t) { return 0; }
void KeyboardController::write_port(uint16_t, uint8_t) {}
void KeyboardController::end_of_interrupt() {}
Nanoseconds KeyboardController::next_event() const { return no_event; }
void KeyboardController::run_events(Nanoseconds) {}

}  // namespace vpc
