#include "platform/virtual_pc/keyboard_controller.h"

#include "platform/pc.h"

namespace vpc {
namespace {

constexpr uint8_t pause_sequence[] = {scancode_pause_prefix, 0x1D, 0x45, scancode_pause_prefix, 0x9D, 0xC5};
constexpr size_t pause_slot = 0;  // make code 0 belongs to no key

}  // namespace

KeyboardController::KeyboardController(const Clock& clock, InterruptController& pic) : clock_(clock), pic_(pic) {
    pic_.connect(InterruptController::keyboard_irq, this);
}

void KeyboardController::key_down(const KeyInfo& key) {
    size_t at = key.pause ? pause_slot : slot(key);
    if (held_[at] != nullptr) return;
    catch_up(clock_.now());
    held_[at] = &key;
    if (key.pause) {
        // Pause has no break code and does not repeat; as any new press it ends the repeat.
        for (uint8_t byte : pause_sequence) buffer_.push_back(byte);
        repeating_ = nullptr;
        next_repeat_ = no_event;
    } else {
        send_key(key, false);
        repeating_ = &key;
        next_repeat_ = clock_.now() + typematic_delay;
    }
    load_output();
}

void KeyboardController::key_up(const KeyInfo& key) {
    size_t at = key.pause ? pause_slot : slot(key);
    if (held_[at] == nullptr) return;
    catch_up(clock_.now());
    held_[at] = nullptr;
    if (!key.pause) send_key(key, true);
    if (repeating_ != nullptr && slot(*repeating_) == at) {
        repeating_ = nullptr;
        next_repeat_ = no_event;
    }
    load_output();
}

void KeyboardController::release_all() {
    for (const KeyInfo* key : held_) {
        if (key != nullptr) key_up(*key);
    }
}

bool KeyboardController::is_down(const KeyInfo& key) const {
    return held_[key.pause ? pause_slot : slot(key)] != nullptr;
}

void KeyboardController::send_bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes) buffer_.push_back(byte);
    load_output();
}

void KeyboardController::send_byte(uint8_t byte) { send_bytes({byte}); }

void KeyboardController::send_key(const KeyInfo& key, bool release) {
    if (key.extended) buffer_.push_back(scancode_extended_prefix);
    buffer_.push_back(static_cast<uint8_t>(release ? key.make_code | scancode_break : key.make_code));
}

void KeyboardController::load_output() {
    if (awaiting_eoi_ || buffer_.empty()) return;
    output_ = buffer_.front();
    buffer_.pop_front();
    output_full_ = true;
    awaiting_eoi_ = true;
    pic_.raise(InterruptController::keyboard_irq);
}

void KeyboardController::end_of_interrupt() {
    awaiting_eoi_ = false;
    load_output();
}

uint8_t KeyboardController::read_port(uint16_t port) {
    switch (port) {
        case pc::port::keyboard_data:
            output_full_ = false;
            return output_;
        case pc::port::keyboard_status:
            return static_cast<uint8_t>(status_system_flag | status_not_inhibited |
                                        (output_full_ ? status_output_full : 0));
        case pc::port::system_control:
            return control_;
        default:
            return 0xFF;
    }
}

void KeyboardController::write_port(uint16_t port, uint8_t value) {
    if (port != pc::port::system_control) return;
    if ((value & control_keyboard_ack) == 0 && (control_ & control_keyboard_ack) != 0) ++acknowledgements_;
    control_ = value;
}

void KeyboardController::catch_up(Nanoseconds now) {
    while (repeating_ != nullptr && next_repeat_ <= now) {
        if (buffer_.size() < keyboard_buffer_bytes) send_key(*repeating_, false);
        next_repeat_ += typematic_period;
    }
}

Nanoseconds KeyboardController::next_event() const { return next_repeat_; }

void KeyboardController::run_events(Nanoseconds now) {
    catch_up(now);
    load_output();
}

}  // namespace vpc
