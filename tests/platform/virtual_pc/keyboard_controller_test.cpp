// The software PC's keyboard: key table, host key events as scan code bytes, typematic repeat,
// one byte per interrupt, and delivery through the 8259 and the interrupt flag.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "tests/system/keyboard/keyboard_fixture.h"

namespace keyboard_test {
namespace {

using vpc::KeyboardController;
using vpc::Nanoseconds;

// One byte as the handler took it from port 60h, with the virtual time at which the handler began.
struct Received {
    uint8_t byte;
    Nanoseconds time;
};
// Global because an interrupt handler is a plain function without captures; SetUp empties it, so
// no test sees another's bytes.
std::vector<Received> received;
// When false, the handler leaves IRQ 1 in service and the test must send the end of interrupt
// itself to get the next byte.
bool send_eoi = true;

// A keyboard handler that records each byte and when it came.
void recording_handler() {
    // Taken before the port read, since each port access moves virtual time on; a later sample
    // would break the exact time comparisons in the repeat test.
    Nanoseconds now = vpc::Machine::current().now();
    received.push_back({pc::in(pc::port::keyboard_data), now});
    if (send_eoi) pc::out(pc::port::pic_command, pc::pic_end_of_interrupt);
}

class KeyboardControllerTest : public KeyboardFixture {
protected:
    // Puts the recording handler into the keyboard vector after the base fixture's own setup.
    // Table-driven tests call it again for each case, so it must stay repeatable.
    void SetUp() override {
        KeyboardFixture::SetUp();
        received.clear();
        send_eoi = true;
        // The entry is a far address standing for the C++ function; the vector table stores its
        // offset and segment as two separate words.
        pc::FarAddress entry = pc::interrupt_entry(recording_handler);
        pc::poke_word(0, pc::vector_offset_address(pc::keyboard_vector), entry.offset);
        pc::poke_word(0, pc::vector_segment_address(pc::keyboard_vector), entry.segment);
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (const Received& r : received) out.push_back(r.byte);
        return out;
    }
};

// Checks the whole table for unique names, unique codes and lookups that lead back to the same
// entry.
TEST(KeyTable, NamesAreUniqueLowerCaseAndFound) {
    std::set<std::string> names;
    // The make code alone is not unique: kp7 and home both use 0x47 and differ only in the
    // extended flag, so the pair is the key.
    std::set<std::pair<bool, uint8_t>> codes;
    for (const vpc::KeyInfo& k : vpc::all_keys()) {
        std::string name = k.name;
        EXPECT_TRUE(names.insert(name).second) << name;
        // Pause is left out because it is sent as a sequence of its own under the E1 prefix, not
        // as a make code with an optional E0.
        if (!k.pause) {
            EXPECT_TRUE(codes.insert({k.extended, k.make_code}).second) << name;
        }
        for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
        EXPECT_GT(k.make_code, 0);
        // Bit 7 must be free in a make code because the break code sets it: 0x1E becomes 0x9E.
        EXPECT_LT(k.make_code, 0x80);
        // Compares addresses, so the lookup has to return the table's own entry and not an equal
        // copy.
        EXPECT_EQ(vpc::find_key(name), &k);
    }
    // Lookup is by exact, case-sensitive name, and an unknown or empty name gives null.
    EXPECT_EQ(vpc::find_key("Esc"), nullptr);
    EXPECT_EQ(vpc::find_key(""), nullptr);
    EXPECT_EQ(vpc::find_key("nokey"), nullptr);
}

TEST(KeyTable, SetOneCodes) {
    struct Case {
        const char* name;
        uint8_t make_code;
        bool extended;
    };
    const Case cases[] = {
        {"esc", 0x01, false},     {"1", 0x02, false},         {"0", 0x0B, false},        {"backspace", 0x0E, false},
        {"q", 0x10, false},       {"y", 0x15, false},         {"enter", 0x1C, false},    {"lctrl", 0x1D, false},
        {"a", 0x1E, false},       {"lshift", 0x2A, false},    {"z", 0x2C, false},        {"m", 0x32, false},
        {"rshift", 0x36, false},  {"lalt", 0x38, false},      {"space", 0x39, false},    {"capslock", 0x3A, false},
        {"f1", 0x3B, false},      {"f10", 0x44, false},       {"numlock", 0x45, false},  {"kp7", 0x47, false},
        {"kp5", 0x4C, false},     {"kp_period", 0x53, false}, {"f11", 0x57, false},      {"f12", 0x58, false},
        {"kp_enter", 0x1C, true}, {"rctrl", 0x1D, true},      {"kp_divide", 0x35, true}, {"ralt", 0x38, true},
        {"home", 0x47, true},     {"up", 0x48, true},         {"pageup", 0x49, true},    {"left", 0x4B, true},
        {"right", 0x4D, true},    {"end", 0x4F, true},        {"down", 0x50, true},      {"pagedown", 0x51, true},
        {"insert", 0x52, true},   {"delete", 0x53, true},
    };
    for (const Case& c : cases) {
        const vpc::KeyInfo* k = vpc::find_key(c.name);
        // ASSERT rather than EXPECT, as the lines below dereference the pointer.
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->make_code, c.make_code) << c.name;
        EXPECT_EQ(k->extended, c.extended) << c.name;
        EXPECT_FALSE(k->pause) << c.name;
    }
    ASSERT_NE(vpc::find_key("printscreen"), nullptr);
    EXPECT_EQ(vpc::find_key("printscreen")->make_code, 0x37);
    EXPECT_TRUE(vpc::find_key("printscreen")->extended);
    ASSERT_NE(vpc::find_key("pause"), nullptr);
    EXPECT_TRUE(vpc::find_key("pause")->pause);
}

TEST_F(KeyboardControllerTest, PressAndReleaseSendMakeAndBreakCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> press;
        std::vector<uint8_t> release;
    };
    // A break code is the make code plus 0x80, with the E0 prefix repeated for extended keys.
    // Pause carries its break inside the press (E1 1D 45, then E1 9D C5), so its release sends
    // nothing.
    const Case cases[] = {
        {"a", {0x1E}, {0x9E}},
        {"esc", {0x01}, {0x81}},
        {"kp8", {0x48}, {0xC8}},
        {"up", {0xE0, 0x48}, {0xE0, 0xC8}},
        {"rctrl", {0xE0, 0x1D}, {0xE0, 0x9D}},
        {"kp_enter", {0xE0, 0x1C}, {0xE0, 0x9C}},
        {"pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
    };
    for (const Case& c : cases) {
        received.clear();
        keyboard().key_down(key(c.name));
        // Servicing runs the handler for each queued byte, because the handler acknowledges every
        // one; the record is complete when this returns.
        machine().service();
        EXPECT_EQ(bytes(), c.press) << c.name;
        received.clear();
        keyboard().key_up(key(c.name));
        machine().service();
        EXPECT_EQ(bytes(), c.release) << c.name;
    }
}

// Host key events, "+name" a press and "-name" a release.
void type(vpc::KeyboardController& keyboard, std::initializer_list<const char*> events) {
    for (const char* e : events) {
        // Any first character other than '+' counts as a release; the rest of the string is the
        // key name.
        if (e[0] == '+')
            keyboard.key_down(key(e + 1));
        else
            keyboard.key_up(key(e + 1));
    }
}

// Each case lists the full byte stream. Cursor and editing keys are wrapped so that software sees
// them unshifted: with Left Shift held, end sends E0 AA (fake release), E0 4F, and on its release
// E0 CF, E0 2A (fake press). With NumLock on and no Shift the fakes are reversed: E0 2A before the
// make and E0 AA after the break.
TEST_F(KeyboardControllerTest, ExtendedKeysComeWithTheFakeShiftsBreakAndSysRqOfAnEnhancedKeyboard) {
    struct Case {
        const char* what;
        bool num_lock;
        std::initializer_list<const char*> events;
        std::vector<uint8_t> bytes;
    };
    // The wrapping at a release follows the Shift state at that moment, not the one at the press.
    // In the pagedown case nothing precedes E0 51, yet E0 D1 is followed by E0 2A because Shift
    // went down in between.
    const Case cases[] = {
        {"a cursor key, NumLock off", false, {"+up", "-up"}, {0xE0, 0x48, 0xE0, 0xC8}},
        {"NumLock on: a fake Left Shift around it",
         true,
         {"+up", "-up"},
         {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA}},
        {"Left Shift held: released before, pressed again after",
         false,
         {"+lshift", "+end", "-end", "-lshift"},
         {0x2A, 0xE0, 0xAA, 0xE0, 0x4F, 0xE0, 0xCF, 0xE0, 0x2A, 0xAA}},
        {"Right Shift held",
         false,
         {"+rshift", "+home", "-home", "-rshift"},
         {0x36, 0xE0, 0xB6, 0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x36, 0xB6}},
        {"both Shifts held: each undone, the last first",
         false,
         {"+lshift", "+rshift", "+delete", "-delete", "-rshift", "-lshift"},
         {0x2A, 0x36, 0xE0, 0xAA, 0xE0, 0xB6, 0xE0, 0x53, 0xE0, 0xD3, 0xE0, 0x36, 0xE0, 0x2A, 0xB6, 0xAA}},
        {"NumLock on and a Shift held: nothing added",
         true,
         {"+lshift", "+insert", "-insert", "-lshift"},
         {0x2A, 0xE0, 0x52, 0xE0, 0xD2, 0xAA}},
        {"what is held at the release counts",
         false,
         {"+pagedown", "+lshift", "-pagedown", "-lshift"},
         {0xE0, 0x51, 0x2A, 0xE0, 0xD1, 0xE0, 0x2A, 0xAA}},
        {"keypad / under NumLock: nothing added", true, {"+kp_divide", "-kp_divide"}, {0xE0, 0x35, 0xE0, 0xB5}},
        {"keypad / with Shift",
         false,
         {"+lshift", "+kp_divide", "-kp_divide", "-lshift"},
         {0x2A, 0xE0, 0xAA, 0xE0, 0x35, 0xE0, 0xB5, 0xE0, 0x2A, 0xAA}},
        {"other extended keys under NumLock",
         true,
         {"+rctrl", "-rctrl", "+kp_enter", "-kp_enter"},
         {0xE0, 0x1D, 0xE0, 0x9D, 0xE0, 0x1C, 0xE0, 0x9C}},
        {"the keypad's own keys under NumLock", true, {"+kp8", "-kp8"}, {0x48, 0xC8}},
        {"Print Screen", false, {"+printscreen", "-printscreen"}, {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}},
        {"Print Screen with Ctrl",
         false,
         {"+lctrl", "+printscreen", "-printscreen", "-lctrl"},
         {0x1D, 0xE0, 0x37, 0xE0, 0xB7, 0x9D}},
        {"Print Screen with Shift",
         false,
         {"+rshift", "+printscreen", "-printscreen", "-rshift"},
         {0x36, 0xE0, 0x37, 0xE0, 0xB7, 0xB6}},
        {"Alt with Print Screen is SysRq",
         false,
         {"+lalt", "+printscreen", "-printscreen", "-lalt"},
         {0x38, 0x54, 0xD4, 0xB8}},
        {"right Alt with Print Screen",
         false,
         {"+ralt", "+printscreen", "-printscreen", "-ralt"},
         {0xE0, 0x38, 0x54, 0xD4, 0xE0, 0xB8}},
        {"Ctrl with Pause is Break",
         false,
         {"+lctrl", "+pause", "-pause", "-lctrl"},
         {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
        {"right Ctrl with Pause",
         false,
         {"+rctrl", "+pause", "-pause", "-rctrl"},
         {0xE0, 0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0xE0, 0x9D}},
        {"a press of NumLock turns the keyboard's NumLock on",
         false,
         {"+numlock", "-numlock", "+left", "-left"},
         {0x45, 0xC5, 0xE0, 0x2A, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0xAA}},
        {"and the next press off",
         true,
         {"+numlock", "-numlock", "+left", "-left"},
         {0x45, 0xC5, 0xE0, 0x4B, 0xE0, 0xCB}},
    };
    for (const Case& c : cases) {
        // Runs on top of the setup the framework has already done, to empty the record and
        // reinstall the handler for each case.
        SetUp();
        // Sets the state directly, so no NumLock scan codes (45 C5) appear in the stream; only the
        // last two cases change it by a key press.
        keyboard().set_num_lock(c.num_lock);
        type(keyboard(), c.events);
        machine().service();
        EXPECT_EQ(bytes(), c.bytes) << c.what;
    }
}

// Plain codes drop the fake Shifts and the special Break code: Ctrl with Pause still sends the
// full E1 sequence instead of E0 46.
TEST_F(KeyboardControllerTest, PlainCodesAreTheExtendedKeysBareAsDosboxSendsThem) {
    struct Case {
        std::initializer_list<const char*> events;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{"+lshift", "+up", "-up", "-lshift"}, {0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xAA}},
        {{"+right", "-right"}, {0xE0, 0x4D, 0xE0, 0xCD}},
        {{"+printscreen", "-printscreen"}, {0xE0, 0x37, 0xE0, 0xB7}},
        {{"+lctrl", "+pause", "-pause", "-lctrl"}, {0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9D}},
    };
    for (const Case& c : cases) {
        SetUp();
        // NumLock is on so that right would get a fake Shift in the normal mode; its bare E0 4D
        // shows that plain codes override this.
        keyboard().set_num_lock(true);
        keyboard().set_plain_codes(true);
        type(keyboard(), c.events);
        machine().service();
        EXPECT_EQ(bytes(), c.bytes);
    }
}

TEST_F(KeyboardControllerTest, ARepeatIsTheMakeCodeAloneWithoutFakeShifts) {
    keyboard().set_num_lock(true);
    keyboard().key_down(key("up"));
    // Repeats fall due at the delay and again one period later, so up is made three times in all,
    // while the fake Shift E0 2A comes once. Advancing time also delivers the bytes, with no
    // separate service call.
    machine().advance_to(machine().now() + KeyboardController::typematic_delay + KeyboardController::typematic_period);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0x48, 0xE0, 0x48}));
    keyboard().key_up(key("up"));
    // Drains the release, with its closing fake Shift, before the record is cleared for the next
    // part.
    machine().service();

    received.clear();
    type(keyboard(), {"+lalt", "+printscreen"});
    // One delay gives one repeat, and it keeps the SysRq code 54 chosen at the press.
    machine().advance_to(machine().now() + KeyboardController::typematic_delay);
    type(keyboard(), {"-printscreen", "-lalt"});
    machine().service();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x38, 0x54, 0x54, 0xD4, 0xB8}));
}

