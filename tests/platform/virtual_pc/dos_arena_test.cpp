// The software PC's DOS memory arena: the program owning all memory at start, 4Ah, 48h, 49h, and
// the refusals that DOS gives.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"

namespace {

using vpc::ArenaBlock;
using vpc::Dos;
using vpc::DosError;

// 800h, as the test of the starting arena shows: the control block at psp - 1 is read at 7FF0h.
constexpr uint16_t psp = Dos::program_segment_prefix;

vpc::MachineConfig with_memory(uint32_t kib) {
    vpc::MachineConfig c;
    c.conventional_kib = kib;
    return c;
}

// The resize that start-up makes: from the PSP to the top of the stack.
uint16_t footprint() {
    // Turns the far address of the stack's top into a paragraph number and takes the program's
    // first paragraph from it. For example, offset 2000h in the program's own segment gives 200h
    // paragraphs. The division drops any part of a paragraph.
    pc::FarAddress top = pc::stack_top();
    return static_cast<uint16_t>(top.segment + top.offset / 16 - pc::program_segment());
}

// The pc:: calls take no machine, so a test constructs its vpc::Machine before calling this. A
// failed ASSERT leaves only this helper, not the test that called it.
void shrink_program() { ASSERT_TRUE(pc::dos_resize_block(pc::program_segment(), footprint())); }

TEST(DosArena, ProgramStartsOwningAllConventionalMemory) {
    vpc::Machine machine;
    std::vector<ArenaBlock> blocks = machine.dos().blocks();
    ASSERT_EQ(blocks.size(), 1u);
    // A block's control block (MCB) is the one paragraph before its memory. 'Z' marks the last
    // block of the chain and 'M' one that has another after it.
    EXPECT_EQ(blocks[0].mcb, psp - 1);
    EXPECT_EQ(blocks[0].signature, 'Z');
    EXPECT_EQ(blocks[0].owner, psp);
    EXPECT_EQ(blocks[0].paragraphs, 0xA000 - psp);
    EXPECT_EQ(machine.memory().read(0x7FF0), 'Z');
    EXPECT_EQ(pc::peek_word(psp, 2), 0xA000) << "the PSP's memory top";

    uint16_t segment = 0;
    // Starts at a value other than the expected 0, so the check below proves that the refusal
    // wrote it.
    uint16_t largest = 0xFFFF;
    EXPECT_FALSE(pc::dos_allocate(1, segment, largest));
    EXPECT_EQ(machine.dos().last_error(), DosError::insufficient_memory);
    EXPECT_EQ(largest, 0);
}

TEST(DosArena, FootprintCoversTheProgramAndItsStack) {
    vpc::Machine machine;
    EXPECT_EQ(footprint(), Dos::program_paragraphs);
    // PSP, code and data, then a 1,024-byte stack below SS:SP.
    EXPECT_GE(static_cast<uint32_t>(footprint()) * 16, 0x100u + 1024u + 0x1000u);
    // 1000h paragraphs are 64 KiB, the reach of a 16-bit offset.
    EXPECT_LT(footprint(), 0x1000) << "a .COM lives in one segment";
}

TEST(DosArena, ShrinkingTheProgramFreesTheRest) {
    vpc::Machine machine;
    shrink_program();
    std::vector<ArenaBlock> blocks = machine.dos().blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].signature, 'M');
    EXPECT_EQ(blocks[0].paragraphs, footprint());
    EXPECT_TRUE(blocks[1].free());
    EXPECT_EQ(blocks[1].mcb, psp + footprint());
    // The 1 is the new control block's own paragraph: the program, that paragraph and the free
    // rest add up to A000h - psp.
    EXPECT_EQ(blocks[1].paragraphs, 0xA000 - psp - footprint() - 1);

    uint16_t a = 0, largest = 0;
    // 2580h paragraphs are 9,600 * 16 = 153,600 bytes, one unpacked picture.
    ASSERT_TRUE(pc::dos_allocate(0x2580, a, largest));
    EXPECT_EQ(a, psp + footprint() + 1) << "first fit, right after the program";
    EXPECT_EQ(machine.dos().blocks()[1].owner, psp);
}

TEST(DosArena, ConventionalMemorySizeIsConfigurable) {
    struct Case {
        uint32_t kib;
        uint16_t top;
    };
    // A KiB is 64 paragraphs, so 256 gives 4000h. 1024 would give 10000h and is held at A000h,
    // where video memory begins. 0 is raised until the program just fits.
    const Case cases[] = {{640, 0xA000}, {256, 0x4000}, {1024, 0xA000}, {0, psp + Dos::program_paragraphs}};
    for (const Case& c : cases) {
        vpc::Machine machine(with_memory(c.kib));
        EXPECT_EQ(machine.dos().memory_top(), c.top) << c.kib;
        EXPECT_EQ(machine.dos().blocks().size(), 1u) << c.kib;
    }
}

