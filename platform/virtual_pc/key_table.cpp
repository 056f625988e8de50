#include "platform/virtual_pc/key_table.h"

namespace vpc {
namespace {

// Scan code set 1 of the 102/104-key PC keyboard. The cursor block, the right Ctrl and Alt and the
// keypad's Enter and / send the make code of their plain twin behind E0h, so that an old program
// takes them for that twin; the Windows keys have no twin. Print Screen is keypad *'s make code
// behind E0h; the keyboard controller adds what it sends around it.
constexpr KeyInfo keys[] = {
    {"esc", 0x01, false, false},
    {"1", 0x02, false, false},
    {"2", 0x03, false, false},
    {"3", 0x04, false, false},
    {"4", 0x05, false, false},
    {"5", 0x06, false, false},
    {"6", 0x07, false, false},
    {"7", 0x08, false, false},
    {"8", 0x09, false, false},
    {"9", 0x0A, false, false},
    {"0", 0x0B, false, false},
    {"minus", 0x0C, false, false},
    {"equals", 0x0D, false, false},
    {"backspace", 0x0E, false, false},
    {"tab", 0x0F, false, false},
    {"q", 0x10, false, false},
    {"w", 0x11, false, false},
    {"e", 0x12, false, false},
    {"r", 0x13, false, false},
    {"t", 0x14, false, false},
    {"y", 0x15, false, false},
    {"u", 0x16, false, false},
    {"i", 0x17, false, false},
    {"o", 0x18, false, false},
    {"p", 0x19, false, false},
    {"lbracket", 0x1A, false, false},
    {"rbracket", 0x1B, false, false},
    {"enter", 0x1C, false, false},
    {"lctrl", 0x1D, false, false},
    {"a", 0x1E, false, false},
    {"s", 0x1F, false, false},
    {"d", 0x20, false, false},
    {"f", 0x21, false, false},
    {"g", 0x22, false, false},
    {"h", 0x23, false, false},
    {"j", 0x24, false, false},
    {"k", 0x25, false, false},
    {"l", 0x26, false, false},
    {"semicolon", 0x27, false, false},
    {"apostrophe", 0x28, false, false},
    {"grave", 0x29, false, false},
    {"lshift", 0x2A, false, false},
    {"backslash", 0x2B, false, false},
    {"z", 0x2C, false, false},
    {"x", 0x2D, false, false},
    {"c", 0x2E, false, false},
    {"v", 0x2F, false, false},
    {"b", 0x30, false, false},
    {"n", 0x31, false, false},
    {"m", 0x32, false, false},
    {"comma", 0x33, false, false},
    {"period", 0x34, false, false},
    {"slash", 0x35, false, false},
    {"rshift", 0x36, false, false},
    {"kp_multiply", 0x37, false, false},
    {"lalt", 0x38, false, false},
    {"space", 0x39, false, false},
    {"capslock", 0x3A, false, false},
    {"f1", 0x3B, false, false},
    {"f2", 0x3C, false, false},
    {"f3", 0x3D, false, false},
    {"f4", 0x3E, false, false},
    {"f5", 0x3F, false, false},
    {"f6", 0x40, false, false},
    {"f7", 0x41, false, false},
    {"f8", 0x42, false, false},
    {"f9", 0x43, false, false},
    {"f10", 0x44, false, false},
    {"numlock", 0x45, false, false},
    {"scrolllock", 0x46, false, false},
    {"kp7", 0x47, false, false},
    {"kp8", 0x48, false, false},
    {"kp9", 0x49, false, false},
    {"kp_minus", 0x4A, false, false},
    {"kp4", 0x4B, false, false},
    {"kp5", 0x4C, false, false},
    {"kp6", 0x4D, false, false},
    {"kp_plus", 0x4E, false, false},
    {"kp1", 0x4F, false, false},
    {"kp2", 0x50, false, false},
    {"kp3", 0x51, false, false},
    {"kp0", 0x52, false, false},
    {"kp_period", 0x53, false, false},
    {"nonus_backslash", 0x56, false, false},
    {"f11", 0x57, false, false},
    {"f12", 0x58, false, false},
    {"kp_enter", 0x1C, true, false},
    {"rctrl", 0x1D, true, false},
    {"kp_divide", 0x35, true, false},
    {"ralt", 0x38, true, false},
    {"home", 0x47, true, false},
    {"up", 0x48, true, false},
    {"pageup", 0x49, true, false},
    {"left", 0x4B, true, false},
    {"right", 0x4D, true, false},
    {"end", 0x4F, true, false},
    {"down", 0x50, true, false},
    {"pagedown", 0x51, true, false},
    {"insert", 0x52, true, false},
    {"delete", 0x53, true, false},
    {"lgui", 0x5B, true, false},
    {"rgui", 0x5C, true, false},
    {"menu", 0x5D, true, false},
    {"printscreen", 0x37, true, false},  // SysRq with Alt: the keyboard controller
                                         // sends 54h
    {"pause", 0x45, false, true},
};

}  // namespace

const KeyInfo* find_key(std::string_view name) {
    for (const KeyInfo& key : keys) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

std::span<const KeyInfo> all_keys() { return keys; }

}  // namespace vpc
