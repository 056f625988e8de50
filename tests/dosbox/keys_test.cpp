// The keyboard handler on a real DOS machine against the software PC: the same key streams are
// typed into DOSBox, where KEYS.COM (tests/dosbox/keys/keys.cpp) runs the system's handler, and
// fed to the software PC's keyboard with the handler installed on a vpc::Machine. key_count,
// key_queue and key_state must agree byte for byte; the raw bytes that reached the handler are
// compared too, so that a difference shows whether it lies in the keyboard or in the handler.
//
// Every stream ends with a tap of F12, KEYS.COM's end key, on both machines.
//
// Where DOSBox 0.74 and a PC keyboard part, and what the streams do about it:
// - DOSBox has no typematic of its own (SDL 1.2 drops the X server's repeats), while a PC keyboard
//   repeats the last key held after 500 ms. Keys are held for a few tens of milliseconds in
//   DOSBox and the software PC's events are 10 ms of virtual time apart, so neither repeats.
// - Some combinations are DOSBox's own (Ctrl or Alt with a function key, Alt with Enter or
//   Pause) and never reach the program; the streams do not press them.
// - DOSBox sends nothing for the Windows keys and the Menu key; a 104-key keyboard, and the
//   software PC, send E0h 5Bh, E0h 5Ch, E0h 5Dh. Not typed here.
// - A PC's enhanced keyboard wraps the cursor block's keys and keypad / in "fake shifts" (E0h 2Ah
//   before and E0h AAh after while its NumLock is on; E0h AAh / E0h 2Ah around them while a Shift
//   is held), and sends E0h 46h E0h C6h for Ctrl with Pause; the software PC's keyboard does the
//   same. DOSBox does not: it sends the E0h prefix and the make code alone, and the Pause sequence
//   whatever is held. So DOSBox is compared with the software PC's keyboard set to plain codes,
//   which sends what DOSBox sends; and the enhanced keyboard's bytes, with the fake shifts taken
//   out and Break written as Pause, must be DOSBox's bytes too, which names the whole difference.
//   The streams type those combinations.
// - NumLock, Caps Lock and Scroll Lock send a make and a break code on every tap in DOSBox, as on
//   a PC, whatever the lock state; Pause sends E1h 1Dh 45h E1h 9Dh C5h at its press and nothing
//   at its release, as on a PC.
//
// INTRO_KEY_SEED=n in the environment adds a random stream from seed n.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/virtual_pc/key_table.h"
#include "platform/virtual_pc/machine.h"
#include "system/keyboard/keyboard.h"
#include "tests/dosbox/program_run.h"

namespace {

using intro_test::hex_text;

using namespace std::chrono_literals;
using Events = std::vector<dosbox::Session::KeyEvent>;

// xdotool's key names (X keysyms) and the software PC's names for the same keys. The keypad is
// named by its NumLock-off keysyms, the ones at the keys' first level in the X keymap, which is
// what SDL 1.2 reads whatever the lock state.
const std::map<std::string, std::string>& keysym_names() {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> n{
            {"Escape", "esc"},
            {"minus", "minus"},
            {"equal", "equals"},
            {"BackSpace", "backspace"},
            {"Tab", "tab"},
            {"bracketleft", "lbracket"},
            {"bracketright", "rbracket"},
            {"Return", "enter"},
            {"Control_L", "lctrl"},
            {"semicolon", "semicolon"},
            {"apostrophe", "apostrophe"},
            {"grave", "grave"},
            {"Shift_L", "lshift"},
            {"backslash", "backslash"},
            {"comma", "comma"},
            {"period", "period"},
            {"slash", "slash"},
            {"Shift_R", "rshift"},
            {"KP_Multiply", "kp_multiply"},
            {"Alt_L", "lalt"},
            {"space", "space"},
            {"Caps_Lock", "capslock"},
            {"Num_Lock", "numlock"},
            {"Scroll_Lock", "scrolllock"},
            {"KP_Home", "kp7"},
            {"KP_Up", "kp8"},
            {"KP_Prior", "kp9"},
            {"KP_Subtract", "kp_minus"},
            {"KP_Left", "kp4"},
            {"KP_Begin", "kp5"},
            {"KP_Right", "kp6"},
            {"KP_Add", "kp_plus"},
            {"KP_End", "kp1"},
            {"KP_Down", "kp2"},
            {"KP_Next", "kp3"},
            {"KP_Insert", "kp0"},
            {"KP_Delete", "kp_period"},
            {"KP_Enter", "kp_enter"},
            {"Control_R", "rctrl"},
            {"KP_Divide", "kp_divide"},
            {"Alt_R", "ralt"},
            {"Home", "home"},
            {"Up", "up"},
            {"Prior", "pageup"},
            {"Left", "left"},
            {"Right", "right"},
            {"End", "end"},
            {"Down", "down"},
            {"Next", "pagedown"},
            {"Insert", "insert"},
            {"Delete", "delete"},
            {"Pause", "pause"},
        };
        for (char c = 'a'; c <= 'z'; ++c) n[std::string(1, c)] = std::string(1, c);
        for (char c = '0'; c <= '9'; ++c) n[std::string(1, c)] = std::string(1, c);
        for (int f = 1; f <= 12; ++f) n["F" + std::to_string(f)] = "f" + std::to_string(f);
        return n;
    }();
    return names;
}

