#include "platform/virtual_pc/keyboard_controller.h"

#include "platform/pc.h"

namespace vpc {
namespace {

constexpr uint8_t pause_sequence[] = {scancode_pause_prefix, 0x1D, 0x45, scancode_pause_prefix, 0x9D, 0xC5};
constexpr uint8_t break_sequence[] = {scancode_extended_prefix, 0x46, scancode_extended_prefix, 0xC6};
constexpr size_t pause_slot = 0;  // make code 0 belongs to no key

constexpr uint8_t make_left_shift = 0x2A;
constexpr uint8_t make_right_shift = 0x36;
constexpr uint8_t make_ctrl = 0x1D;
constexpr uint8_t make_alt = 0x38;
constexpr uint8_t make_num_lock = 0x45;
constexpr uint8_t make_keypad_divide = 0x35;   // extended
constexpr uint8_t make_print_screen = 0x37;    // extended
constexpr uint8_t make_system_request = 0x54;  // Print Screen with Alt, not extended

// The extended keys of the cursor block, whose plain twins are on the keypad.
bool cursor_block(const KeyInfo& key) {
    if (!key.extended) return false;
    switch (key.make_code) {
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4B:
        case 0x4D:
        case 0x4F:
        case 0x50:
        case 0x51:
        case 0x52:
        case 0x53: return true;
        default: return false;
    }
}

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
        if (!plain_codes_ && ctrl_held()) {
            for (uint8_t byte : break_sequence) buffer_.push_back(byte);
        } else {
            for (uint8_t byte : pause_sequence) buffer_.push_back(byte);
        }
        repeating_ = nullptr;
        next_repeat_ = no_event;
    } else {
        if (!key.extended && key.make_code == make_num_lock) num_lock_ = !num_lock_;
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

bool KeyboardController::shift_held() const { return held(make_left_shift, false) || held(make_right_shift, false); }
bool KeyboardController::ctrl_held() const { return held(make_ctrl, false) || held(make_ctrl, true); }
bool KeyboardController::alt_held() const { return held(make_alt, false) || held(make_alt, true); }

void KeyboardController::send_code(bool extended, uint8_t code) {
    if (extended) buffer_.push_back(scancode_extended_prefix);
    buffer_.push_back(code);
}

// An extended code behind a Left Shift press that no one made, or, for a release, followed by
// that Shift's release.
void KeyboardController::send_with_fake_left_shift(uint8_t code, bool release) {
    if (!release) send_code(true, make_left_shift);
    send_code(true, code);
    if (release) send_code(true, static_cast<uint8_t>(make_left_shift | scancode_break));
}

void KeyboardController::send_key(const KeyInfo& key, bool release) {
    uint8_t code = static_cast<uint8_t>(release ? key.make_code | scancode_break : key.make_code);
    if (plain_codes_ || !key.extended) {
        send_code(key.extended, code);
        return;
    }
    if (key.make_code == make_print_screen) {
        if (alt_held()) {
            send_code(false,
                      static_cast<uint8_t>(release ? make_system_request | scancode_break : make_system_request));
        } else if (shift_held() || ctrl_held()) {
            send_code(true, code);
        } else {
            send_with_fake_left_shift(code, release);
        }
        return;
    }
    bool shifted_key = cursor_block(key) || key.make_code == make_keypad_divide;
    if (!shifted_key) {
        send_code(true, code);
        return;
    }
    // The Shifts held, in the order they are undone before the key and done again after it.
    uint8_t shifts[2] = {};
    int held_shifts = 0;
    if (held(make_left_shift, false)) shifts[held_shifts++] = make_left_shift;
    if (held(make_right_shift, false)) shifts[held_shifts++] = make_right_shift;
    bool numeric_keypad = num_lock_ && cursor_block(key);  // what the keypad twin would type now
    if (held_shifts > 0 && numeric_keypad) {
        // Shift and NumLock cancel: the twin is a cursor key already.
        send_code(true, code);
    } else if (held_shifts > 0) {
        if (!release) {
            for (int i = 0; i < held_shifts; ++i) send_code(true, static_cast<uint8_t>(shifts[i] | scancode_break));
            send_code(true, code);
        } else {
            send_code(true, code);
            for (int i = held_shifts - 1; i >= 0; --i) send_code(true, shifts[i]);
        }
    } else if (numeric_keypad) {
        send_with_fake_left_shift(code, release);
    } else {
        send_code(true, code);
    }
}

void KeyboardController::send_repeat(const KeyInfo& key) {
    if (!plain_codes_ && key.extended && key.make_code == make_print_screen && alt_held()) {
        send_code(false, make_system_request);
        return;
    }
    send_code(key.extended, key.make_code);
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
        case pc::port::keyboard_data: output_full_ = false; return output_;
        case pc::port::keyboard_status:
            return static_cast<uint8_t>(status_system_flag | status_not_inhibited |
                                        (output_full_ ? status_output_full : 0));
        case pc::port::system_control: return control_;
        default: return 0xFF;
    }
}

void KeyboardController::write_port(uint16_t port, uint8_t value) {
    if (port != pc::port::system_control) return;
    if ((value & control_keyboard_ack) == 0 && (control_ & control_keyboard_ack) != 0) ++acknowledgements_;
    control_ = value;
}

void KeyboardController::catch_up(Nanoseconds now) {
    while (repeating_ != nullptr && next_repeat_ <= now) {
        if (buffer_.size() < keyboard_buffer_bytes) send_repeat(*repeating_);
        next_repeat_ += typematic_period;
    }
}

Nanoseconds KeyboardController::next_event() const { return next_repeat_; }

void KeyboardController::run_events(Nanoseconds now) {
    catch_up(now);
    load_output();
}

}  // namespace vpc