// The controller tracks which keys are down, so a second press does not act as a repeat, and b,
// never pressed, has nothing to release.
TEST_F(KeyboardControllerTest, PressOfAHeldKeyAndReleaseOfAReleasedKeySendNothing) {
    keyboard().key_down(key("a"));
    keyboard().key_down(key("a"));
    keyboard().key_up(key("a"));
    keyboard().key_up(key("a"));
    keyboard().key_up(key("b"));
    machine().service();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x9E}));
}

TEST_F(KeyboardControllerTest, HeldKeyRepeatsAfterTheDelayAtTheTypematicRate) {
    Nanoseconds start = machine().now();
    keyboard().key_down(key("up"));
    machine().service();
    // One nanosecond short of the delay, only the press itself may have arrived.
    machine().advance_to(start + KeyboardController::typematic_delay - 1);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0xE0, 0x48}));

    // The end time is inclusive: repeats at the delay, one period later and two periods later make
    // three, so 2 + 3 * 2 = 8 bytes.
    machine().advance_to(start + KeyboardController::typematic_delay + 2 * KeyboardController::typematic_period);
    ASSERT_EQ(received.size(), 8u);
    for (int repeat = 0; repeat < 3; ++repeat) {
        // The press fills entries 0 and 1, so repeat n has its prefix at 2 + 2n and its make code
        // at 3 + 2n.
        const Received& prefix = received[2 + 2 * repeat];
        EXPECT_EQ(prefix.byte, 0xE0);
        EXPECT_EQ(received[3 + 2 * repeat].byte, 0x48);
        // The schedule counts from the key press, not from the delivery of its bytes. Only the
        // prefix is compared, as the second byte has to wait for the first one's handler.
        EXPECT_EQ(prefix.time,
                  start + KeyboardController::typematic_delay + repeat * KeyboardController::typematic_period);
    }

    received.clear();
    keyboard().key_up(key("up"));
    // Two full delays would show any repeat still scheduled after the release.
    machine().advance_to(machine().now() + 2 * KeyboardController::typematic_delay);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0xE0, 0xC8}));
}