const std::string end_key = "F12";
// Between two key events in DOSBox.
constexpr std::chrono::milliseconds key_gap{15};

// What xdotool is told to press for a key. Given a keysym that is itself a modifier, xdotool sets
// that modifier first with the first key that carries it, so that Control_R comes as Left Ctrl and
// then Right Ctrl (1Dh E0h 1Dh, and 9Dh E0h 9Dh on release), Shift_R with Left Shift. A keycode
// it sends alone: these are the right-hand modifiers' keycodes in Xvfb's built-in keymap. Should
// that keymap change, the raw bytes below show it.
std::string xdotool_key(const std::string& keysym) {
    static const std::map<std::string, std::string> keycodes{{"Shift_R", "62"}, {"Control_R", "105"}, {"Alt_R", "108"}};
    auto found = keycodes.find(keysym);
    return found != keycodes.end() ? found->second : keysym;
}

Events for_xdotool(const Events& events) {
    Events e(events);
    for (auto& event : e) event.key = xdotool_key(event.key);
    return e;
}

Events tap(const std::string& key) { return {{key, true}, {key, false}}; }

// `keys` tapped while `held` is down.
Events holding(const std::string& held, const Events& keys) {
    Events e{{held, true}};
    e.insert(e.end(), keys.begin(), keys.end());
    e.push_back({held, false});
    return e;
}

Events taps(std::initializer_list<const char*> keys) {
    Events e;
    for (const char* k : keys) {
        Events t = tap(k);
        e.insert(e.end(), t.begin(), t.end());
    }
    return e;
}

Events join(std::initializer_list<Events> parts) {
    Events e;
    for (const Events& p : parts) e.insert(e.end(), p.begin(), p.end());
    return e;
}

// Keys the random stream may press, and those it presses only while no Ctrl or Alt is down.
const std::vector<std::string> random_pool = {
    "a",       "s",           "z",           "q",         "1",        "9",           "space",
    "Tab",     "comma",       "slash",       "backslash", "grave",    "BackSpace",   "Escape",
    "Shift_L", "Shift_R",     "Control_L",   "Control_R", "Alt_L",    "Alt_R",       "Up",
    "Down",    "Left",        "Right",       "Home",      "End",      "Prior",       "Next",
    "Insert",  "Delete",      "KP_Home",     "KP_Begin",  "KP_Next",  "KP_Insert",   "KP_Delete",
    "KP_Add",  "KP_Subtract", "KP_Multiply", "KP_Divide", "Num_Lock", "Scroll_Lock", "Caps_Lock",
};
const std::vector<std::string> random_pool_unmodified = {"Return", "KP_Enter", "Pause", "F1", "F5", "F10", "F11"};

bool is_ctrl_or_alt(const std::string& key) {
    return key == "Control_L" || key == "Control_R" || key == "Alt_L" || key == "Alt_R";
}

// Presses and releases with up to three keys down at once; every key is released at the end.
Events random_stream(uint32_t seed, int presses) {
    std::mt19937 random(seed);
    Events e;
    std::vector<std::string> down;
    int pressed = 0;
    while (pressed < presses || !down.empty()) {
        bool release = !down.empty() && (pressed >= presses || down.size() == 3 || random() % 2 == 0);
        if (release) {
            size_t which = random() % down.size();
            e.push_back({down[which], false});
            down.erase(down.begin() + static_cast<long>(which));
            continue;
        }
        bool modified = false;
        for (const std::string& k : down) modified = modified || is_ctrl_or_alt(k);
        std::vector<std::string> choices = random_pool;
        if (!modified) choices.insert(choices.end(), random_pool_unmodified.begin(), random_pool_unmodified.end());
        std::string key = choices[random() % choices.size()];
        bool already = false;
        for (const std::string& k : down) already = already || k == key;
        if (already) continue;
        e.push_back({key, true});
        ++pressed;
        // Pause sends everything at its press and nothing at its release: let it go at once.
        if (key == "Pause")
            e.push_back({key, false});
        else
            down.push_back(key);
    }
    return e;
}

