// Display adapter operations, seen at the ports and in the adapter they drive.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "system/display/display.h"

namespace {

using vpc::Machine;
using vpc::PortAccess;

// Each test gets its own machine, put in 640x480 with 16 colours by SetUp. Tests act through pc::
// and intro:: calls and look at the result in vga, which refers into machine and so must be
// declared after it.
struct Display : ::testing::Test {
    Machine machine;
    vpc::Vga& vga = machine.vga();
    void SetUp() override {
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        pc::bios_set_palette_registers(intro::palette_registers);
    }
    // The port writes an operation makes, as (port, value) pairs.
    std::vector<std::pair<uint16_t, uint8_t>> writes_of(void (*operation)()) {
        // Clearing first drops what SetUp and earlier operations logged. Reads are filtered out
        // below, so an expected list says nothing of the status reads an operation makes.
        machine.clear_port_log();
        machine.set_port_logging(true);
        operation();
        machine.set_port_logging(false);
        std::vector<std::pair<uint16_t, uint8_t>> w;
        for (const PortAccess& a : machine.port_log()) {
            if (a.kind == PortAccess::Kind::write) w.push_back({a.port, a.value});
        }
        return w;
    }
    // The index register stays at the given index afterwards.
    void poke_crtc(uint8_t index, uint8_t value) {
        pc::out(pc::port::crtc_index, index);
        pc::out(pc::port::crtc_data, value);
    }
};

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

TEST_F(Display, SetDacWithCountZeroWritesAll256Entries) {
    std::vector<uint8_t> colours(768);
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i % 64);
    machine.set_port_logging(true);
    intro::set_dac(7, 0, colours.data());
    size_t data_writes = 0;
    // The comparison adds 1 for each access to the data port: 256 entries of three components make
    // 768.
    for (const PortAccess& a : machine.port_log()) data_writes += a.port == pc::port::dac_data;
    EXPECT_EQ(data_writes, 768u);
    EXPECT_EQ(vga.dac()[7 * 3], colours[0]);
    EXPECT_EQ(vga.dac()[6 * 3 + 2], colours[767]);  // entry 6 is the 256th from 7
}

// Every component has its own value, 1 to 30, so a misplaced one shows. Entries 250-255 take the
// first 18, and entries 0-3 take 19 to 30.
TEST_F(Display, SetDacRunningPastEntry255WrapsToEntry0ReadingColoursStraightOn) {
    uint8_t colours[30];
    for (uint8_t i = 0; i < 30; ++i) colours[i] = static_cast<uint8_t>(i + 1);
    intro::set_dac(250, 10, colours);
    EXPECT_EQ(vga.dac()[250 * 3], 1);
    EXPECT_EQ(vga.dac()[255 * 3 + 2], 18);
    EXPECT_EQ(vga.dac()[0], 19);
    EXPECT_EQ(vga.dac()[3 * 3 + 2], 30);
    EXPECT_EQ(vga.dac()[4 * 3], 0x2A);  // entry 4 keeps the BIOS's red
}

