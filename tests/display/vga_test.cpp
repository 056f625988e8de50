// The software PC's VGA and video BIOS: raster timing, input status, the register units, the
// planes' write logic and the three BIOS modes.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"

namespace {

using vpc::Machine;

struct Mode12 : ::testing::Test {
    Machine machine;
    vpc::Vga& vga = machine.vga();
    void SetUp() override { pc::bios_set_video_mode(0x12); }
};

TEST_F(Mode12, RasterRunsAt5994FramesASecondWith525LinesOf800Dots) {
    const vpc::RasterTiming& t = vga.raster().timing();
    EXPECT_EQ(t.line_dots, 800u);
    EXPECT_EQ(t.lines, 525u);
    EXPECT_EQ(t.display_lines, 480u);
    EXPECT_EQ(t.retrace_start, 490u);
    EXPECT_EQ(t.retrace_end, 492u);
    EXPECT_NEAR(t.frames_per_second(), 59.94, 0.005);
}

TEST_F(Mode12, RetraceWaitsSleepToTheNextRetraceOncePerFrame) {
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, 0);
    uint64_t frame = machine.frames();
    vpc::Nanoseconds start = machine.now();
    uint64_t reads = machine.port_reads(pc::port::input_status_1);
    for (int i = 0; i < 60; ++i) {
        pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
        EXPECT_NE(vga.input_status() & pc::status_vertical_retrace, 0);
        pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, 0);
    }
    EXPECT_EQ(machine.frames(), frame + 60);
    // Two reads per wait that has to wait: one that fails, one after the sleep.
    EXPECT_LE(machine.port_reads(pc::port::input_status_1) - reads, 60u * 4);
    EXPECT_NEAR(static_cast<double>(machine.now() - start), 60 * 1e9 / 59.94, 2e5);
}

TEST_F(Mode12, DisplayDisabledBitFollowsTheBeamAcrossALineAndTheFrame) {
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
    EXPECT_EQ(vga.input_status(), pc::status_vertical_retrace | pc::status_display_disabled);
    pc::wait_port(pc::port::input_status_1, pc::status_display_disabled, 0);  // line 0 of the next frame
    EXPECT_EQ(vga.input_status(), 0);
    pc::wait_port(pc::port::input_status_1, pc::status_display_disabled, pc::status_display_disabled);
    EXPECT_EQ(vga.input_status(), pc::status_display_disabled);  // right of the picture
    pc::wait_port(pc::port::input_status_1, pc::status_display_disabled, 0);
    EXPECT_EQ(vga.input_status(), 0);  // next line
}

TEST(VgaRaster, ListenerHearsRetraceAndDisplayStartInTurnNumberedFromOne) {
    struct Recorder : vpc::MachineObserver {
        std::vector<std::pair<char, uint64_t>> events;
        void vertical_retrace_start(uint64_t f) override { events.push_back({'r', f}); }
        void display_start(uint64_t f) override { events.push_back({'d', f}); }
    } recorder;
    Machine machine;
    machine.set_observer(&recorder);
    pc::bios_set_video_mode(0x12);
    machine.advance_to(machine.now() + 50'000'000);  // three mode 12h frames
    ASSERT_GE(recorder.events.size(), 5u);
    uint64_t first = recorder.events[0].second;
    for (size_t i = 0; i < recorder.events.size(); ++i) {
        EXPECT_EQ(recorder.events[i].first, i % 2 == 0 ? 'r' : 'd');
        EXPECT_EQ(recorder.events[i].second, first + i / 2);
    }
    EXPECT_EQ(machine.frames(), recorder.events.back().second);
}

TEST(VgaRaster, Mode13hAndTextModeRunAt70Hz) {
    Machine machine;
    EXPECT_NEAR(machine.vga().raster().timing().frames_per_second(), 70.09, 0.02);  // power-on text mode
    pc::bios_set_video_mode(0x13);
    EXPECT_NEAR(machine.vga().raster().timing().frames_per_second(), 70.09, 0.02);
    EXPECT_EQ(machine.bios_video().current_mode(), 0x13);
}