// What the handler left, on either machine.
struct Result {
    uint16_t count = 0;
    std::vector<uint8_t> queue;
    std::vector<uint8_t> state;
    std::vector<uint8_t> raw;
};

// A complete report of KEYS.COM, its tables of the sizes they have.
bool read_report(const intro_test::ProgramRun& run, const std::string& file, Result& result) {
    intro_test::Facts facts;
    if (!run.report(file, facts)) return false;
    result.count = static_cast<uint16_t>(std::stoul(facts["count"], nullptr, 16));
    result.queue = intro_test::hex_bytes(facts["queue"]);
    result.state = intro_test::hex_bytes(facts["state"]);
    result.raw = intro_test::hex_bytes(facts["raw"]);
    return result.queue.size() == intro::key_queue_size && result.state.size() == 128 &&
           result.raw.size() == std::stoul(facts["raw_count"], nullptr, 16);
}

// The queue and the state table as the handler's rules give them for `raw`, from the state at
// load: written apart from the system's code, which both machines share.
Result by_the_rules(const std::vector<uint8_t>& raw) {
    Result r;
    r.queue.assign(intro::key_queue_size, 0);
    r.state.assign(128, 0);
    for (uint8_t b : raw) {
        uint8_t make_code = b & 0x7F;
        bool press = (b & 0x80) == 0;
        if (press && r.count < intro::key_queue_size) r.queue[r.count++] = make_code;
        if (b != 0xC5) r.state[make_code] = press ? 0xFF : 0x00;
    }
    r.raw = raw;
    return r;
}

// The stream through the software PC's keyboard, with the system's handler on vector 09h, from
// the module's state at load, as KEYS.COM starts.
Result run_on_software_pc(const Events& events, bool plain_codes) {
    std::memset(intro::key_state, 0, sizeof intro::key_state);
    std::memset(intro::key_queue, 0, sizeof intro::key_queue);
    intro::key_count = 0;
    vpc::Machine machine;
    machine.keyboard().set_plain_codes(plain_codes);
    intro::install_keyboard_handler();
    machine.set_port_logging(true);
    Events all = join({events, tap(end_key)});
    for (const dosbox::Session::KeyEvent& e : all) {
        const vpc::KeyInfo* key = vpc::find_key(keysym_names().at(e.key));
        if (key == nullptr) {
            ADD_FAILURE() << "no software PC key for " << e.key;
            continue;
        }
        if (e.down)
            machine.keyboard().key_down(*key);
        else
            machine.keyboard().key_up(*key);
        machine.advance_to(machine.now() + 10'000'000);
    }
    intro::restore_keyboard_handler();
    Result result;
    result.count = intro::key_count;
    result.queue.assign(intro::key_queue, intro::key_queue + intro::key_queue_size);
    result.state.assign(intro::key_state, intro::key_state + 128);
    for (const vpc::PortAccess& a : machine.port_log()) {
        if (a.kind == vpc::PortAccess::Kind::read && a.port == 0x60) result.raw.push_back(a.value);
    }
    return result;
}

// An enhanced keyboard's bytes as DOSBox sends the same keys: the fake shifts (E0h before 2Ah,
// AAh, 36h or B6h) left out, and Break (E0h 46h E0h C6h) written as the Pause sequence.
std::vector<uint8_t> as_dosbox_types_it(const std::vector<uint8_t>& enhanced) {
    static const std::vector<uint8_t> break_sequence{0xE0, 0x46, 0xE0, 0xC6};
    static const std::vector<uint8_t> pause_sequence{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < enhanced.size();) {
        if (i + break_sequence.size() <= enhanced.size() &&
            std::equal(break_sequence.begin(), break_sequence.end(), enhanced.begin() + static_cast<long>(i))) {
            out.insert(out.end(), pause_sequence.begin(), pause_sequence.end());
            i += break_sequence.size();
            continue;
        }
        if (enhanced[i] == 0xE0 && i + 1 < enhanced.size()) {
            uint8_t next = enhanced[i + 1];
            if (next == 0x2A || next == 0xAA || next == 0x36 || next == 0xB6) {
                i += 2;
                continue;
            }
        }
        out.push_back(enhanced[i]);
        ++i;
    }
    return out;
}

