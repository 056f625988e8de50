// The keyboard handler and key queue, driven through the software PC's keyboard, 8259 and
// vector table as the real machine drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyboard_fixture.h"
#include "platform/pc.h"

namespace keyboard_test {
namespace {

using Bytes = std::vector<uint8_t>;

class KeyboardHandlerTest : public HandlerFixture {};

// What the queue and the state table hold after a stream of bytes.
struct StreamCase {
    const char* what;
    Bytes stream;
    Bytes queue;
    std::vector<std::pair<uint8_t, uint8_t>> states;  // make code, key_state entry
};

TEST_F(KeyboardHandlerTest, StreamsOfBytesGiveTheQueueAndStates) {
    const StreamCase cases[] = {
        {"presses in order", {0x1E, 0x30, 0x2E}, {0x1E, 0x30, 0x2E}, {{0x1E, 0xFF}, {0x30, 0xFF}, {0x2E, 0xFF}}},
        {"press then release", {0x1E, 0x9E}, {0x1E}, {{0x1E, 0x00}}},
        {"NumLock's release is ignored", {0x45, 0xC5}, {0x45}, {{0x45, 0xFF}}},
        {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {0x1D, 0x45}, {{0x1D, 0x00}, {0x45, 0xFF}, {0x61, 0x00}}},
        {"E0 prefix counts as its plain twin", {0xE0, 0x48}, {0x48}, {{0x48, 0xFF}, {0x60, 0x00}}},
        {"extended release", {0xE0, 0x48, 0xE0, 0xC8}, {0x48}, {{0x48, 0x00}}},
        {"repeats queue each time", {0x48, 0x48, 0x48}, {0x48, 0x48, 0x48}, {{0x48, 0xFF}}},
        {"byte 00h is a press of 0", {0x00}, {0x00}, {{0x00, 0xFF}}},
        {"a release without a press", {0x9E}, {}, {{0x1E, 0x00}}},
    };
    for (const StreamCase& c : cases) {
        std::memset(intro::key_state, 0, sizeof intro::key_state);
        intro::key_count = 0;
        for (uint8_t b : c.stream) keyboard().send_byte(b);
        machine().service();
        EXPECT_EQ(pending_queue(), c.queue) << c.what;
        for (auto [make_code, state] : c.states) EXPECT_EQ(intro::key_state[make_code], state) << c.what;
        EXPECT_EQ(keyboard().bytes_waiting(), 0u) << c.what;
    }
}

TEST_F(KeyboardHandlerTest, EveryByteWithBit7SetIsAReleaseAndNeverQueued) {
    std::memset(intro::key_state, intro::key_down, sizeof intro::key_state);
    for (unsigned b = 0x80; b <= 0xFF; ++b) keyboard().send_byte(static_cast<uint8_t>(b));
    machine().service();
    EXPECT_EQ(intro::key_count, 0);
    for (unsigned m = 0; m < 0x80; ++m) EXPECT_EQ(intro::key_state[m], m == 0x45 ? 0xFF : 0x00) << m;
}

TEST_F(KeyboardHandlerTest, HostKeyEventsReachTheQueueAndStateTable) {
    keyboard().key_down(key("ralt"));
    keyboard().key_down(key("pageup"));
    keyboard().key_up(key("pageup"));
    machine().service();
    EXPECT_EQ(pending_queue(), (Bytes{0x38, 0x49}));
    EXPECT_EQ(intro::key_state[0x38], 0xFF);
    EXPECT_EQ(intro::key_state[0x49], 0x00);
}

// What the enhanced keyboard's extra codes do to the handler's state table and queue, and to the
// Left Shift and Escape latch: the handler takes every byte as it comes, so a fake Left Shift
// counts as Left Shift.
TEST_F(KeyboardHandlerTest, FakeShiftsBreakAndSysRqReachTheStateTableQueueAndQuitLatchAsKeys) {
    struct Case {
        const char* what;
        bool num_lock;
        std::vector<std::pair<const char*, bool>> events;  // key, down
        Bytes queue;
        std::vector<std::pair<uint8_t, uint8_t>> states;
        bool quit;
    };
    const Case cases[] = {
        {"NumLock on, Escape while a cursor key is held: a Left Shift that no one pressed",
         true,
         {{"up", true}, {"esc", true}},
         {0x2A, 0x48, 0x01},
         {{0x2A, 0xFF}, {0x48, 0xFF}, {0x60, 0x00}},
         true},
        {"and once the cursor key is let go, the fake Left Shift is up again",
         true,
         {{"up", true}, {"up", false}, {"esc", true}},
         {0x2A, 0x48, 0x01},
         {{0x2A, 0x00}, {0x48, 0x00}},
         false},
        {"Left Shift held, a cursor key down: the Shift reads as up",
         false,
         {{"lshift", true}, {"left", true}, {"esc", true}},
         {0x2A, 0x4B, 0x01},
         {{0x2A, 0x00}, {0x4B, 0xFF}},
         false},
        {"and at the cursor key's release it is down again, queued as a press",
         false,
         {{"lshift", true}, {"left", true}, {"left", false}, {"esc", true}},
         {0x2A, 0x4B, 0x2A, 0x01},
         {{0x2A, 0xFF}, {0x4B, 0x00}},
         true},
        {"Right Shift around keypad /",
         false,
         {{"rshift", true}, {"kp_divide", true}},
         {0x36, 0x35},
         {{0x36, 0x00}, {0x35, 0xFF}},
         false},
        {"Print Screen: a Left Shift and keypad *",
         false,
         {{"printscreen", true}, {"esc", true}},
         {0x2A, 0x37, 0x01},
         {{0x2A, 0xFF}, {0x37, 0xFF}},
         true},
        {"Alt with Print Screen: SysRq, 54h",
         false,
         {{"lalt", true}, {"printscreen", true}, {"printscreen", false}},
         {0x38, 0x54},
         {{0x54, 0x00}, {0x37, 0x00}},
         false},
        {"Ctrl with Pause: Scroll Lock's code, and NumLock's entry stays as it was",
         false,
         {{"lctrl", true}, {"pause", true}, {"pause", false}},
         {0x1D, 0x46},
         {{0x46, 0x00}, {0x45, 0x00}, {0x1D, 0xFF}},
         false},
    };
    for (const Case& c : cases) {
        // Given the handler's state as at load and the keyboard's NumLock as the case says
        std::memset(intro::key_state, 0, sizeof intro::key_state);
        intro::key_count = 0;
        intro::quit_latch = 0;
        keyboard().release_all();
        machine().service();
        std::memset(intro::key_state, 0, sizeof intro::key_state);
        intro::key_count = 0;
        keyboard().set_num_lock(c.num_lock);
        // When the keys are typed
        for (auto [name, down] : c.events) {
            if (down)
                keyboard().key_down(key(name));
            else
                keyboard().key_up(key(name));
        }
        machine().service();
        // Then
        EXPECT_EQ(pending_queue(), c.queue) << c.what;
        for (auto [make_code, state] : c.states)
            EXPECT_EQ(intro::key_state[make_code], state) << c.what << ", entry " << std::hex << int{make_code};
        EXPECT_EQ(intro::quit_combo_pressed(), c.quit) << c.what;
    }
    intro::quit_latch = 0;
}

TEST_F(KeyboardHandlerTest, QueueHoldsTheFirst128PressesAndStateTakesThe129th) {
    for (int i = 0; i < 129; ++i) keyboard().send_byte(static_cast<uint8_t>(i < 128 ? 1 + i % 100 : 0x70));
    machine().service();
    ASSERT_EQ(intro::key_count, 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(intro::key_queue[i], 1 + i % 100) << i;
    EXPECT_EQ(intro::key_state[0x70], 0xFF);
    // Its release is handled as usual, and the count stays at 128.
    feed({0xF0});
    EXPECT_EQ(intro::key_state[0x70], 0x00);
    EXPECT_EQ(intro::key_count, 128);
    EXPECT_EQ(intro::get_key(), 1);
    EXPECT_EQ(intro::key_count, 127);
}

TEST_F(KeyboardHandlerTest, GetKeyTakesTheOldestAndMovesTheWholeQueue) {
    feed({0x1E, 0x30, 0x2E});
    intro::key_queue[127] = 0x55;  // beyond the pending entries: moved down like any other
    EXPECT_EQ(intro::get_key(), 0x1E);
    EXPECT_EQ(intro::key_queue[126], 0x55);
    EXPECT_EQ(intro::key_queue[127], 0x55);
    EXPECT_EQ(intro::get_key(), 0x30);
    EXPECT_EQ(intro::get_key(), 0x2E);
    EXPECT_EQ(intro::get_key(), 0);
    EXPECT_EQ(intro::key_count, 0);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(KeyboardHandlerTest, HandlerTouchesThePortsInOrderAndKeepsPort61hBits) {
    pc::out(pc::port::system_control, 0x03);
    machine().set_port_logging(true);
    feed({0x1E});
    const std::vector<vpc::PortAccess>& log = machine().port_log();
    ASSERT_EQ(log.size(), 5u);
    using Kind = vpc::PortAccess::Kind;
    const vpc::PortAccess expected[] = {{Kind::read, 0x60, 0x1E, 0},
                                        {Kind::read, 0x61, 0x03, 0},
                                        {Kind::write, 0x61, 0x83, 0},
                                        {Kind::write, 0x61, 0x03, 0},
                                        {Kind::write, 0x20, 0x20, 0}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log[i].kind, expected[i].kind) << i;
        EXPECT_EQ(log[i].port, expected[i].port) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(keyboard().acknowledgements(), 1u);
}

// The software PC lets no time pass inside get_key's critical section (it makes no port access
// there), so a press cannot be timed to arrive in it. What the test can do is what such a press
// amounts to: IRQ 1 raised while interrupts are disabled, pending from before get_key's
// disable_interrupts to its enable_interrupts. Were the flag set anywhere in between, the handler
// would run there and append into the queue that is being moved.
TEST_F(KeyboardHandlerTest, PressPendingThroughGetKeyIsTakenAtItsEndBehindTheRemainingEntries) {
    feed({0x1E, 0x30});
    pc::disable_interrupts();
    keyboard().send_byte(0x2E);
    machine().service();
    ASSERT_EQ(intro::key_count, 2) << "pending, not yet taken";
    EXPECT_EQ(intro::get_key(), 0x1E);
    EXPECT_EQ(pending_queue(), (Bytes{0x30, 0x2E}));
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(KeyboardHandlerTest, ClearKeyQueueKeepsTheStateTable) {
    feed({0x1E, 0x30});
    intro::clear_key_queue();
    EXPECT_EQ(intro::key_count, 0);
    EXPECT_EQ(intro::key_state[0x1E], 0xFF);
    EXPECT_EQ(intro::key_state[0x30], 0xFF);
    EXPECT_EQ(intro::get_key(), 0);
}

TEST_F(KeyboardHandlerTest, WaitKeyIgnoresEarlierPressesAndReturnsTheNext) {
    keyboard().key_down(key("a"));
    keyboard().key_up(key("a"));
    keyboard().key_down(key("s"));  // held: its first repeat is the next press
    vpc::Nanoseconds start = machine().now();
    machine().service();
    ASSERT_EQ(pending_queue(), (Bytes{0x1E, 0x1F}));
    EXPECT_EQ(intro::wait_key(), 0x1F);
    EXPECT_GE(machine().now(), start + vpc::KeyboardController::typematic_delay);
    EXPECT_EQ(intro::key_count, 0);
}

TEST_F(KeyboardHandlerTest, AfterRestoreKeysNoLongerReachTheSystem) {
    intro::restore_keyboard_handler();
    feed({0x1E, 0x9E, 0x30});
    EXPECT_EQ(intro::key_count, 0);
    EXPECT_EQ(intro::key_state[0x30], 0x00);
    EXPECT_EQ(keyboard().bytes_waiting(), 0u);
    intro::install_keyboard_handler();
}

TEST_F(KeyboardHandlerTest, StateTableAndQueueOutliveTheHandler) {
    feed({0x1E, 0x2A});
    intro::restore_keyboard_handler();
    EXPECT_EQ(pending_queue(), (Bytes{0x1E, 0x2A}));
    EXPECT_EQ(intro::key_state[0x2A], 0xFF);
    intro::install_keyboard_handler();
}

TEST_F(KeyboardFixture, InstallThenRestoreLeavesVector09hExactlyAsFound) {
    // Canaries on both sides of the vector's four bytes.
    for (uint16_t at = 0x20; at < 0x2C; ++at) pc::poke(0, at, static_cast<uint8_t>(0xA0 + at));
    pc::poke_word(0, 0x24, 0x5678);
    pc::poke_word(0, 0x26, 0x1234);
    Bytes before;
    for (uint16_t at = 0x20; at < 0x2C; ++at) before.push_back(pc::peek(0, at));

    intro::install_keyboard_handler();
    pc::FarAddress entry = pc::interrupt_entry(intro::key_interrupt);
    EXPECT_EQ(pc::peek_word(0, 0x24), entry.offset);
    EXPECT_EQ(pc::peek_word(0, 0x26), entry.segment);
    EXPECT_EQ(intro::saved_key_vector[0], 0x5678);
    EXPECT_EQ(intro::saved_key_vector[1], 0x1234);
    EXPECT_TRUE(machine().interrupt_flag());

    intro::restore_keyboard_handler();
    Bytes after;
    for (uint16_t at = 0x20; at < 0x2C; ++at) after.push_back(pc::peek(0, at));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(KeyboardFixture, BeforeInstallKeysGoToTheBiosAndAreDropped) {
    feed({0x1E, 0x9E});
    EXPECT_EQ(intro::key_count, 0);
    EXPECT_EQ(intro::key_state[0x1E], 0x00);
    EXPECT_EQ(keyboard().bytes_waiting(), 0u);
    intro::install_keyboard_handler();
    feed({0x30});
    EXPECT_EQ(pending_queue(), (Bytes{0x30}));
    intro::restore_keyboard_handler();
}

// Vector 09h is read and written with interrupts disabled, both words in one section, however
// the flag stood at entry: the software PC can deliver a pending keyboard interrupt at every
// platform call the flag allows, and one between the words would go through half a vector.
TEST_F(KeyboardFixture, Vector09hIsReadAndWrittenWithInterruptsDisabled) {
    struct Case {
        const char* what;
        void (*operation)();
        int vector_accesses;  // peek_word and poke_word calls
    };
    for (const Case& c : {Case{"install_keyboard_handler", intro::install_keyboard_handler, 4},
                          Case{"restore_keyboard_handler", intro::restore_keyboard_handler, 2}}) {
        SCOPED_TRACE(c.what);
        pc::enable_interrupts();
        machine().set_flag_logging(true);
        machine().clear_flag_log();
        c.operation();
        machine().set_flag_logging(false);
        int accesses = 0;
        for (const vpc::FlagRecord& r : machine().flag_log()) {
            if (r.kind != vpc::FlagRecord::Kind::call || r.call == nullptr) continue;
            const std::string call = r.call;
            if (call != "peek_word" && call != "poke_word") continue;
            ++accesses;
            EXPECT_FALSE(r.interrupt_flag) << call << " number " << accesses << " with interrupts enabled";
        }
        EXPECT_EQ(accesses, c.vector_accesses);
        EXPECT_TRUE(machine().interrupt_flag()) << "interrupts are not enabled again";
    }
}

}  // namespace
}  // namespace keyboard_test
