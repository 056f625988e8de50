// Key translation, line input, the direction mask and the latched Left Shift + Escape test.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "keyboard_fixture.h"
#include "platform/pc.h"

namespace keyboard_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds scancodes straight to the handler's own routine, so no interrupt has to run. The presses
// join whatever is still pending, because key_count is not cleared here; a test that needs an
// empty queue calls reset_line_input first.
void queue_presses(std::initializer_list<uint8_t> make_codes) {
    for (uint8_t m : make_codes) intro::handle_scancode(m);
}

// Replaces the whole set of held keys, so hold({}) releases everything. It writes key_state
// directly and therefore queues no presses.
void hold(std::initializer_list<uint8_t> make_codes) {
    std::memset(intro::key_state, 0, sizeof intro::key_state);
    for (uint8_t m : make_codes) intro::key_state[m] = intro::key_down;
}

TEST(KeyChars, TableAsGiven) {
    const char expected[] = ">>1234567890>>>>QWERTZUIOP>>>>ASDFGHJKL>>>>>YXCVBNM>>>>>> ";
    // The terminating NUL of the literal is not part of the table. This must be an ASSERT: with a
    // longer table the loop below would read past the literal.
    ASSERT_EQ(sizeof expected - 1, sizeof intro::key_chars);
    for (size_t i = 0; i < sizeof intro::key_chars; ++i) EXPECT_EQ(intro::key_chars[i], expected[i]) << i;
}

TEST(ScancodeToChar, CharactersAndKeysWithout) {
    // The make code is the index into the table: 0x15 is 21, five places after 'Q' at 16, which
    // gives 'Z'. Entries marked '>' must come back as 0, and so must codes past the last entry,
    // the space at 0x39.
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0x15, 'Z'}, {0x2C, 'Y'}, {0x0B, '0'}, {0x02, '1'}, {0x10, 'Q'}, {0x32, 'M'}, {0x39, ' '}, {0x00, 0},
        {0x01, 0},   {0x0E, 0},   {0x1C, 0},   {0x38, 0},   {0x3A, 0},   {0x7F, 0},   {0x80, 0},   {0xFF, 0},
    };
    for (auto [make_code, c] : cases) EXPECT_EQ(intro::scancode_to_char(make_code), c) << int(make_code);
    // The counter is wider than a byte because a uint8_t would wrap at 255 and the loop would not
    // end.
    for (unsigned m = 0; m < 256; ++m) {
        uint8_t c = intro::scancode_to_char(static_cast<uint8_t>(m));
        EXPECT_NE(c, '>');
        EXPECT_FALSE(c >= 'a' && c <= 'z');
    }
}

class LineInputTest : public KeyboardFixture {
protected:
    // The caller's buffer, with canaries behind the n + 1 bytes it may use.
    static constexpr size_t canary = 8;
    // 256 bytes hold the greatest line, 255 characters and its terminator.
    std::array<uint8_t, 256 + canary> buffer_{};

    void fill_buffer(uint8_t value) { buffer_.fill(value); }
    // Reads up to the first zero byte, so a test that filled the buffer with 0x77 may call this
    // only after a line has been stored.
    std::string text() const { return std::string(reinterpret_cast<const char*>(buffer_.data())); }
    void expect_untouched_from(size_t first, uint8_t value) const {
        for (size_t i = first; i < buffer_.size(); ++i) EXPECT_EQ(buffer_[i], value) << "byte " << i;
    }
};

