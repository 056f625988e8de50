// Memory blocks and file access (dos/) on the software PC: allocation tables, whole-file loads
// bounded by their room, and output files.
#include "system/dos/dos.h"

#include <gtest/gtest.h>

#include "platform/virtual_pc/machine.h"
#include "tests/support/temp_folder.h"

namespace {

using dos_test::Bytes;
using dos_test::TempFolder;

// Exercises the intro memory and file calls on a software PC whose DOS serves files from a
// temporary folder. The fixture gives each test a new machine and shrinks the program's block so
// that memory can be allocated. Load tests put a file in the folder, fill a fixed buffer and its
// canaries with prepare_buffer, load, then compare the buffer and the machine's log of reads. The
// fill has to come before the load, because it is what shows which bytes were left alone.
// Allocation tests look at the arena's blocks, and output tests inspect the file after closing its
// handle.
constexpr uint32_t room = 153600;
// Segment 2000h is linear 20000h, so a room of 153,600 (25800h) bytes ends just before 45800h and
// its last byte is 457Fh:000Fh.
constexpr uint16_t buffer_segment = 0x2000;
constexpr uint8_t canary = 0xA5;
constexpr uint32_t canary_bytes = 256;

// One 3Fh call: where to, how many asked, how many came.
struct Read {
    uint16_t segment;
    uint16_t offset;
    uint16_t count;
    uint16_t bytes_read;
};

// Lets EXPECT_EQ compare whole vectors of reads, so a wrong address, count or result in one call
// fails the case.
bool operator==(const Read& a, const Read& b) {
    return a.segment == b.segment && a.offset == b.offset && a.count == b.count && a.bytes_read == b.bytes_read;
}
// GoogleTest finds this by its name and argument type, and prints a failed comparison as addresses
// in hex and counts in decimal.
void PrintTo(const Read& r, std::ostream* os) {
    *os << std::hex << r.segment << ":" << r.offset << " count " << std::dec << r.count << " -> " << r.bytes_read;
}

class DosModule : public ::testing::Test {
protected:
    // Cuts the program's block off at the top of its stack, which leaves the memory above free for
    // the tests to allocate. DOS sizes blocks in 16-byte paragraphs, so the stack offset is
    // divided by 16 and added to its segment.
    explicit DosModule(uint32_t kib = 640) : machine(config(kib)) {
        pc::FarAddress top = pc::stack_top();
        pc::dos_resize_block(pc::program_segment(),
                             static_cast<uint16_t>(top.segment + top.offset / 16 - pc::program_segment()));
    }

    vpc::MachineConfig config(uint32_t kib) {
        vpc::MachineConfig c;
        c.folder = folder.path();
        c.conventional_kib = kib;
        return c;
    }

    // Given the buffer at 2000h:0000h of `room` bytes of `fill` framed by canaries.
    void prepare_buffer(uint8_t fill = 0x11) {
        // Real-mode linear address: segment times 16. The canaries lie directly below and above
        // the room, so a write that strays by one byte hits one.
        uint32_t base = buffer_segment * 16u;
        for (uint32_t i = 0; i < canary_bytes; ++i) {
            machine.memory().write(base - 1 - i, canary);
            machine.memory().write(base + room + i, canary);
        }
        for (uint32_t i = 0; i < room; ++i) machine.memory().write(base + i, fill);
    }
    Bytes buffer(uint32_t count) const {
        Bytes out(count);
        for (uint32_t i = 0; i < count; ++i) out[i] = machine_memory().read(buffer_segment * 16u + i);
        return out;
    }
    bool canaries_intact() const {
        uint32_t base = buffer_segment * 16u;
        for (uint32_t i = 0; i < canary_bytes; ++i) {
            if (machine_memory().read(base - 1 - i) != canary || machine_memory().read(base + room + i) != canary)
                return false;
        }
        return true;
    }
    // The const_cast lets the const helpers reach memory(); they only read through the reference
    // it returns.
    const vpc::Memory& machine_memory() const { return const_cast<vpc::Machine&>(machine).memory(); }

    bool load(const char* name) { return intro::load_file(name, {buffer_segment, 0}, room); }

