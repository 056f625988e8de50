// The browser's key codes reach the software PC's keys as the native window's scancodes do.
#include "hosts/web/dom_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/virtual_pc/key_table.h"

namespace {

// Every KeyboardEvent.code value of the UI Events code list that a PC keyboard has a key for.
const char* const dom_codes[] = {
    "Escape",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Digit0",
    "Minus",
    "Equal",
    "Backspace",
    "Tab",
    "KeyQ",
    "KeyW",
    "KeyE",
    "KeyR",
    "KeyT",
    "KeyY",
    "KeyU",
    "KeyI",
    "KeyO",
    "KeyP",
    "BracketLeft",
    "BracketRight",
    "Enter",
    "ControlLeft",
    "KeyA",
    "KeyS",
    "KeyD",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyJ",
    "KeyK",
    "KeyL",
    "Semicolon",
    "Quote",
    "Backquote",
    "ShiftLeft",
    "Backslash",
    "IntlBackslash",
    "KeyZ",
    "KeyX",
    "KeyC",
    "KeyV",
    "KeyB",
    "KeyN",
    "KeyM",
    "Comma",
    "Period",
    "Slash",
    "ShiftRight",
    "NumpadMultiply",
    "AltLeft",
    "Space",
    "CapsLock",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "NumLock",
    "ScrollLock",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadSubtract",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "NumpadAdd",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad0",
    "NumpadDecimal",
    "NumpadEnter",
    "ControlRight",
    "NumpadDivide",
    "AltRight",
    "Home",
    "ArrowUp",
    "PageUp",
    "ArrowLeft",
    "ArrowRight",
    "End",
    "ArrowDown",
    "PageDown",
    "Insert",
    "Delete",
    "Pause",
    "PrintScreen",
    "MetaLeft",
    "MetaRight",
    "ContextMenu",
};

// The two loops together prove a one-to-one mapping: the first shows that each listed code gives a
// name find_key knows and that no two codes share a name, the second that no key of the table is
// left over. A key added to the table needs its code in dom_codes too, or the second loop fails.
TEST(DomKeys, EveryKeyOfThePcKeyboardHasItsBrowserCodeAndEveryCodeNamesAKeyOfTheTable) {
    std::set<std::string> reached;
    for (const char* code : dom_codes) {
        const char* name = web::pc_key_name(code);
        // This check must stop the test, since a null name would go on into find_key and into a
        // std::string built from it.
        ASSERT_NE(name, nullptr) << code;
        EXPECT_NE(vpc::find_key(name), nullptr) << code << " -> " << name;
        // insert reports false for a name that is already in the set, so Enter and NumpadEnter
        // both giving "enter" would fail here.
        EXPECT_TRUE(reached.insert(name).second) << code << " -> " << name << " twice";
    }
    for (const vpc::KeyInfo& key : vpc::all_keys()) EXPECT_EQ(reached.count(key.name), 1u) << key.name;
}

TEST(DomKeys, KeysArePlacesNotCharactersAndTwinsStayApart) {
    struct Case {
        const char* code;
        const char* name;
    };
    // OSLeft stands here and not in dom_codes because it shares its key with MetaLeft, and the
    // first test allows one code per key.
    const Case cases[] = {
        {"KeyZ", "z"},  // the key left of X, whatever a layout prints on it
        {"IntlBackslash", "nonus_backslash"},
        {"Enter", "enter"},
        {"NumpadEnter", "kp_enter"},
        {"AltLeft", "lalt"},
        {"AltRight", "ralt"},
        {"OSLeft", "lgui"},  // an older browser's name for MetaLeft
    };
    for (const Case& c : cases) EXPECT_STREQ(web::pc_key_name(c.code), c.name) << c.code;
    // The lookup is exact: "keyz" differs from KeyZ by case alone and "KeyZ " by one trailing
    // blank, and both must give null.
    for (const char* unknown : {"", "Fn", "keyz", "KeyZ ", "MediaPlayPause", "Lang1"})
        EXPECT_EQ(web::pc_key_name(unknown), nullptr) << '"' << unknown << '"';
}

}  // namespace