TEST_F(Mode12, ReadOf3DAhSetsTheAttributeFlipFlopToExpectAnIndex) {
    pc::out(pc::port::attribute_write, 0x33);  // index: panning, display on
    EXPECT_FALSE(vga.attribute().expects_index());
    pc::in(pc::port::input_status_1);
    EXPECT_TRUE(vga.attribute().expects_index());
    pc::out(pc::port::attribute_write, 0x33);
    pc::out(pc::port::attribute_write, 0x04);
    EXPECT_EQ(vga.attribute_register(0x13), 0x04);
    EXPECT_TRUE(vga.attribute().expects_index());
}

TEST_F(Mode12, PaletteRegistersAreWritableOnlyWhileThePaletteAddressSourceIsClear) {
    pc::in(pc::port::input_status_1);
    pc::out(pc::port::attribute_write, 0x25);  // display on: locked
    pc::out(pc::port::attribute_write, 0x2A);
    EXPECT_EQ(vga.attribute_register(5), 0x05);
    pc::out(pc::port::attribute_write, 0x05);  // palette open to the processor
    pc::out(pc::port::attribute_write, 0x2A);
    EXPECT_EQ(vga.attribute_register(5), 0x2A);
    EXPECT_FALSE(vga.attribute().palette_source_display());
}