    // Copies the machine's log since its start into comparable records, so a test that loads
    // several files must skip the earlier entries itself.
    std::vector<Read> reads() const {
        std::vector<Read> out;
        for (const vpc::DosRead& r : const_cast<vpc::Machine&>(machine).dos().reads())
            out.push_back({r.destination.segment, r.destination.offset, r.count, r.bytes_read});
        return out;
    }

    // Must stay declared before machine: members are built in this order, and config() reads the
    // folder's path while machine is being initialised.
    TempFolder folder;
    vpc::Machine machine;
};

TEST_F(DosModule, EmptyTableAllocatesNothing) {
    uint16_t untouched = 0x1234;
    // A size of 0 ends the table. Its pointer is valid here so that the test can see that nothing
    // is stored through it.
    intro::AllocationEntry table[] = {{0, &untouched}};
    auto before = machine.dos().blocks().size();
    EXPECT_TRUE(intro::allocate_blocks(table));
    EXPECT_EQ(untouched, 0x1234);
    EXPECT_EQ(machine.dos().blocks().size(), before);
}

TEST_F(DosModule, TableStoresEachBlockInOrder) {
    uint16_t a = 0, b = 0;
    intro::AllocationEntry table[] = {{0x2580, &a}, {0x2580, &b}, {0, nullptr}};
    ASSERT_TRUE(intro::allocate_blocks(table));
    // 2580h paragraphs are 153,600 bytes, and DOS puts a one-paragraph header before each block,
    // so the second block starts 2581h after the first.
    EXPECT_EQ(b, a + 0x2581);
    uint16_t block = 0;
    EXPECT_TRUE(intro::free_block(a));
    // One paragraph past a block's start is not a block, so DOS has nothing to free there.
    EXPECT_FALSE(intro::free_block(static_cast<uint16_t>(a + 1)));
    // The small request lands in the hole that freeing the first block left, below the second
    // block, which is still held.
    EXPECT_TRUE(intro::allocate_block(0x100, block));
    EXPECT_EQ(block, a);
}

class TightMemory : public DosModule {
protected:
    TightMemory() : DosModule(196) {}  // room for one 153,600-byte block, not two
};

TEST_F(TightMemory, SecondBufferRefusedKeepsTheFirst) {
    uint16_t picture = 0, load = 0x7777;
    intro::AllocationEntry table[] = {{0x2580, &picture}, {0x2580, &load}, {0, nullptr}};
    // A refused entry fails the call without undoing the earlier ones: the first segment stays
    // stored and allocated, and the refused entry's variable keeps its old value.
    EXPECT_FALSE(intro::allocate_blocks(table));
    EXPECT_NE(picture, 0);
    EXPECT_EQ(load, 0x7777);
    std::vector<vpc::ArenaBlock> blocks = machine.dos().blocks();
    // The program, the picture buffer and the remainder too small for a second buffer.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].segment(), picture);
    EXPECT_FALSE(blocks[1].free());
}

TEST_F(DosModule, LoadReadsInBlocksOf32KiBAdvancingTheSegment) {
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<Read> reads;
    };
    // The segment moves on by 800h (32,768 / 16) after each full-size request, even when fewer
    // bytes came: the 7,232 bytes of odd.dat at 2800h are followed by a read at 3000h. A read of 0
    // bytes is what ends a load.
    const Case cases[] = {
        {"empty.dat", 0, {{0x2000, 0, 0x8000, 0}}},
        {"two.dat", 65536, {{0x2000, 0, 0x8000, 0x8000}, {0x2800, 0, 0x8000, 0x8000}, {0x3000, 0, 0x8000, 0}}},
        {"odd.dat", 40000, {{0x2000, 0, 0x8000, 0x8000}, {0x2800, 0, 0x8000, 7232}, {0x3000, 0, 0x8000, 0}}},
        // Exactly the room: four full reads, one of what is left, then one byte into the room's
        // last byte that finds the end.
        {"full.dat",
         room,
         {{0x2000, 0, 0x8000, 0x8000},
          {0x2800, 0, 0x8000, 0x8000},
          {0x3000, 0, 0x8000, 0x8000},
          {0x3800, 0, 0x8000, 0x8000},
          {0x4000, 0, 22528, 22528},
          {0x457F, 0xF, 1, 0}}},
    };
    for (const Case& c : cases) {
        Bytes content = dos_test::pattern(c.size, 3);
        folder.write(c.name, content);
        prepare_buffer();
        size_t before = machine.dos().reads().size();
        ASSERT_TRUE(load(c.name)) << c.name;
        std::vector<Read> made = reads();
        // All cases share one machine, so the reads of earlier cases are dropped from the front.
        made.erase(made.begin(), made.begin() + static_cast<long>(before));
        EXPECT_EQ(made, c.reads) << c.name;
        // Padding with the fill value makes the next comparison also prove that the buffer beyond
        // the file's end was not touched.
        content.resize(room, 0x11);
        EXPECT_EQ(buffer(room), content) << c.name;
        EXPECT_TRUE(canaries_intact()) << c.name;
        EXPECT_EQ(machine.dos().open_files(), 0) << c.name;
    }
}