struct Stream {
    std::string what;
    Events events;
    std::vector<std::string> held_at_end;  // still down at F12; let go once the report is in
};

std::string describe(const Events& events) {
    std::string s;
    for (const auto& e : events) s += (e.down ? "+" : "-") + e.key + " ";
    return s;
}

std::vector<Stream> streams() {
    std::vector<Stream> s;
    s.push_back({"letters, digits and punctuation",
                 taps({"a",      "b",           "c",         "1",          "0",         "minus",     "equal",
                       "space",  "bracketleft", "semicolon", "apostrophe", "grave",     "backslash", "comma",
                       "period", "slash",       "Escape",    "Tab",        "BackSpace", "Return"}),
                 {}});
    s.push_back({"the cursor block and the keypad it stands for",
                 join({taps({"Up", "Down", "Left", "Right", "Home", "End", "Prior", "Next", "Insert", "Delete"}),
                       taps({"KP_Up", "KP_Down", "KP_Left", "KP_Right", "KP_Home", "KP_End", "KP_Prior", "KP_Next",
                             "KP_Insert", "KP_Delete", "KP_Begin"}),
                       // an extended press with its plain twin's release, and the reverse
                       Events{{"Up", true}, {"KP_Up", true}, {"Up", false}, {"KP_Up", false}},
                       Events{{"KP_Home", true}, {"Home", true}, {"KP_Home", false}, {"Home", false}}}),
                 {}});
    s.push_back({"both Ctrl, both Alt, keypad Enter and /",
                 join({holding("Control_R", taps({"x", "Left"})), holding("Alt_R", taps({"y", "KP_Divide"})),
                       taps({"KP_Enter", "Return", "KP_Divide", "slash", "KP_Multiply", "KP_Add", "KP_Subtract"}),
                       Events{{"Control_L", true}, {"Control_R", true}, {"Control_L", false}, {"Control_R", false}},
                       Events{{"Alt_L", true}, {"Alt_R", true}, {"Alt_R", false}, {"Alt_L", false}}}),
                 {}});
    s.push_back({"overlapping holds of Shift, Ctrl and Alt",
                 join({Events{{"Shift_L", true},
                              {"a", true},
                              {"Control_L", true},
                              {"a", false},
                              {"s", true},
                              {"Shift_L", false},
                              {"Alt_L", true},
                              {"s", false},
                              {"Control_L", false},
                              {"d", true},
                              {"Shift_R", true},
                              {"Alt_L", false},
                              {"d", false},
                              {"Shift_R", false}},
                       holding("Shift_R", holding("Shift_L", taps({"q", "Home"})))}),
                 {}});
    s.push_back({"NumLock and the other locks, twice each",
                 join({taps({"Num_Lock", "KP_Home", "Num_Lock", "KP_Home", "Caps_Lock", "a", "Caps_Lock", "Scroll_Lock",
                             "Scroll_Lock"})}),
                 {}});
    s.push_back({"Pause, alone, twice and between other keys",
                 join({taps({"Pause", "a", "Pause", "Pause"}), holding("Shift_L", taps({"Pause", "b"}))}),
                 {}});
    s.push_back({"cursor keys under Shift and NumLock, Ctrl with Pause (a PC adds fake shifts and Break)",
                 join({holding("Shift_L", taps({"Home", "KP_Divide", "Delete"})), holding("Shift_R", taps({"Up"})),
                       taps({"Num_Lock", "Left", "KP_Divide", "Num_Lock"}), holding("Control_L", taps({"Pause"}))}),
                 {}});
    s.push_back({"function keys", taps({"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11"}), {}});
    Events many;
    for (int i = 0; i < 132; ++i) {
        Events t = tap(std::string(1, static_cast<char>('a' + i % 26)));
        many.insert(many.end(), t.begin(), t.end());
    }
    s.push_back({"132 presses: the queue fills, the state table goes on", many, {}});
    s.push_back({"random stream, seed 4", random_stream(4, 40), {}});
    s.push_back({"random stream, seed 1987", random_stream(1987, 40), {}});
    if (const char* seed = std::getenv("INTRO_KEY_SEED"))
        s.push_back({"random stream, seed " + std::string(seed) + " from INTRO_KEY_SEED",
                     random_stream(static_cast<uint32_t>(std::stoul(seed)), 60),
                     {}});
    // Last, so that the late release reaches DOS rather than the next run.
    s.push_back({"keys still held at the end key",
                 join({taps({"z"}), Events{{"Shift_L", true}, {"Up", true}}}),
                 {"Up", "Shift_L"}});
    return s;
}