TEST_F(Mode12, BiosLeavesPaletteRegisters8To15At38hTo3FhAndTheEgaColoursInTheDac) {
    const uint8_t expected[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                  0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(vga.attribute_register(i), expected[i]) << int(i);
    const uint8_t* dac = vga.dac();
    EXPECT_EQ(dac[0x14 * 3], 0x2A);  // brown
    EXPECT_EQ(dac[0x14 * 3 + 1], 0x15);
    EXPECT_EQ(dac[0x14 * 3 + 2], 0x00);
    EXPECT_EQ(dac[0x3F * 3], 0x3F);
    EXPECT_EQ(dac[0x40 * 3], 0x00);
    EXPECT_EQ(vga.pel_mask(), 0xFF);
    EXPECT_EQ(vga.sequencer_register(0x02), 0x0F);
    EXPECT_EQ(vga.graphics_register(0x05), 0x00);
    EXPECT_EQ(vga.graphics_register(0x08), 0xFF);
    EXPECT_TRUE(vga.attribute().expects_index());
}

TEST_F(Mode12, SetAllPaletteRegistersLoadsSixteenAndTheOverscanAndLeavesTheDisplayOn) {
    uint8_t registers[17];
    for (uint8_t i = 0; i < 17; ++i) registers[i] = static_cast<uint8_t>(i == 16 ? 0x07 : 15 - i);
    pc::bios_set_palette_registers(registers);
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(vga.attribute_register(i), 15 - i);
    EXPECT_EQ(vga.attribute_register(0x11), 0x07);
    EXPECT_TRUE(vga.attribute().palette_source_display());
    EXPECT_TRUE(vga.attribute().expects_index());
}

TEST_F(Mode12, ModeSetClearsVideoMemoryUnlessBit7IsSet) {
    vga.plane(2)[0x1234] = 0x5A;
    pc::bios_set_video_mode(0x92);
    EXPECT_EQ(vga.plane(2)[0x1234], 0x5A);
    pc::bios_set_video_mode(0x12);
    EXPECT_EQ(vga.plane(2)[0x1234], 0x00);
}

TEST_F(Mode12, DacIndexWrapsComponentsKeepSixBitsAndReadIndexReadsBack) {
    pc::out(pc::port::dac_write_index, 255);
    const uint8_t written[] = {0xFF, 0x41, 0x02, 0x03, 0x04, 0x05};
    for (uint8_t v : written) pc::out(pc::port::dac_data, v);
    EXPECT_EQ(vga.dac()[255 * 3], 0x3F);
    EXPECT_EQ(vga.dac()[255 * 3 + 1], 0x01);
    EXPECT_EQ(vga.dac()[0], 0x03);
    EXPECT_EQ(vga.dac()[2], 0x05);
    EXPECT_EQ(pc::in(pc::port::dac_write_index), 1);
    pc::out(pc::port::dac_read_index, 255);
    EXPECT_EQ(pc::in(pc::port::dac_read_index), 0x03);
    uint8_t read[4];
    for (uint8_t& r : read) r = pc::in(pc::port::dac_data);
    EXPECT_EQ(read[0], 0x3F);
    EXPECT_EQ(read[3], 0x03);  // entry 0 after the wrap
    pc::out(pc::port::dac_pel_mask, 0x0F);
    EXPECT_EQ(pc::in(pc::port::dac_pel_mask), 0x0F);
}

TEST_F(Mode12, CrtcProtectionKeepsRegisters0To7ExceptLineCompareBit8) {
    ASSERT_NE(vga.crtc_register(0x11) & 0x80, 0);
    pc::out(pc::port::crtc_index, 0x06);
    pc::out(pc::port::crtc_data, 0x00);
    EXPECT_EQ(vga.crtc_register(0x06), 0x0B);
    pc::out(pc::port::crtc_index, 0x07);
    pc::out(pc::port::crtc_data, 0x00);
    EXPECT_EQ(vga.crtc_register(0x07), 0x3E & ~0x10);
    EXPECT_EQ(vga.raster().timing().lines, 525u);
}

TEST_F(Mode12, WriteMode0GoesThroughMapMaskSetResetAndBitMask) {
    pc::out(pc::port::sequencer_index, 0x02);
    pc::out(pc::port::sequencer_data, 0x05);  // planes 0 and 2
    pc::poke(0xA000, 10, 0xC3);
    EXPECT_EQ(vga.plane(0)[10], 0xC3);
    EXPECT_EQ(vga.plane(1)[10], 0x00);
    EXPECT_EQ(vga.plane(2)[10], 0xC3);
    // Set/reset on plane 0 from 1, bit mask F0h: the latches (read first) keep the low bits.
    pc::out(pc::port::sequencer_data, 0x0F);
    pc::out(pc::port::graphics_index, 0x00);
    pc::out(pc::port::graphics_data, 0x02);
    pc::out(pc::port::graphics_index, 0x01);
    pc::out(pc::port::graphics_data, 0x03);
    pc::out(pc::port::graphics_index, 0x08);
    pc::out(pc::port::graphics_data, 0xF0);
    pc::peek(0xA000, 10);
    pc::poke(0xA000, 10, 0xAA);
    EXPECT_EQ(vga.plane(0)[10], 0x03);  // reset: high bits 0, low bits from the latch
    EXPECT_EQ(vga.plane(1)[10], 0xF0);  // set
    EXPECT_EQ(vga.plane(2)[10], 0xA3);  // CPU data in the high bits
    EXPECT_EQ(vga.plane(3)[10], 0xA0);
}

TEST_F(Mode12, ReadsComeFromTheReadMapSelectPlane) {
    vga.plane(3)[7] = 0x77;
    pc::out(pc::port::graphics_index, 0x04);
    pc::out(pc::port::graphics_data, 0x03);
    EXPECT_EQ(pc::peek(0xA000, 7), 0x77);
    EXPECT_EQ(pc::peek(0xB000, 7), 0xFF);  // outside the 64 KiB window of mode 12h
}

TEST(VgaMemory, Mode13hChainsFourPlanesByTheLowAddressBits) {
    Machine machine;
    pc::bios_set_video_mode(0x13);
    for (uint16_t a = 0; a < 8; ++a) pc::poke(0xA000, a, static_cast<uint8_t>(0x10 + a));
    EXPECT_EQ(machine.vga().plane(1)[0], 0x11);
    EXPECT_EQ(machine.vga().plane(3)[4], 0x17);
    EXPECT_EQ(pc::peek(0xA000, 6), 0x16);
}

}  // namespace