TEST_F(DosModule, FileLongerThanTheRoomFailsWithoutWritingBeyondIt) {
    // One byte too many is the closest miss; 40,000 too many would overrun by more than a whole
    // read if the bound were ignored.
    for (uint32_t size : {room + 1, room + 40000}) {
        Bytes content = dos_test::pattern(size, 5);
        folder.write("big.dat", content);
        prepare_buffer();
        EXPECT_FALSE(load("big.dat")) << size;
        EXPECT_TRUE(canaries_intact()) << size;
        EXPECT_EQ(machine.dos().open_files(), 0) << size;
        Bytes loaded = buffer(room);
        // The room holds the file's first bytes; its last byte took the one byte that showed
        // the file goes on.
        EXPECT_TRUE(std::equal(loaded.begin(), loaded.end() - 1, content.begin())) << size;
        EXPECT_EQ(loaded.back(), content[room]) << size;
    }
}

TEST_F(DosModule, RoomSmallerThanOneReadIsKept) {
    folder.write("f.dat", dos_test::pattern(100));
    prepare_buffer();
    EXPECT_TRUE(intro::load_file("f.dat", {buffer_segment, 0}, 100));
    EXPECT_FALSE(intro::load_file("f.dat", {buffer_segment, 0}, 99));
    // Byte 100 lies just past both rooms, so it still holds the fill after the load that fits and
    // the one that does not.
    EXPECT_EQ(buffer(101).back(), 0x11);
    EXPECT_FALSE(intro::load_file("f.dat", {buffer_segment, 0}, 0)) << "no room for any byte";
    EXPECT_EQ(machine.dos().open_files(), 0);
}

TEST_F(DosModule, LoadAtAnOffsetKeepsTheOffset) {
    Bytes content = dos_test::pattern(70000, 9);
    folder.write("f.dat", content);
    prepare_buffer();
    // The room shrinks by the same 8 bytes, so it still ends where the canaries begin.
    ASSERT_TRUE(intro::load_file("f.dat", {buffer_segment, 8}, room - 8));
    Bytes loaded = buffer(8 + 70000);
    EXPECT_EQ(Bytes(loaded.begin() + 8, loaded.end()), content);
    EXPECT_EQ(reads().back().offset, 8);
    EXPECT_EQ(reads().back().segment, 0x3800) << "the fourth read, which finds the end";
}

TEST_F(DosModule, MissingFileWritesNothingAndLeavesNoHandle) {
    prepare_buffer();
    EXPECT_FALSE(load("missing.dat"));
    EXPECT_EQ(buffer(room), Bytes(room, 0x11));
    EXPECT_EQ(machine.dos().open_files(), 0);
    // The open failed, so no read may be issued.
    EXPECT_TRUE(machine.dos().reads().empty());
}

TEST_F(DosModule, RefusedReadClosesTheHandleAndFails) {
    folder.write("f.dat", dos_test::pattern(100000));
    prepare_buffer();
    // Counts from 0: the first read succeeds and the second is refused, which gives the two logged
    // below. An undisturbed load of 100,000 bytes would take five.
    machine.dos().fail_reads_from(1);
    EXPECT_FALSE(load("f.dat"));
    EXPECT_EQ(machine.dos().open_files(), 0);
    EXPECT_EQ(machine.dos().reads().size(), 2u) << "no read after the refusal";
    EXPECT_TRUE(canaries_intact());
}