TEST_F(LineInputTest, EmptyQueueReturnsNoneAndChangesNothing) {
    fill_buffer(0x77);
    intro::line_length = 2;
    EXPECT_EQ(intro::read_line_input(3, buffer_.data()), intro::line_none);
    EXPECT_EQ(intro::line_length, 2);
    expect_untouched_from(0, 0x77);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(LineInputTest, TypingBackspaceAndEnter) {
    fill_buffer(0x77);
    intro::reset_line_input();
    // A, S, D and F against a greatest length of 3: F is used up but not stored. The terminator
    // goes into byte 3, so byte 4 is the first that must keep its fill.
    queue_presses({0x1E, 0x1F, 0x20, 0x21});
    EXPECT_EQ(intro::read_line_input(3, buffer_.data()), intro::line_none);
    EXPECT_EQ(text(), "ASD");
    EXPECT_EQ(intro::line_length, 3);
    EXPECT_EQ(intro::key_count, 0);
    expect_untouched_from(4, 0x77);

    // No reset in between: line_length carries the line from one call to the next, and Backspace
    // moves the terminator back over the D.
    queue_presses({0x0E});
    EXPECT_EQ(intro::read_line_input(3, buffer_.data()), intro::line_none);
    EXPECT_EQ(text(), "AS");
    EXPECT_EQ(intro::line_length, 2);

    queue_presses({0x1C});
    EXPECT_EQ(intro::read_line_input(3, buffer_.data()), intro::line_enter);
    EXPECT_EQ(text(), "AS");
    EXPECT_EQ(intro::line_length, 2);
    EXPECT_EQ(intro::key_count, 0);
    EXPECT_TRUE(machine().interrupt_flag());
}

TEST_F(LineInputTest, EnterOrEscapeEndsTheCallAndDiscardsTheRest) {
    struct Case {
        std::vector<uint8_t> presses;
        uint8_t result;
        std::string line;
        uint8_t length;
    };
    const Case cases[] = {
        {{0x1E, 0x1C, 0x1F}, intro::line_enter, "A", 1},
        {{0x1E, 0x01, 0x1F}, intro::line_escape, "A", 1},
        {{0x1E, 0x1F, 0x0E, 0x01}, intro::line_escape, "A", 1},
        {{0x01}, intro::line_escape, "", 0},
    };
    for (const Case& c : cases) {
        // Filled with zeros so that text() also reads as empty in the last case, where no
        // character is stored.
        fill_buffer(0);
        intro::reset_line_input();
        for (uint8_t m : c.presses) intro::handle_scancode(m);
        EXPECT_EQ(intro::read_line_input(5, buffer_.data()), c.result);
        EXPECT_EQ(text(), c.line);
        EXPECT_EQ(intro::line_length, c.length);
        EXPECT_EQ(intro::key_count, 0);
        EXPECT_TRUE(machine().interrupt_flag());
    }
}

TEST_F(LineInputTest, KeysWithoutCharacterAndBackspaceAtZeroAreUsedUp) {
    fill_buffer(0x77);
    intro::reset_line_input();
    // Backspace on an empty line must not take the length below 0, where a byte would wrap to 255.
    // The others are '>' entries, such as 0x0C, or lie past the table, such as 0x3B.
    queue_presses({0x0E, 0x0C, 0x0F, 0x3B, 0x4C, 0x3A, 0x00, 0x2A});
    EXPECT_EQ(intro::read_line_input(10, buffer_.data()), intro::line_none);
    EXPECT_EQ(intro::line_length, 0);
    EXPECT_EQ(intro::key_count, 0);
    expect_untouched_from(0, 0x77);
}

// With a greatest length of 0 not even a terminator is written, although the presses are still
// taken and Enter still ends the call.
TEST_F(LineInputTest, GreatestLengthZeroStoresNothingButStillEdits) {
    fill_buffer(0x77);
    intro::reset_line_input();
    queue_presses({0x1E, 0x0E, 0x39});
    EXPECT_EQ(intro::read_line_input(0, buffer_.data()), intro::line_none);
    expect_untouched_from(0, 0x77);
    queue_presses({0x1E, 0x1C});
    EXPECT_EQ(intro::read_line_input(0, buffer_.data()), intro::line_enter);
    expect_untouched_from(0, 0x77);
}

TEST_F(LineInputTest, GreatestLength255FillsTheWholeBuffer) {
    fill_buffer(0x77);
    intro::reset_line_input();
    // 300 presses are offered in three rounds, with the queue emptied after each; the surplus must
    // neither wrap the length nor reach byte 256, just behind the terminator.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) intro::handle_scancode(0x1E);
        intro::read_line_input(255, buffer_.data());
    }
    EXPECT_EQ(intro::line_length, 255);
    EXPECT_EQ(text(), std::string(255, 'A'));
    expect_untouched_from(256, 0x77);
}

TEST_F(LineInputTest, ResetDiscardsPendingPressesAndKeepsTheBuffer) {
    fill_buffer(0);
    intro::reset_line_input();
    queue_presses({0x1E, 0x1F});
    intro::read_line_input(5, buffer_.data());
    queue_presses({0x20});
    intro::reset_line_input();
    EXPECT_EQ(intro::key_count, 0);
    EXPECT_EQ(intro::line_length, 0);
    EXPECT_EQ(text(), "AS");
    // The new line starts at byte 0 and brings its own terminator, so the S of the old "AS" no
    // longer shows.
    queue_presses({0x2C});
    intro::read_line_input(5, buffer_.data());
    EXPECT_EQ(text(), "Y");
}