TEST_F(KeyboardControllerTest, OnlyTheLastKeyPressedRepeatsAndItsReleaseEndsTheRepeat) {
    Nanoseconds start = machine().now();
    keyboard().key_down(key("a"));
    // The delay must be longer than these 100 ms, or a would repeat before s is pressed.
    machine().advance_to(start + 100'000'000);
    keyboard().key_down(key("s"));
    // The delay for s runs from its own press. The first repeat of s is due here and comes before
    // the release of a, giving 1F 1F 9E.
    machine().advance_to(start + 100'000'000 + KeyboardController::typematic_delay);
    keyboard().key_up(key("a"));  // the repeat of s goes on
    machine().advance_to(start + 100'000'000 + KeyboardController::typematic_delay +
                         KeyboardController::typematic_period);
    keyboard().key_up(key("s"));
    machine().advance_to(machine().now() + 2 * KeyboardController::typematic_delay);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x1F, 0x1F, 0x9E, 0x1F, 0x9F}));
    EXPECT_FALSE(keyboard().is_down(key("a")));
}

// Pause becomes the last key pressed and so ends the repeat of a, though a is still held; three
// delays then pass without another byte.
TEST_F(KeyboardControllerTest, PauseNeitherRepeatsNorLetsTheKeyBeforeItRepeat) {
    keyboard().key_down(key("a"));
    keyboard().key_down(key("pause"));
    machine().advance_to(machine().now() + 3 * KeyboardController::typematic_delay);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
}