TEST_F(DosModule, OpenOrCreateKeepsAnExistingFile) {
    folder.write("out.dat", dos_test::pattern(100));
    uint16_t h = 0;
    ASSERT_TRUE(intro::open_or_create("OUT.DAT", h));
    // Five words are the 10 bytes written next; both halves of EEEEh are equal, so byte order does
    // not matter.
    pc::fill_far_words({0x2000, 0}, 0xEEEE, 5);
    ASSERT_TRUE(intro::write_block(h, 10, {0x2000, 0}));
    ASSERT_TRUE(intro::close_file(h));
    Bytes expected = dos_test::pattern(100);
    std::fill_n(expected.begin(), 10, 0xEE);
    EXPECT_EQ(folder.read("out.dat"), expected);
    // The handle was given back by the first close, so a second one must report failure.
    EXPECT_FALSE(intro::close_file(h));
}

// DOS gets the access byte DOS defines for each use: 00h (read, compatibility sharing) to load,
// 11h (write, deny read and write to others) to write. The software PC keeps only the access
// mode, so the byte is read from its record of the opens.
TEST_F(DosModule, EachOpenGivesDosTheAccessByteForItsUse) {
    folder.write("out.dat", dos_test::pattern(100));
    folder.write("in.dat", dos_test::pattern(100));
    uint16_t h = 0;
    ASSERT_TRUE(intro::open_or_create("OUT.DAT", h));
    ASSERT_TRUE(intro::close_file(h));
    EXPECT_EQ(machine.dos().files().last_open().access, 0x11);
    prepare_buffer();
    ASSERT_TRUE(load("in.dat"));
    EXPECT_EQ(machine.dos().files().last_open().access, 0x00);
    ASSERT_EQ(machine.dos().files().opens().size(), 2u);
    EXPECT_EQ(machine.dos().files().opens()[0].access, 0x11);
}

TEST_F(DosModule, OpenOrCreateMakesANewEmptyFile) {
    uint16_t h = 0;
    ASSERT_TRUE(intro::open_or_create("new.dat", h));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "new.dat"));
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "new.dat"), 0u);
    ASSERT_TRUE(intro::write_block(h, 0, {0x2000, 0}));
    ASSERT_TRUE(intro::close_file(h));
    // A path that climbs out of the folder is refused, and the check below shows that no handle is
    // left open by it.
    EXPECT_FALSE(intro::open_or_create("..\\escape.dat", h));
    EXPECT_EQ(machine.dos().open_files(), 0);
}

TEST_F(DosModule, WriteOfNothingCutsTheFileAtThePosition) {
    folder.write("out.dat", dos_test::pattern(100));
    uint16_t h = 0;
    ASSERT_TRUE(intro::open_or_create("out.dat", h));
    ASSERT_TRUE(intro::write_block(h, 30, {0x2000, 0}));
    // In DOS a write of 0 bytes sets the file's length to the current position, here 30, so the
    // old bytes 30 to 99 go.
    ASSERT_TRUE(intro::write_block(h, 0, {0x2000, 0}));
    ASSERT_TRUE(intro::close_file(h));
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "out.dat"), 30u);
    EXPECT_FALSE(intro::write_block(h, 1, {0x2000, 0})) << "a closed handle";
}

TEST_F(DosModule, WriteCutShortByAFullDiskFailsAndHandsOnTheCountWritten) {
    // Given a new file on a disk with room for 25 bytes
    machine.dos().set_free_disk_bytes(25);
    uint16_t h = 0;
    ASSERT_TRUE(intro::open_or_create("out.dat", h));
    pc::fill_far_words({0x2000, 0}, 0xEEEE, 16);

    // When 10 bytes are written, then 20, then 1
    uint16_t written = 0xFFFF;
    // Leaves 15 of the 25 bytes free, so the next write of 20 can only be met in part.
    EXPECT_TRUE(intro::write_block(h, 10, {0x2000, 0}, written));
    EXPECT_EQ(written, 10);
    EXPECT_FALSE(intro::write_block(h, 20, {0x2000, 0}, written)) << "DOS wrote 15 of 20 and said nothing";
    EXPECT_EQ(written, 15);
    EXPECT_FALSE(intro::write_block(h, 1, {0x2000, 0})) << "nothing written at all";
    EXPECT_TRUE(intro::write_block(h, 0, {0x2000, 0})) << "a write of nothing asks for no room";
    ASSERT_TRUE(intro::close_file(h));

    // Then the file holds the 25 bytes that fitted
    EXPECT_EQ(folder.read("out.dat"), Bytes(25, 0xEE));
}

}  // namespace
