// INTRO.COM's keyboard module on DOSBox against the C++ system on the software PC: QUEUE.COM
// (tests/dosbox/i186/queue.S, linked from INTRO.COM's own objects) gives handle_scancode 140
// presses, more than the queue's 128 entries, takes keys back with get_key and reports the
// queue, the state table and the 64 bytes behind key_queue at each checkpoint; the same bytes go
// to the C++ handler here. It also installs and restores the handler: vector 09h must come back
// as it was, and the calls that end a critical section must leave interrupts enabled.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/virtual_pc/machine.h"
#include "system/keyboard/keyboard.h"
#include "tests/dosbox/program_run.h"

namespace {

using namespace std::chrono_literals;
using intro_test::Facts;
using intro_test::hex_text;

const char* const checkpoints[] = {"filled", "taken", "emptied", "refilled"};

// QUEUE.COM's steps with the C++ handler, from the module's state at load.
Facts run_on_software_pc() {
    std::memset(intro::key_state, 0, sizeof intro::key_state);
    std::memset(intro::key_queue, 0, sizeof intro::key_queue);
    intro::key_count = 0;
    vpc::Machine machine;
    Facts facts;
    auto checkpoint = [&facts](const std::string& name) {
        const uint8_t count[2] = {static_cast<uint8_t>(intro::key_count & 0xFF),
                                  static_cast<uint8_t>(intro::key_count >> 8)};
        facts[name + ".count"] = hex_text(count, 2);
        facts[name + ".queue"] = hex_text(intro::key_queue, intro::key_queue_size);
        facts[name + ".state"] = hex_text(intro::key_state, sizeof intro::key_state);
    };
    for (unsigned i = 0; i < 140; ++i) {
        uint8_t make_code = static_cast<uint8_t>((7 * i) % 0x58 + 1);
        intro::handle_scancode(make_code);
        if (i % 4 == 0) intro::handle_scancode(static_cast<uint8_t>(make_code | 0x80));
    }
    intro::handle_scancode(0x45);
    intro::handle_scancode(0xC5);
    checkpoint("filled");
    uint8_t keys[3];
    for (uint8_t& key : keys) key = intro::get_key();
    facts["taken.keys"] = hex_text(keys, 3);
    checkpoint("taken");
    uint16_t given = 0;
    uint8_t last = 0;
    for (uint8_t key = intro::get_key(); key != 0 && given != 1000; key = intro::get_key()) {
        ++given;
        last = key;
    }
    const uint8_t given_bytes[3] = {static_cast<uint8_t>(given & 0xFF), static_cast<uint8_t>(given >> 8), last};
    facts["emptied.given"] = hex_text(given_bytes, 3);
    checkpoint("emptied");
    for (uint8_t code = 0x10; code != 0x15; ++code) intro::handle_scancode(code);
    checkpoint("refilled");
    return facts;
}

unsigned long number(const std::string& hex_bytes) {
    unsigned long value = 0;
    std::vector<uint8_t> bytes = intro_test::hex_bytes(hex_bytes);
    for (size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

TEST(QueueOnDosbox, TheQueueAndStateAreAsOnTheSoftwarePcNothingPastTheQueueChangesAndTheVectorComesBack) {
    // Given QUEUE.COM run to its end on DOSBox
    intro_test::ProgramRun run("queue", "QUEUE.COM");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.ended(60s));
    Facts dosbox;
    ASSERT_TRUE(run.report("QUEUE.TXT", dosbox));

    // Then the handler was installed in vector 09h, in the program's segment, and restored as it was
    const std::string before = dosbox["vector.before"];
    for (const char* fact : {"vector.before", "vector.installed", "vector.restored", "vector.program"})
        ASSERT_EQ(dosbox[fact].size(), std::string(fact) == "vector.program" ? 4u : 8u) << fact;
    EXPECT_NE(dosbox["vector.installed"], before);
    EXPECT_EQ(dosbox["vector.installed"].substr(4), dosbox["vector.program"]);
    EXPECT_EQ(dosbox["vector.restored"], before);
    // And restore_keyboard_handler and get_key, called with interrupts disabled, return with them enabled
    constexpr unsigned long interrupt_flag = 0x200;
    EXPECT_NE(number(dosbox["restore.flags"]) & interrupt_flag, 0u);
    EXPECT_NE(number(dosbox["taken.flags"]) & interrupt_flag, 0u);
    // And the DOS shell takes typed keys afterwards
    EXPECT_TRUE(run.shell_takes_keys());

    // When the same bytes go to the C++ handler on the software PC
    Facts expected = run_on_software_pc();

    // Then the keys taken, the queue and the state table agree, and the guard behind key_queue is untouched
    ASSERT_EQ(dosbox["layout.at"].size(), 8u);
    ASSERT_EQ(dosbox["layout.at"].substr(0, 4), dosbox["layout.at"].substr(4, 4))
        << "the guard does not follow key_queue";
    EXPECT_EQ(dosbox["taken.keys"], expected["taken.keys"]);
    EXPECT_EQ(dosbox["emptied.given"], expected["emptied.given"]);
    std::string untouched;
    for (int i = 0; i < 64; ++i) untouched += "a5";
    for (const char* checkpoint : checkpoints) {
        for (const char* field : {"count", "queue", "state"}) {
            const std::string key = std::string(checkpoint) + "." + field;
            ASSERT_EQ(dosbox.count(key), 1u) << "QUEUE.COM reported no " << key;
            EXPECT_EQ(dosbox[key], expected[key]) << key;
        }
        EXPECT_EQ(dosbox[std::string(checkpoint) + ".guard"], untouched)
            << checkpoint << ": the bytes behind key_queue changed";
    }
}

}  // namespace
