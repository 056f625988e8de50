// The machine's core: runs end through DOS, the vector table at power-on, interrupt entries.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"

namespace {

void terminate_with_7() { pc::dos_terminate(7); }
void return_at_once() {}

// Tells the two normal ends of a run apart: the DOS exit call, which carries a status, and a plain
// return. One machine can run several programs in turn.
TEST(Machine, RunEndsWithTheStatusOfDosTerminate) {
    vpc::Machine machine;
    vpc::RunResult result = machine.run(terminate_with_7);
    EXPECT_EQ(result.end, vpc::RunResult::End::terminated);
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(machine.run(return_at_once).end, vpc::RunResult::End::returned);
}

TEST(Machine, PowerOffUnwindsAtTheNextPlatformCall) {
    vpc::Machine machine;
    machine.power_off();
    // The loop has no exit of its own, so only the port read can end the run.
    vpc::RunResult result = machine.run([] {
        for (;;) pc::in(pc::port::input_status_1);
    });
    EXPECT_EQ(result.end, vpc::RunResult::End::powered_off);
}

TEST(Machine, KeyboardVectorStartsAtTheBiosHandler) {
    vpc::Machine machine;
    // F000:E987 is the standard PC BIOS entry for the keyboard interrupt.
    EXPECT_EQ(pc::peek_word(0, pc::vector_offset_address(pc::keyboard_vector)), 0xE987);
    EXPECT_EQ(pc::peek_word(0, pc::vector_segment_address(pc::keyboard_vector)), 0xF000);
}

// Asking twice for one handler must give the same address, so it can be compared or installed
// again.
TEST(Machine, InterruptEntriesAreStablePerHandler) {
    vpc::Machine machine;
    pc::FarAddress a = pc::interrupt_entry(return_at_once);
    pc::FarAddress b = pc::interrupt_entry(return_at_once);
    EXPECT_EQ(a.segment, b.segment);
    EXPECT_EQ(a.offset, b.offset);
}

TEST(Machine, EachPortAccessTakesOneIoCycleOfVirtualTime) {
    vpc::Machine machine;
    vpc::Nanoseconds before = machine.now();
    pc::out(0x80, 0);
    pc::in(0x80);
    // A write and a read cost the same, one cycle each.
    EXPECT_EQ(machine.now() - before, 2 * machine.config().io_cycle);
}

TEST(Machine, HugeAddressAdvancesTheSegmentBy1000hPer64KiB) {
    // 0x12345 is one whole 64 KiB plus 0x2345, so the segment grows by 0x1000.
    pc::FarAddress a = pc::huge_address(0x2000, 0x12345);
    EXPECT_EQ(a.segment, 0x3000);
    EXPECT_EQ(a.offset, 0x2345);
}

}  // namespace

namespace {

// Block copies move bytes in ascending order, as rep movsb does, whichever path they take.
TEST(Machine, BlockCopiesAreAscendingEvenWhenTheyOverlap) {
    vpc::Machine machine;
    for (uint16_t i = 0; i < 8; ++i) pc::poke(0x1000, i, static_cast<uint8_t>(i + 1));
    // Byte 0 goes to 1, then that copy goes to 2, and so on, until all eight hold 1.
    pc::copy_far({0x1000, 1}, {0x1000, 0}, 7);  // destination above the source: the first byte repeats
    for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(pc::peek(0x1000, i), 1) << i;

    for (uint16_t i = 0; i < 8; ++i) pc::poke(0x2000, i, static_cast<uint8_t>(i + 1));
    pc::copy_far({0x2000, 0}, {0x2000, 1}, 7);  // destination below: a plain shift down
    for (uint16_t i = 0; i < 7; ++i) EXPECT_EQ(pc::peek(0x2000, i), i + 2) << i;
}

TEST(Machine, BlockCopiesWrapTheOffsetWithinTheSegment) {
    vpc::Machine machine;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The bytes land at FFFE, FFFF, 0000 and 0001 of the same segment, so the third is found at
    // offset 0.
    pc::copy_to_far({0x3000, 0xFFFE}, bytes, 4);
    EXPECT_EQ(pc::peek(0x3000, 0xFFFF), 2);
    EXPECT_EQ(pc::peek(0x3000, 0x0000), 3);
    uint8_t back[4] = {};
    pc::copy_from_far(back, {0x3000, 0xFFFE}, 4);
    // The fourth byte comes from offset 1, so reading back must wrap the same way.
    EXPECT_EQ(back[3], 4);
}

}  // namespace
