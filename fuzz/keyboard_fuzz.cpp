// Keyboard byte streams interleaved with the queue operations and line input.
//
// The input is a list of operations, each an operation byte and its argument bytes:
//   op % 8 = 0-2  handle_scancode(a)
//            3    a flood: handle_scancode(b) a + 1 times
//            4    get_key
//            5    clear_key_queue
//            6    read_line_input into the line's buffer
//            7    a % 4 = 0: reset_line_input and a new greatest length b (buffer of b + 1 bytes)
//                         1: read_direction; 2: quit_combo_pressed; 3: scancode_to_char(b)
// A model of the queue, the state table and the line editor, written from their rules, runs
// beside the real ones; after every operation the two must agree. The line's buffer is a host
// array of exactly greatest length + 1 bytes, so a write past it is caught.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

#include "fuzz/fuzz_machine.h"
#include "system/keyboard/key_input.h"
#include "system/keyboard/keyboard.h"

namespace {

constexpr char chars[] = ">>1234567890>>>>QWERTZUIOP>>>>ASDFGHJKL>>>>>YXCVBNM>>>>>> ";
constexpr uint8_t no_char = '>';
constexpr uint8_t escape = 0x01, backspace = 0x0E, enter = 0x1C, left_shift = 0x2A, numlock = 0x45;

struct Model {
    uint8_t state[128] = {};
    std::deque<uint8_t> queue;
    uint8_t line_length = 0;
    bool latch = false;

    void scancode(uint8_t b) {
        uint8_t m = b & 0x7F;
        bool press = (b & 0x80) == 0;
        if (press && queue.size() < intro::key_queue_size) queue.push_back(m);
        if (!(!press && m == numlock)) state[m] = press ? 0xFF : 0x00;
    }
    uint8_t get() {
        if (queue.empty()) return 0;
        uint8_t m = queue.front();
        queue.pop_front();
        return m;
    }
    uint8_t line(uint8_t n, uint8_t* buffer) {
        if (queue.empty()) return intro::line_none;
        uint8_t len = line_length;
        for (uint8_t m : queue) {
            if (m == backspace) {
                if (len > 0) buffer[--len] = 0;
            } else if (m == escape || m == enter) {
                queue.clear();
                return m == escape ? intro::line_escape : intro::line_enter;
            } else if (m < 0x3A && len < n && static_cast<uint8_t>(chars[m]) != no_char) {
                buffer[len] = static_cast<uint8_t>(chars[m]);
                buffer[len + 1] = 0;
                ++len;
            }
            line_length = len;
        }
        queue.clear();
        return intro::line_none;
    }
    uint8_t direction() const {
        struct Row {
            uint8_t code, sets, clears;
        };
        static constexpr Row rows[] = {{0x4D, 0x08, 0x04}, {0x50, 0x02, 0x01}, {0x4B, 0x04, 0x08}, {0x48, 0x01, 0x02},
                                       {0x49, 0x09, 0x06}, {0x47, 0x05, 0x0A}, {0x4F, 0x06, 0x09}, {0x51, 0x0A, 0x05},
                                       {0x38, 0x10, 0x00}, {0x32, 0x20, 0x00}};
        uint8_t mask = 0;
        for (const Row& r : rows) {
            if (state[r.code] != 0) mask = static_cast<uint8_t>((mask | r.sets) & ~r.clears);
        }
        return mask;
    }
    bool quit() {
        if (!latch && state[left_shift] != 0 && state[escape] != 0) latch = true;
        return latch;
    }
};

uint8_t to_char(uint8_t m) {
    if (m >= 0x3A) return 0;
    uint8_t c = static_cast<uint8_t>(chars[m]);
    return c == no_char ? 0 : c;
}

void compare(const Model& model) {
    fuzz::expect(intro::key_count == model.queue.size(), "key_count differs from the model");
    for (size_t i = 0; i < model.queue.size(); ++i)
        fuzz::expect(intro::key_queue[i] == model.queue[i], "key_queue differs from the model");
    fuzz::expect(std::memcmp(intro::key_state, model.state, sizeof model.state) == 0,
                 "key_state differs from the model");
    fuzz::expect(intro::line_length == model.line_length, "line_length differs from the model");
    fuzz::expect(fuzz::machine().interrupt_flag(), "interrupts left disabled");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool fenced = [] {
        fuzz::fence_memory({});
        return true;
    }();
    (void)fenced;
    // Every input starts from the state at load.
    intro::key_count = 0;
    std::memset(intro::key_state, 0, sizeof intro::key_state);
    std::memset(intro::key_queue, 0, sizeof intro::key_queue);
    intro::line_length = 0;
    intro::quit_latch = 0;
    Model model;

    uint8_t greatest = 16;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[greatest + 1u]);
    std::unique_ptr<uint8_t[]> model_buffer(new uint8_t[greatest + 1u]);
    std::memset(buffer.get(), 0xEE, greatest + 1u);
    std::memset(model_buffer.get(), 0xEE, greatest + 1u);

    fuzz::InputReader input(data, size);
    while (!input.empty()) {
        uint8_t op = input.byte();
        uint8_t a = input.byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2:
                intro::handle_scancode(a);
                model.scancode(a);
                break;
            case 3: {
                uint8_t b = input.byte();
                for (unsigned i = 0; i <= a; ++i) {
                    intro::handle_scancode(b);
                    model.scancode(b);
                }
                break;
            }
            case 4: fuzz::expect(intro::get_key() == model.get(), "get_key differs from the model"); break;
            case 5:
                intro::clear_key_queue();
                model.queue.clear();
                break;
            case 6: {
                uint8_t expected = model.line(greatest, model_buffer.get());
                fuzz::expect(intro::read_line_input(greatest, buffer.get()) == expected,
                             "read_line_input: result differs from the model");
                fuzz::expect(std::memcmp(buffer.get(), model_buffer.get(), greatest + 1u) == 0,
                             "read_line_input: buffer differs from the model");
                break;
            }
            default:
                switch (a % 4) {
                    case 0:
                        greatest = input.byte();
                        buffer.reset(new uint8_t[greatest + 1u]);
                        model_buffer.reset(new uint8_t[greatest + 1u]);
                        std::memset(buffer.get(), 0xEE, greatest + 1u);
                        std::memset(model_buffer.get(), 0xEE, greatest + 1u);
                        intro::reset_line_input();
                        model.queue.clear();
                        model.line_length = 0;
                        break;
                    case 1: fuzz::expect(intro::read_direction() == model.direction(), "read_direction differs"); break;
                    case 2:
                        fuzz::expect(intro::quit_combo_pressed() == model.quit(), "quit_combo_pressed differs");
                        break;
                    default: {
                        uint8_t m = input.byte();
                        fuzz::expect(intro::scancode_to_char(m) == to_char(m), "scancode_to_char differs");
                        break;
                    }
                }
                break;
        }
        compare(model);
    }
    fuzz::check_fence();
    return 0;
}
