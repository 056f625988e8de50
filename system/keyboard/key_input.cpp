/*
 * Turns the make codes gathered by the keyboard interrupt into characters, an edited text line, a
 * direction mask and a quit test. Line input drains the key queue, while the direction and quit
 * tests read the table of held keys and leave the queue alone. A line grows over repeated calls,
 * so reset_line_input belongs before each new one.
 */
#include "system/keyboard/key_input.h"

#include "platform/pc.h"
#include "system/keyboard/keyboard.h"

namespace intro {
namespace {

constexpr uint8_t no_char = '>';
// Equals the 58 entries of key_chars; a code from here up would index past the table.
constexpr uint8_t first_without_char = 0x3A;
constexpr uint8_t make_escape = 0x01;
constexpr uint8_t make_backspace = 0x0E;
constexpr uint8_t make_enter = 0x1C;
constexpr uint8_t make_left_shift = 0x2A;
constexpr uint8_t make_alt = 0x38;
constexpr uint8_t make_m = 0x32;

// The handler writes key_state between any two reads; each entry is read whole, once.
bool held(uint8_t make_code) { return static_cast<const volatile uint8_t*>(key_state)[make_code] != key_up; }

// A held key first adds its sets bits to the mask, then removes its clears bits.
struct DirectionKey {
    uint8_t make_code;
    uint8_t sets;
    uint8_t clears;
};

constexpr uint8_t up = 0x01;
constexpr uint8_t down = 0x02;
constexpr uint8_t left = 0x04;
constexpr uint8_t right = 0x08;
constexpr uint8_t alt_bit = 0x10;
constexpr uint8_t m_bit = 0x20;

// In this order, so that on each axis the held key that comes last decides.
constexpr DirectionKey direction_keys[] = {
    {0x4D, right, left},
    {0x50, down, up},
    {0x4B, left, right},
    {0x48, up, down},
    {0x49, up | right, down | left},
    {0x47, up | left, down | right},
    {0x4F, down | left, up | right},
    {0x51, down | right, up | left},
    {make_alt, alt_bit, 0},
    {make_m, m_bit, 0},
};

}  // namespace

// QWERTZ capitals, digits and the space; '>' where a key has no character.
const uint8_t key_chars[58] = {
    '>', '>', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '>', '>', '>', '>', 'Q', 'W', 'E', 'R',
    'T', 'Z', 'U', 'I', 'O', 'P', '>', '>', '>', '>', 'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', '>',
    '>', '>', '>', '>', 'Y', 'X', 'C', 'V', 'B', 'N', 'M', '>', '>', '>', '>', '>', '>', ' ',
};
// Characters in the current line, kept between calls of read_line_input.
uint8_t line_length = 0;
uint8_t quit_latch = 0;

uint8_t scancode_to_char(uint8_t make_code) {
    if (make_code >= first_without_char) return 0;
    uint8_t c = key_chars[make_code];
    return c == no_char ? 0 : c;
}

// The caller's buffer is not touched, so old text stays there until a key changes it.
void reset_line_input() {
    clear_key_queue();
    line_length = 0;
}

// The buffer needs greatest_length + 1 bytes: with 8, the last character goes to index 7 and its
// zero to index 8. Every return must enable interrupts again.
uint8_t read_line_input(uint8_t greatest_length, uint8_t* buffer) {
    // One critical section for the whole queue: it is used in place, by position.
    pc::disable_interrupts();
    if (queued_count() == 0) {
        pc::enable_interrupts();
        return line_none;
    }
    uint8_t length = line_length;
    // Entries are not shifted: i rises as the count falls, so three queued keys are read at 0, 1
    // and 2.
    for (uint16_t i = 0;; ++i) {
        uint8_t make_code = queued_key(i);
        if (make_code == make_backspace) {
            if (length > 0) {
                --length;
                buffer[length] = 0;
            }
        } else if (make_code == make_escape) {
            queued_count() = 0;
            pc::enable_interrupts();
            return line_escape;
        } else if (make_code == make_enter) {
            // Drops keys queued behind Enter; line_length already holds the finished length.
            queued_count() = 0;
            pc::enable_interrupts();
            return line_enter;
        } else if (make_code < first_without_char && length < greatest_length && key_chars[make_code] != no_char) {
            buffer[length] = key_chars[make_code];
            buffer[length + 1] = 0;
            ++length;
        }
        line_length = length;
        --queued_count();
        if (queued_count() == 0) {
            pc::enable_interrupts();
            return line_none;
        }
    }
}

uint8_t read_direction() {
    uint8_t mask = 0;
    for (const DirectionKey& key : direction_keys) {
        if (!held(key.make_code)) continue;
        // With 4Dh and 4Bh both held, 08h becomes (08h | 04h) & ~08h = 04h, so left wins.
        mask = static_cast<uint8_t>((mask | key.sets) & ~key.clears);
    }
    return mask;
}

bool quit_combo_pressed() {
    // Once latched, the answer stays true after the keys are released.
    if (quit_latch != 0) return true;
    if (held(make_left_shift) && held(make_escape)) {
        quit_latch = 1;
        return true;
    }
    return false;
}

}  // namespace intro