// As for get_key (keyboard_test.cpp): no time passes inside the line input's critical section on
// the software PC, so the press is made pending from before the call to its end, which is what a
// press arriving while the queue is used in place amounts to.
TEST_F(LineInputTest, PressPendingThroughLineInputIsTakenAtItsEndIntoEntry0) {
    intro::install_keyboard_handler();
    intro::reset_line_input();
    queue_presses({0x1E, 0x1F});
    // With the flag clear, the byte waits until read_line_input enables interrupts on its way out.
    // By then the queue has been emptied, so D lands in entry 0 and is missing from the text.
    pc::disable_interrupts();
    keyboard().send_byte(0x20);
    machine().service();
    EXPECT_EQ(intro::read_line_input(5, buffer_.data()), intro::line_none);
    EXPECT_EQ(pending_queue(), (Bytes{0x20}));
    EXPECT_EQ(text(), "AS");
    intro::restore_keyboard_handler();
}

TEST_F(KeyboardFixture, DirectionMask) {
    struct Case {
        std::vector<uint8_t> held;
        uint8_t mask;
    };
    // Up is 0x01, down 0x02, left 0x04, right 0x08, and codes 0x38 and 0x32 add 0x10 and 0x20.
    // Left beats right and up beats down. A diagonal key replaces the direction instead of adding
    // to it: 0x4D with 0x47 gives 0x05, not 0x0D. Between diagonals, 0x47 beats 0x49, and 0x51
    // beats both 0x49 and 0x4F.
    const Case cases[] = {
        {{}, 0x00},
        {{0x4D}, 0x08},
        {{0x4D, 0x4B}, 0x04},
        {{0x48, 0x50}, 0x01},
        {{0x48, 0x4D}, 0x09},
        {{0x49}, 0x09},
        {{0x47}, 0x05},
        {{0x4F}, 0x06},
        {{0x51}, 0x0A},
        {{0x4D, 0x47}, 0x05},
        {{0x49, 0x47}, 0x05},
        {{0x4F, 0x51}, 0x0A},
        {{0x49, 0x51}, 0x0A},
        {{0x50, 0x38, 0x32}, 0x32},
        {{0x32}, 0x20},
        {{0x38}, 0x10},
        {{0x4C, 0x36, 0x1D}, 0x00},
    };
    for (const Case& c : cases) {
        std::memset(intro::key_state, 0, sizeof intro::key_state);
        for (uint8_t m : c.held) intro::key_state[m] = intro::key_down;
        EXPECT_EQ(intro::read_direction(), c.mask) << ::testing::PrintToString(c.held);
    }
}

TEST_F(KeyboardFixture, DirectionMaskFollowsExtendedKeysThroughTheHandler) {
    intro::install_keyboard_handler();
    keyboard().key_down(key("up"));
    keyboard().key_down(key("ralt"));
    machine().service();
    // 0x01 for up and 0x10 for right Alt: the extended keys count like 0x48 and 0x38. Alt stays
    // down below, so keypad 3 gives 0x0A + 0x10 = 0x1A.
    EXPECT_EQ(intro::read_direction(), 0x11);
    keyboard().key_up(key("up"));
    keyboard().key_down(key("kp3"));
    machine().service();
    EXPECT_EQ(intro::read_direction(), 0x1A);
    intro::restore_keyboard_handler();
}

TEST_F(KeyboardFixture, QuitComboLatches) {
    // The incomplete combinations come first, since once the latch is set every later call returns
    // true. Right Shift, 0x36, does not stand in for the left one.
    hold({0x2A});
    EXPECT_FALSE(intro::quit_combo_pressed());
    hold({0x01});
    EXPECT_FALSE(intro::quit_combo_pressed());
    hold({0x36, 0x01});
    EXPECT_FALSE(intro::quit_combo_pressed());
    EXPECT_EQ(intro::quit_latch, 0);

    hold({0x2A, 0x01});
    // hold queues nothing, so the Escape press is placed in the queue by hand.
    intro::key_count = 1;
    intro::key_queue[0] = 0x01;
    EXPECT_TRUE(intro::quit_combo_pressed());
    EXPECT_EQ(intro::quit_latch, 1);
    EXPECT_EQ(intro::key_count, 1);  // the Escape press stays queued
    hold({});
    EXPECT_TRUE(intro::quit_combo_pressed());
    EXPECT_TRUE(intro::quit_combo_pressed());
}

}  // namespace
}  // namespace keyboard_test