TEST_F(Display, SetSplitLineSpreadsTenBitsOverThreeRegistersAndIgnoresTheRest) {
    // Given 07h and 09h with their other bits set as a case says, the CRT controller's write
    // protection (11h bit 7) lifted so that 07h takes them all
    pc::out(pc::port::crtc_index, 0x11);
    // Kept so that the protection can be switched on again at the end with the other bits of 11h
    // unchanged.
    uint8_t vertical_retrace_end = pc::in(pc::port::crtc_data);
    pc::out(pc::port::crtc_data, static_cast<uint8_t>(vertical_retrace_end & 0x7F));
    struct Case {
        uint16_t line;
        uint8_t overflow_before, scan_line_before;
        uint8_t overflow, scan_line;
    };
    // Bits 0-7 of the line go to 18h, bit 8 to bit 4 of 07h and bit 9 to bit 6 of 09h. For 234h
    // that is 34h, a cleared bit 4 (FFh becomes EFh) and a set bit 6. In the last case 5Ah becomes
    // 4Ah, while A5h has bit 6 clear already.
    const Case cases[] = {
        {0x234, 0xFF, 0xFF, 0xEF, 0xFF},   // bit 8 clear, bit 9 set, the other 14 bits kept
        {0x1234, 0xFF, 0xFF, 0xEF, 0xFF},  // bits 10-15 ignored
        {0x1FF, 0xEF, 0xFF, 0xFF, 0xBF},   // bit 8 set, bit 9 clear
        {0x300, 0x00, 0x00, 0x10, 0x40},  {0x0FF, 0x5A, 0xA5, 0x4A, 0xA5},
    };
    for (const Case& c : cases) {
        poke_crtc(0x07, c.overflow_before);
        poke_crtc(0x09, c.scan_line_before);
        // Were 07h still protected, it would not take the starting value and the case would prove
        // nothing about the kept bits.
        ASSERT_EQ(vga.crtc_register(0x07), c.overflow_before);
        // When the split line is set
        intro::set_split_line(c.line);
        // Then line compare holds the ten bits and every other bit of 07h and 09h is as it was
        EXPECT_EQ(vga.crtc_register(0x18), static_cast<uint8_t>(c.line)) << std::hex << c.line;
        EXPECT_EQ(vga.crtc_register(0x07), c.overflow) << std::hex << c.line;
        EXPECT_EQ(vga.crtc_register(0x09), c.scan_line) << std::hex << c.line;
        EXPECT_EQ(vga.crtc().line_compare(), c.line & 0x3FF) << std::hex << c.line;
    }

    // And under the protection, which does not cover bit 4 of 07h, the split still takes
    pc::out(pc::port::crtc_index, 0x11);
    pc::out(pc::port::crtc_data, static_cast<uint8_t>(vertical_retrace_end | 0x80));
    poke_crtc(0x07, 0x00);  // protected: only bit 4 takes
    // Read back rather than taken as 0, because the protected write leaves the other bits alone.
    // The last case left 4Ah here, so the split at 1FFh, with bit 8 set, must give 5Ah.
    uint8_t overflow = vga.crtc_register(0x07);
    intro::set_split_line(0x1FF);
    EXPECT_EQ(vga.crtc_register(0x07), overflow | 0x10);
    EXPECT_EQ(vga.crtc().line_compare(), 0x1FF);
}

TEST_F(Display, RegisterOperationsWriteTheValuesOfTheTable) {
    struct Case {
        void (*operation)();
        Writes expected;
    };
    // Index 33h at 3C0h is register 13h with bit 5 set, which keeps the display on. The panning
    // value is doubled: 3 gives 6, and 80h gives 0 in a byte. Each write mode goes out with bit 6
    // set, so 03h becomes 43h and 41h stays. The start address goes out high byte first.
    const Case cases[] = {
        {[] { intro::set_pixel_panning(3); }, {{0x3C0, 0x33}, {0x3C0, 0x06}}},
        {[] { intro::set_pixel_panning(0x80); }, {{0x3C0, 0x33}, {0x3C0, 0x00}}},
        {[] { intro::set_write_mode(0x00); }, {{0x3CE, 0x05}, {0x3CF, 0x40}}},
        {[] { intro::set_write_mode(0x03); }, {{0x3CE, 0x05}, {0x3CF, 0x43}}},
        {[] { intro::set_write_mode(0x41); }, {{0x3CE, 0x05}, {0x3CF, 0x41}}},
        {[] { intro::set_start_address(0x1234); }, {{0x3D4, 0x0C}, {0x3D5, 0x12}, {0x3D4, 0x0D}, {0x3D5, 0x34}}},
        {intro::enable_display, {{0x3C0, 0x20}}},
    };
    for (const Case& c : cases) EXPECT_EQ(writes_of(c.operation), c.expected);
    EXPECT_EQ(vga.crtc().start_address(), 0x1234);
    // Port 3C0h takes index and data in turn. enable_display, the last case, writes only an index,
    // so the port expects an index again only if the operation resets that turn afterwards.
    EXPECT_TRUE(vga.attribute().expects_index());
}