TEST_F(KeyboardControllerTest, NextByteWaitsForTheEndOfInterrupt) {
    send_eoi = false;
    keyboard().key_down(key("up"));
    // A millisecond passes to show that time alone does not free the next byte.
    machine().advance_to(machine().now() + 1'000'000);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0xE0}));
    // The byte already handed to port 60h is not counted as waiting; only the 0x48 behind it is.
    EXPECT_EQ(keyboard().bytes_waiting(), 1u);
    // However often it is read, port 60h holds the one byte until the end of interrupt.
    EXPECT_EQ(pc::in(pc::port::keyboard_data), 0xE0);
    EXPECT_EQ(pc::in(pc::port::keyboard_data), 0xE0);

    pc::out(pc::port::pic_command, pc::pic_end_of_interrupt);
    machine().service();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0xE0, 0x48}));
    EXPECT_EQ(keyboard().bytes_waiting(), 0u);
}

TEST_F(KeyboardControllerTest, StatusPortShowsTheOutputBufferUntilPort60hIsRead) {
    // Keeps the handler from running, so the test itself can find the byte in the output buffer
    // and read it.
    pc::disable_interrupts();
    keyboard().key_down(key("a"));
    EXPECT_EQ(pc::in(pc::port::keyboard_status)&KeyboardController::status_output_full,
              KeyboardController::status_output_full);
    EXPECT_EQ(pc::in(pc::port::keyboard_data), 0x1E);
    EXPECT_EQ(pc::in(pc::port::keyboard_status)&KeyboardController::status_output_full, 0);
    pc::enable_interrupts();
}

