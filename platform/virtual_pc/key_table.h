// The keys of the software PC's keyboard: the host's name for each key and the scan code set 1
// bytes that a PC keyboard sends for it. The one table that the host player, its key scripts and
// the keyboard controller share.
//
// Names are lower case and name the key's place on a US keyboard, as a scan code does: "z" is the
// key left of "x" (make code 2Ch), whatever a national layout prints on it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vpc {

struct KeyInfo {
    const char* name;
    uint8_t make_code;  // 01h-7Fh; the break code is make_code | 80h
    bool extended;      // sent behind an E0h prefix, on press and on release
    bool pause;         // the Pause key: E1h 1Dh 45h E1h 9Dh C5h on press, nothing on release
};

constexpr uint8_t scancode_break = 0x80;
constexpr uint8_t scancode_extended_prefix = 0xE0;
constexpr uint8_t scancode_pause_prefix = 0xE1;

// The key called `name` exactly, or nullptr.
const KeyInfo* find_key(std::string_view name);
// Every key, in make-code order, the plain keys before the extended ones.
std::span<const KeyInfo> all_keys();

}  // namespace vpc