TEST(DosArena, RefusalGivesTheLargestFreeBlock) {
    // Room for one picture buffer, not two: 196 KiB ends at 3100h.
    vpc::Machine machine(with_memory(196));
    shrink_program();
    uint16_t a = 0, b = 0, largest = 0;
    ASSERT_TRUE(pc::dos_allocate(0x2580, a, largest));
    EXPECT_FALSE(pc::dos_allocate(0x2580, b, largest));
    // What lies between the end of the first buffer and 3100h, less one paragraph for the control
    // block. If a were A01h, the buffer would end at 2F81h and 17Eh paragraphs would be left.
    EXPECT_EQ(largest, 0x3100 - (a + 0x2580) - 1);
    EXPECT_EQ(b, 0) << "the segment is not written on refusal";
    // The size reported must really be obtainable. It takes the free block whole, so nothing is
    // split off and this block ends the chain.
    ASSERT_TRUE(pc::dos_allocate(largest, b, largest));
    EXPECT_EQ(machine.dos().blocks().back().signature, 'Z');
}

TEST(DosArena, FreedNeighboursJoinForTheNextAllocation) {
    vpc::Machine machine;
    shrink_program();
    uint16_t a = 0, b = 0, c = 0, d = 0, largest = 0;
    ASSERT_TRUE(pc::dos_allocate(0x100, a, largest));
    ASSERT_TRUE(pc::dos_allocate(0x100, b, largest));
    // This third block stays in use and keeps the two freed ones apart from the free memory at the
    // end. Without it, b could join that memory, and the exact fit below would prove nothing.
    ASSERT_TRUE(pc::dos_allocate(0x100, c, largest));
    ASSERT_TRUE(pc::dos_free(a));
    ASSERT_TRUE(pc::dos_free(b));
    // 100h + MCB + 100h: exactly the two freed blocks joined.
    ASSERT_TRUE(pc::dos_allocate(0x201, d, largest));
    // Had the two not been joined, neither would hold 201h paragraphs, and first fit would have
    // gone on to the memory behind c.
    EXPECT_EQ(d, a);
    EXPECT_EQ(machine.dos().blocks()[2].mcb, c - 1);
}

TEST(DosArena, FreeAndResizeRefuseWhatIsNoBlock) {
    vpc::Machine machine;
    shrink_program();
    uint16_t a = 0, largest = 0;
    ASSERT_TRUE(pc::dos_allocate(0x100, a, largest));
    // In order: a segment inside a block, the block's own control block, one below the program and
    // one above the top of memory.
    const uint16_t not_blocks[] = {static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a - 1), 0x0100, 0xB000};
    for (uint16_t s : not_blocks) {
        EXPECT_FALSE(pc::dos_free(s)) << std::hex << s;
        EXPECT_EQ(machine.dos().last_error(), DosError::invalid_block) << std::hex << s;
        EXPECT_FALSE(pc::dos_resize_block(s, 1)) << std::hex << s;
    }
    // The program, a and the free rest, so the refused calls have neither split nor joined
    // anything.
    EXPECT_EQ(machine.dos().blocks().size(), 3u);
}

TEST(DosArena, ResizeGrowsIntoFreeSpaceOnly) {
    vpc::Machine machine;
    shrink_program();
    uint16_t a = 0, b = 0, largest = 0;
    ASSERT_TRUE(pc::dos_allocate(0x100, a, largest));
    ASSERT_TRUE(pc::dos_allocate(0x100, b, largest));
    // One paragraph more than it has is already too much, because b's control block follows
    // directly.
    EXPECT_FALSE(pc::dos_resize_block(a, 0x101)) << "the next block is in use";
    EXPECT_EQ(machine.dos().last_error(), DosError::insufficient_memory);
    EXPECT_EQ(machine.dos().blocks()[1].paragraphs, 0x100);

    // Gives back 80h paragraphs: one becomes a control block and 7Fh are free. Growing to 2000h
    // then needs more than that piece, so it works only if the piece joins the free memory behind
    // it.
    ASSERT_TRUE(pc::dos_resize_block(b, 0x80));
    ASSERT_TRUE(pc::dos_resize_block(b, 0x2000)) << "grows into the free block it left";
    EXPECT_EQ(machine.dos().blocks()[2].paragraphs, 0x2000);
    EXPECT_EQ(machine.dos().blocks().back().signature, 'Z');
    EXPECT_FALSE(pc::dos_resize_block(b, 0xFFFF));
}

TEST(DosArena, OverwrittenControlBlockTrashesTheArena) {
    vpc::Machine machine;
    shrink_program();
    uint16_t a = 0, b = 0, largest = 0;
    ASSERT_TRUE(pc::dos_allocate(0x100, a, largest));
    // Offset 0 of the control block is its signature, and 'X' is neither 'M' nor 'Z'. The arena is
    // kept in the machine's own memory, so a stray write by the program can break it as on a real
    // PC.
    pc::poke(static_cast<uint16_t>(a - 1), 0, 'X');
    EXPECT_FALSE(pc::dos_allocate(0x100, b, largest));
    EXPECT_EQ(machine.dos().last_error(), DosError::arena_trashed);
    // Freeing fails too, although the segment is one that an allocation returned: its control
    // block can no longer be recognised.
    EXPECT_FALSE(pc::dos_free(a));
}

}  // namespace