TEST_F(Display, ProtectSplitFromPanningSetsBit5OfModeControlOnly) {
    intro::protect_split_from_panning();
    // 01h is the graphics bit the video mode had set; it must survive next to bit 5.
    EXPECT_EQ(vga.attribute_register(0x10), 0x01 | 0x20);
    EXPECT_TRUE(vga.attribute().expects_index());
}

TEST_F(Display, UnchainedModeIsMode13hUnchainedWithEveryColourBlack) {
    pc::out(pc::port::dac_write_index, 77);  // any start index
    intro::set_unchained_mode();
    for (int i = 0; i < 768; ++i) ASSERT_EQ(vga.dac()[i], 0) << i;
    // Mode 13h has 0Eh here. Clearing bit 3 ends the chaining of the four planes, and bit 2 stays
    // set, which gives 06h.
    EXPECT_EQ(vga.sequencer_register(0x04), (0x0E & ~0x08) | 0x04);
    EXPECT_EQ(vga.crtc_register(0x14), 0x00);
    EXPECT_EQ(vga.crtc_register(0x17), 0xE3);
    // Unchaining changes registers only, so the BIOS still takes the mode for 13h.
    EXPECT_EQ(machine.bios_video().current_mode(), 0x13);
    // The map mask 04h opens plane 2 alone. With chaining, the low two bits of address 1 would
    // choose plane 1 instead, so the byte at offset 1 of plane 2 shows that the mode is unchained.
    pc::out(pc::port::sequencer_index, 0x02);
    pc::out(pc::port::sequencer_data, 0x04);
    pc::poke(0xA000, 1, 0x99);  // one byte in one plane, no chaining
    EXPECT_EQ(vga.plane(2)[1], 0x99);
    EXPECT_EQ(vga.plane(1)[1], 0x00);
}

// The first wait brings the state about, the second must find it there. A wait that first looked
// for the opposite state would need more than one read.
TEST_F(Display, WaitWhoseStateAlreadyHoldsReturnsAfterOneRead) {
    struct Case {
        void (*wait)();
        uint8_t mask;
        uint8_t holds;
    };
    const Case cases[] = {
        {intro::wait_retrace_start, pc::status_vertical_retrace, pc::status_vertical_retrace},
        {intro::wait_retrace_end, pc::status_vertical_retrace, 0},
        {intro::wait_display_off, pc::status_display_disabled, pc::status_display_disabled},
        {intro::wait_display_on, pc::status_display_disabled, 0},
    };
    for (const Case& c : cases) {
        c.wait();
        // Looks at the adapter directly and not through the port, ahead of the count, to make sure
        // the state still holds when the second wait begins.
        ASSERT_EQ(vga.input_status() & c.mask, c.holds);
        uint64_t reads = machine.port_reads(pc::port::input_status_1);
        c.wait();
        EXPECT_EQ(machine.port_reads(pc::port::input_status_1) - reads, 1u);
    }
}

TEST_F(Display, ClearVideoMemoryZeroesAllFourPlanesAndLeavesTheMapMaskAt0Fh) {
    // The first and last byte of each 64 KiB plane are marked, so a clear that stops short of the
    // end shows.
    for (int p = 0; p < 4; ++p) {
        vga.plane(p)[0] = 0x11;
        vga.plane(p)[0xFFFF] = 0x22;
    }
    // Only plane 0 is open to writes beforehand; the clear reaches the other three only if it sets
    // the map mask itself.
    pc::out(pc::port::sequencer_index, 0x02);
    pc::out(pc::port::sequencer_data, 0x01);
    intro::clear_video_memory();
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(vga.plane(p)[0], 0);
        EXPECT_EQ(vga.plane(p)[0xFFFF], 0);
    }
    EXPECT_EQ(vga.sequencer_register(0x02), 0x0F);
    // With the mask at 0Fh, one write by the processor lands in all four planes.
    pc::poke(0xA000, 5, 0xAB);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.plane(p)[5], 0xAB);
}

TEST_F(Display, SetTextModeSetsMode03h) {
    intro::set_text_mode();
    EXPECT_EQ(machine.bios_video().current_mode(), 0x03);
    // Bit 0 of mode control selects graphics, so it must be clear in a text mode.
    EXPECT_EQ(vga.attribute_register(0x10) & 0x01, 0);
}

}  // namespace
