// The queue operations keep interrupts disabled from their first access to key_queue or
// key_count until they return, and return with them enabled, however they were entered: seen in
// the software PC's interrupt-flag log, which has the flag at every platform call and at every
// access that the system code announces (pc::shared_state_access).
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "critical_sections.h"
#include "keyboard_fixture.h"

namespace keyboard_test {
namespace {

using critical_sections::Sections;

// The queue holding these presses and nothing else.
void queue_presses(std::initializer_list<uint8_t> make_codes) {
    intro::key_count = 0;
    for (uint8_t m : make_codes) intro::handle_scancode(m);
}

class QueueCriticalSections : public HandlerFixture {
protected:
    QueueCriticalSections() {
        // wait_key polls get_key until a held key repeats, half a second on: with a port access
        // of a millisecond that is some 500 polls, not 500,000, to log.
        machine_config.io_cycle = 1'000'000;
    }
    std::array<uint8_t, 8> line_{};
};

TEST_F(QueueCriticalSections, EveryQueueOperationIsOneSectionFromItsFirstAccessToItsReturn) {
    struct Case {
        const char* what;
        Sections sections;
        std::function<void()> given;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"get_key, presses pending", Sections::one,
         [] {
             queue_presses({0x1E, 0x30});
         },
         [] { EXPECT_EQ(intro::get_key(), 0x1E); }},
        {"get_key, queue empty", Sections::one, [] { intro::key_count = 0; }, [] { EXPECT_EQ(intro::get_key(), 0); }},
        {"clear_key_queue", Sections::one, [] { queue_presses({0x1E}); }, [] { intro::clear_key_queue(); }},
        {"wait_key: clear_key_queue, then get_key until a press comes", Sections::several,
         [this] {
             keyboard().release_all();
             keyboard().key_down(key("s"));  // queued now, then repeated after the typematic delay
             machine().service();
         },
         [] { EXPECT_EQ(intro::wait_key(), 0x1F); }},
        {"reset_line_input", Sections::one, [] { queue_presses({0x1E}); }, [] { intro::reset_line_input(); }},
        {"read_line_input, queue empty", Sections::one, [] { intro::key_count = 0; },
         [this] { EXPECT_EQ(intro::read_line_input(5, line_.data()), intro::line_none); }},
        {"read_line_input, letters and Backspace used up", Sections::one,
         [] {
             intro::line_length = 0;
             queue_presses({0x1E, 0x1F, 0x0E, 0x20});
         },
         [this] { EXPECT_EQ(intro::read_line_input(5, line_.data()), intro::line_none); }},
        {"read_line_input, Enter", Sections::one,
         [] {
             queue_presses({0x1E, 0x1C, 0x1F});
         },
         [this] { EXPECT_EQ(intro::read_line_input(5, line_.data()), intro::line_enter); }},
        {"read_line_input, Escape", Sections::one, [] { queue_presses({0x01}); },
         [this] { EXPECT_EQ(intro::read_line_input(5, line_.data()), intro::line_escape); }},
    };
    for (const Case& c : cases) {
        critical_sections::expect_critical_section(machine(), c.what, c.sections, c.given, c.operation);
        intro::key_count = 0;
    }
}

}  // namespace
}  // namespace keyboard_test