TEST(KeysOnDosbox, TheHandlerOnDosboxAndOnTheSoftwarePcLeavesTheSameQueueAndStateTable) {
    std::vector<Stream> all = streams();
    ASSERT_LE(all.size(), 36u) << "one letter or digit names each run";

    // Given KEYS.COM run once per stream, one after another in one DOSBox
    const std::string tags = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> commands;
    for (size_t i = 0; i < all.size(); ++i) commands.push_back("KEYS.COM " + std::string(1, tags[i]));
    commands.push_back("exit");
    intro_test::ProgramRun run("keys", "KEYS.COM");
    run.set_commands(commands);
    ASSERT_TRUE(run.start());
    dosbox::Session& session = run.session();

    int enhanced_differs = 0;  // streams in which the enhanced keyboard sends more than DOSBox
    for (size_t i = 0; i < all.size(); ++i) {
        const Stream& stream = all[i];
        SCOPED_TRACE(stream.what + ": " + describe(stream.events));
        std::string tag(1, static_cast<char>(std::toupper(tags[i])));

        // When the stream and the end key are typed into DOSBox
        ASSERT_TRUE(run.wait_for("READY" + tag + ".TXT", 60s, "did not start"));
        ASSERT_TRUE(session.key_events(for_xdotool(join({stream.events, tap(end_key)})), key_gap));
        Result dos;
        bool reported = false;
        for (int wait = 0; wait < 200 && !reported; ++wait) {
            reported =
                session.wait_for_file("KEYS" + tag + ".TXT", 100ms) && read_report(run, "KEYS" + tag + ".TXT", dos);
            if (!reported) std::this_thread::sleep_for(50ms);
        }
        for (const std::string& key : stream.held_at_end) session.key_up(xdotool_key(key));
        ASSERT_TRUE(reported) << "no complete report from KEYS.COM\n" << session.log();

        // And fed to the software PC's keyboard, with plain codes as DOSBox sends them and as an
        // enhanced keyboard
        Result soft = run_on_software_pc(stream.events, true);
        Result enhanced = run_on_software_pc(stream.events, false);

        // Then the keyboard sent the same bytes, the end key last, and the handler left the same queue and table
        ASSERT_GE(dos.raw.size(), 2u);
        EXPECT_EQ(hex_text(std::vector<uint8_t>(dos.raw.end() - 2, dos.raw.end())), "58d8");
        EXPECT_EQ(hex_text(dos.raw), hex_text(soft.raw)) << "bytes from the keyboard (DOSBox, then the software PC)";
        EXPECT_EQ(dos.count, soft.count);
        EXPECT_EQ(hex_text(dos.queue), hex_text(soft.queue));
        EXPECT_EQ(hex_text(dos.state), hex_text(soft.state));
        // And both are what the rules make of the bytes DOSBox's handler saw
        Result rules = by_the_rules(dos.raw);
        EXPECT_EQ(dos.count, rules.count);
        EXPECT_EQ(hex_text(dos.queue), hex_text(rules.queue));
        EXPECT_EQ(hex_text(dos.state), hex_text(rules.state));
        // And the enhanced keyboard differs from DOSBox by its fake shifts and Break alone
        enhanced_differs += enhanced.raw != dos.raw;
        EXPECT_EQ(hex_text(dos.raw), hex_text(as_dosbox_types_it(enhanced.raw)))
            << "the enhanced keyboard's bytes, fake shifts out and Break as Pause: " << hex_text(enhanced.raw);
        Result enhanced_rules = by_the_rules(enhanced.raw);
        EXPECT_EQ(hex_text(enhanced.queue), hex_text(enhanced_rules.queue));
        EXPECT_EQ(hex_text(enhanced.state), hex_text(enhanced_rules.state));
    }
    EXPECT_GT(enhanced_differs, 0) << "no stream typed a key that an enhanced keyboard dresses up";
    EXPECT_TRUE(session.wait_for_exit(30s)) << "DOSBox did not take the exit";
}

}  // namespace
