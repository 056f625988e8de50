// Keyboard controller: the keyboard and its 8042 controller as a program sees them.
//
// The keyboard is a PC's enhanced (101/102-key) keyboard behind the 8042's translation to scan
// code set 1: a make code on press, the make code with bit 7 set on release, E0h before each byte
// of an extended key, E1h 1Dh 45h E1h 9Dh C5h for Pause (on press only). Like that keyboard it
// dresses some extended keys up so that an old program reading their plain twins sees what it
// expects ("fake shifts"):
// - the cursor block (Insert, Delete, Home, End, Page Up, Page Down, the arrows): while its own
//   NumLock is on and no Shift is held, E0h 2Ah before the key's press and E0h AAh after its
//   release; while a Shift is held (NumLock off), for each held Shift its release before the press
//   (E0h AAh for the left, E0h B6h for the right) and its press again after the release (E0h 2Ah,
//   E0h 36h), the last one undone first; with NumLock on and a Shift held, nothing;
// - keypad /: the Shift releases and presses as above, whatever NumLock is;
// - Print Screen: E0h 2Ah E0h 37h on press, E0h B7h E0h AAh on release; with a Shift or a Ctrl
//   held, E0h 37h and E0h B7h alone; with an Alt held (SysRq), 54h and D4h;
// - Pause with a Ctrl held (Break): E0h 46h E0h C6h on press, nothing on release.
// What is held is looked at when each byte sequence is sent. The keyboard's NumLock state is its
// own: off at power-on (the software PC's BIOS does not switch it on), turned over by every press
// of NumLock, since no one tells the keyboard (commands to port 60h are ignored). With plain codes
// set (set_plain_codes, as DOSBox 0.74 sends them) none of this is sent: E0h and the make code
// alone, and the Pause sequence whatever is held.
//
// While a key is held it repeats its make code (typematic): the last key pressed repeats, first
// after typematic_delay, then every typematic_period (the PC defaults, 500 ms and 10.9 a second),
// until it is released; releasing another key does not stop it. A repeat is the key's make code
// alone, without fake shifts (E0h 37h, or 54h with Alt, for Print Screen); Pause does not repeat.
//
// Registers modelled:
// - port 60h, read: the output buffer, one byte. Loading a byte raises IRQ 1; the next byte is
//   loaded only after the end of interrupt has taken IRQ 1 out of service, so a handler reads one
//   byte per interrupt and reads the same byte however often it reads. Writes (commands to the
//   keyboard) are ignored.
// - port 64h, read: status; bit 0 output buffer full (cleared by reading port 60h), bit 2 system
//   flag, bit 4 keyboard not inhibited. Writes (controller commands) are ignored.
// - port 61h: system control port B, read back as written. Setting bit 7 and clearing it again is
//   the acknowledge that a keyboard handler gives after each byte; the acknowledges are counted.
//
// Bytes not yet loaded wait in the keyboard's buffer, in the order sent. A key event is never
// dropped; a repeat is skipped while the buffer already holds keyboard_buffer_bytes, so that a
// system that takes no bytes does not make it grow without end.
//
// Every call comes from the machine's thread: platform calls, observer callbacks, or a host or
// test between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>

#include "platform/virtual_pc/clock.h"
#include "platform/virtual_pc/interrupt_controller.h"
#include "platform/virtual_pc/key_table.h"

namespace vpc {

class KeyboardController : public TimedDevice, public PortDevice, private InterruptSource {
public:
    static constexpr Nanoseconds typematic_delay = 500'000'000;
    static constexpr Nanoseconds typematic_period = 91'743'119;  // 1 / 10.9 s
    static constexpr size_t keyboard_buffer_bytes = 16;

    static constexpr uint8_t status_output_full = 0x01;
    static constexpr uint8_t status_system_flag = 0x04;
    static constexpr uint8_t status_not_inhibited = 0x10;
    static constexpr uint8_t control_keyboard_ack = 0x80;

    KeyboardController(const Clock& clock, InterruptController& pic);

    // The host's key events. A press of a key already down and a release of a key that is up
    // send nothing: a physical key can do neither.
    void key_down(const KeyInfo& key);
    void key_up(const KeyInfo& key);
    void release_all();  // a break code for every held key, as when the host loses the focus
    bool is_down(const KeyInfo& key) const;

    // The keyboard's own NumLock state (its LED), for a host that starts with it on.
    void set_num_lock(bool on) { num_lock_ = on; }
    bool num_lock() const { return num_lock_; }
    // E0h and the make code alone for every extended key, and the Pause sequence whatever is
    // held: no fake shifts, no Break, no SysRq.
    void set_plain_codes(bool plain) { plain_codes_ = plain; }

    // Bytes as if the keyboard had sent them, for tests: no key is pressed or released.
    void send_bytes(std::initializer_list<uint8_t> bytes);
    void send_byte(uint8_t byte);

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;

    // Observation, for tests.
    size_t bytes_waiting() const { return buffer_.size(); }  // not yet in the output buffer
    bool output_full() const { return output_full_; }
    bool awaiting_end_of_interrupt() const { return awaiting_eoi_; }
    uint64_t acknowledgements() const { return acknowledgements_; }

    Nanoseconds next_event() const override;
    void run_events(Nanoseconds now) override;

private:
    void end_of_interrupt() override;
    void send_key(const KeyInfo& key, bool release);
    void send_repeat(const KeyInfo& key);
    void send_code(bool extended, uint8_t code);
    void send_with_fake_left_shift(uint8_t code, bool release);
    bool held(uint8_t make_code, bool extended) const { return held_[make_code + (extended ? 0x80u : 0u)] != nullptr; }
    bool shift_held() const;
    bool ctrl_held() const;
    bool alt_held() const;
    void load_output();
    // Carries out the repeats due by now, so that they stand before a key event sent now.
    void catch_up(Nanoseconds now);
    static size_t slot(const KeyInfo& key) { return key.make_code + (key.extended ? 0x80u : 0u); }

    const Clock& clock_;
    InterruptController& pic_;
    std::deque<uint8_t> buffer_;
    uint8_t output_ = 0;
    bool output_full_ = false;
    bool awaiting_eoi_ = false;  // a byte has been raised; the next waits for IRQ 1's EOI
    uint8_t control_ = 0;
    uint64_t acknowledgements_ = 0;
    std::array<const KeyInfo*, 0x100> held_{};
    const KeyInfo* repeating_ = nullptr;
    bool num_lock_ = false;
    bool plain_codes_ = false;
    Nanoseconds next_repeat_ = no_event;
};

}  // namespace vpc