TEST_F(KeyboardControllerTest, NothingIsDeliveredWhileTheInterruptFlagIsClear) {
    pc::disable_interrupts();
    keyboard().key_down(key("a"));
    keyboard().key_up(key("a"));
    machine().advance_to(machine().now() + 10'000'000);
    // A port access and a memory access are calls into the machine, where a pending interrupt
    // might be taken; with the flag clear neither may deliver.
    pc::in(pc::port::input_status_1);
    pc::peek(0, 0);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(machine().interrupt_flag());

    // Setting the flag delivers both pending bytes at once, without a service call.
    pc::enable_interrupts();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x9E}));
}

TEST_F(KeyboardControllerTest, TheFlagIsClearInsideTheHandlerAndRestoredAfter) {
    // Static so that the captureless lambda can reach it, and true at first so that a handler that
    // never ran fails the test.
    static bool flag_inside = true;
    pc::FarAddress entry = pc::interrupt_entry([] {
        flag_inside = vpc::Machine::current().interrupt_flag();
        pc::in(pc::port::keyboard_data);
        pc::out(pc::port::pic_command, pc::pic_end_of_interrupt);
    });
    // Only the offset is replaced; the segment word from SetUp stays, which relies on both entries
    // sharing a segment.
    pc::poke_word(0, pc::vector_offset_address(pc::keyboard_vector), entry.offset);
    feed({0x1E});
    EXPECT_FALSE(flag_inside);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(KeyboardControllerTest, MaskedIrqWaitsUntilUnmasked) {
    // Bit n of the mask register blocks IRQ n, so 0x02 masks the keyboard's IRQ 1; the byte is
    // held, not lost.
    pc::out(pc::port::pic_data, 0x02);
    feed({0x1E});
    EXPECT_TRUE(received.empty());
    pc::out(pc::port::pic_data, 0x00);
    machine().service();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E}));
}

