#include "hosts/web/dom_keys.h"

#include <utility>

namespace web {
namespace {

// KeyboardEvent.code values (the UI Events KeyboardEvent code list) by physical position.
constexpr std::pair<std::string_view, const char*> key_names[] = {
    {"Escape", "esc"},
    {"Digit1", "1"}, {"Digit2", "2"}, {"Digit3", "3"}, {"Digit4", "4"}, {"Digit5", "5"},
    {"Digit6", "6"}, {"Digit7", "7"}, {"Digit8", "8"}, {"Digit9", "9"}, {"Digit0", "0"},
    {"Minus", "minus"}, {"Equal", "equals"}, {"Backspace", "backspace"}, {"Tab", "tab"},
    {"KeyQ", "q"}, {"KeyW", "w"}, {"KeyE", "e"}, {"KeyR", "r"}, {"KeyT", "t"}, {"KeyY", "y"},
    {"KeyU", "u"}, {"KeyI", "i"}, {"KeyO", "o"}, {"KeyP", "p"},
    {"BracketLeft", "lbracket"}, {"BracketRight", "rbracket"}, {"Enter", "enter"},
    {"ControlLeft", "lctrl"},
    {"KeyA", "a"}, {"KeyS", "s"}, {"KeyD", "d"}, {"KeyF", "f"}, {"KeyG", "g"}, {"KeyH", "h"},
    {"KeyJ", "j"}, {"KeyK", "k"}, {"KeyL", "l"},
    {"Semicolon", "semicolon"}, {"Quote", "apostrophe"}, {"Backquote", "grave"},
    {"ShiftLeft", "lshift"}, {"Backslash", "backslash"}, {"IntlBackslash", "nonus_backslash"},
    {"KeyZ", "z"}, {"KeyX", "x"}, {"KeyC", "c"}, {"KeyV", "v"}, {"KeyB", "b"}, {"KeyN", "n"},
    {"KeyM", "m"}, {"Comma", "comma"}, {"Period", "period"}, {"Slash", "slash"},
    {"ShiftRight", "rshift"}, {"NumpadMultiply", "kp_multiply"}, {"AltLeft", "lalt"},
    {"Space", "space"}, {"CapsLock", "capslock"},
    {"F1", "f1"}, {"F2", "f2"}, {"F3", "f3"}, {"F4", "f4"}, {"F5", "f5"}, {"F6", "f6"},
    {"F7", "f7"}, {"F8", "f8"}, {"F9", "f9"}, {"F10", "f10"}, {"F11", "f11"}, {"F12", "f12"},
    {"NumLock", "numlock"}, {"ScrollLock", "scrolllock"},
    {"Numpad7", "kp7"}, {"Numpad8", "kp8"}, {"Numpad9", "kp9"}, {"NumpadSubtract", "kp_minus"},
    {"Numpad4", "kp4"}, {"Numpad5", "kp5"}, {"Numpad6", "kp6"}, {"NumpadAdd", "kp_plus"},
    {"Numpad1", "kp1"}, {"Numpad2", "kp2"}, {"Numpad3", "kp3"}, {"Numpad0", "kp0"},
    {"NumpadDecimal", "kp_period"},
    {"NumpadEnter", "kp_enter"}, {"ControlRight", "rctrl"}, {"NumpadDivide", "kp_divide"},
    {"AltRight", "ralt"},
    {"Home", "home"}, {"ArrowUp", "up"}, {"PageUp", "pageup"}, {"ArrowLeft", "left"},
    {"ArrowRight", "right"}, {"End", "end"}, {"ArrowDown", "down"}, {"PageDown", "pagedown"},
    {"Insert", "insert"}, {"Delete", "delete"}, {"Pause", "pause"}, {"PrintScreen", "printscreen"},
    {"MetaLeft", "lgui"}, {"MetaRight", "rgui"}, {"ContextMenu", "menu"},
    // Older browsers' names for the Windows keys.
    {"OSLeft", "lgui"}, {"OSRight", "rgui"},
};

}  // namespace

const char* pc_key_name(std::string_view dom_code) {
    for (const auto& [code, name] : key_names)
        if (code == dom_code) return name;
    return nullptr;
}

}  // namespace web