TEST_F(KeyboardControllerTest, SpecificEndOfInterruptFreesTheNextByteAndAStrayOneDoesNot) {
    send_eoi = false;
    // An end of interrupt sent too early must not be saved up, or it would let a second byte
    // through after the first.
    pc::out(pc::port::pic_command, pc::pic_end_of_interrupt);  // nothing in service yet
    feed({0x10, 0x11, 0x12});
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x10}));
    // A specific end of interrupt is 0x60 plus the IRQ number, so this one must leave IRQ 1 in
    // service.
    pc::out(pc::port::pic_command, 0x63);  // EOI of IRQ 3, which is not in service
    machine().service();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x10}));
    pc::out(pc::port::pic_command, 0x61);  // EOI of IRQ 1
    machine().service();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x10, 0x11}));
    // The handler for 0x11 sent no end of interrupt either, so IRQ 1 is in service again and its
    // bit, 0x02, is set.
    pc::out(pc::port::pic_command, 0x0B);  // OCW3: port 20h reads the in-service register
    EXPECT_EQ(pc::in(pc::port::pic_command), 0x02);
}

TEST_F(KeyboardControllerTest, BiosHandlerTakesAndDropsEachByte) {
    // Takes the recording handler out of the vector again, so an empty record shows that another
    // handler took the bytes.
    pc::poke_word(0, pc::vector_offset_address(pc::keyboard_vector), vpc::Machine::bios_keyboard_handler.offset);
    pc::poke_word(0, pc::vector_segment_address(pc::keyboard_vector), vpc::Machine::bios_keyboard_handler.segment);
    keyboard().key_down(key("up"));
    machine().service();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(keyboard().bytes_waiting(), 0u);
    EXPECT_FALSE(keyboard().awaiting_end_of_interrupt());
    // One acknowledgement for each byte of E0 48.
    EXPECT_EQ(keyboard().acknowledgements(), 2u);
}

TEST_F(KeyboardControllerTest, RepeatsStopPilingUpWhileNoByteIsTaken) {
    pc::disable_interrupts();
    keyboard().key_down(key("a"));
    // Long enough for the repeats to fill the keyboard's buffer, after which further repeats are
    // discarded.
    machine().advance_to(machine().now() + 10 * KeyboardController::typematic_delay);
    EXPECT_EQ(keyboard().bytes_waiting(), KeyboardController::keyboard_buffer_bytes);
    // A key event is never dropped, even behind a full buffer.
    keyboard().key_up(key("a"));
    EXPECT_EQ(keyboard().bytes_waiting(), KeyboardController::keyboard_buffer_bytes + 1);
    pc::enable_interrupts();
    // The extra two are the byte already in the output buffer, which the waiting count leaves out,
    // and the break code queued past the limit.
    EXPECT_EQ(received.size(), KeyboardController::keyboard_buffer_bytes + 2);
    EXPECT_EQ(received.back().byte, 0x9E);
}

TEST_F(KeyboardControllerTest, ReleaseAllSendsABreakForEveryHeldKey) {
    keyboard().key_down(key("lshift"));
    keyboard().key_down(key("left"));
    keyboard().key_down(key("pause"));
    machine().service();
    received.clear();
    keyboard().release_all();
    machine().service();
    // Shift is released before left, so no fake Shift follows E0 CB. Pause counts as held until
    // now but has no break code to send.
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0xAA, 0xE0, 0xCB}));
    EXPECT_FALSE(keyboard().is_down(key("lshift")));
    EXPECT_FALSE(keyboard().is_down(key("pause")));
}

}  // namespace
}  // namespace keyboard_test
