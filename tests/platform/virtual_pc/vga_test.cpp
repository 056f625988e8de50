// The software PC's VGA and video BIOS: raster timing, input status, the register units, the
// planes' write logic and the three BIOS modes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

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

// Events as the observer hears them, with the beam's line at each.
struct RasterEvents : vpc::MachineObserver {
    Machine* machine = nullptr;
    struct Event {
        char kind;
        uint64_t frame;
        uint32_t line;
    };
    std::vector<Event> events;
    void add(char kind, uint64_t f) { events.push_back({kind, f, machine->vga().raster().beam(machine->now()).line}); }
    void vertical_retrace_start(uint64_t f) override { add('r', f); }
    void display_start(uint64_t f) override { add('d', f); }
    void display_end(uint64_t f) override { add('e', f); }
};

TEST(VgaRaster, ListenerHearsRetraceDisplayStartAndDisplayEndInTurnNumberedFromOne) {
    Machine machine;
    RasterEvents recorder;
    recorder.machine = &machine;
    machine.set_observer(&recorder);
    pc::bios_set_video_mode(0x12);
    machine.advance_to(machine.now() + 50'000'000);  // three mode 12h frames
    machine.set_observer(nullptr);
    ASSERT_GE(recorder.events.size(), 7u);
    // The mode set restarts the raster: its first event is a retrace.
    ASSERT_EQ(recorder.events[0].kind, 'r');
    uint64_t first = recorder.events[0].frame;
    for (size_t i = 0; i < recorder.events.size(); ++i) {
        const RasterEvents::Event& e = recorder.events[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.kind, "rde"[i % 3]);
        EXPECT_EQ(e.frame, first + i / 3);
        EXPECT_EQ(e.line, e.kind == 'r' ? 490u : e.kind == 'd' ? 0u : 480u);
    }
    EXPECT_EQ(machine.frames(), recorder.events.back().frame);
}

TEST(VgaRaster, AChangeOfTimingEndsTheDisplayPeriodUnderWayAtOnce) {
    Machine machine;
    pc::bios_set_video_mode(0x12);
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
    pc::wait_port(pc::port::input_status_1, pc::status_display_disabled, 0);  // the display is on
    const uint64_t frame = machine.frames();
    RasterEvents recorder;
    recorder.machine = &machine;
    machine.set_observer(&recorder);
    const vpc::Nanoseconds mode_set = machine.now();
    pc::bios_set_video_mode(0x13);
    pc::in(pc::port::input_status_1);  // a platform call: due events run
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events[0].kind, 'e');
    EXPECT_EQ(recorder.events[0].frame, frame);
    EXPECT_LT(machine.now() - mode_set, 1'000'000) << "within the mode set's own port writes";
    // The raster goes on at the new timing: the next retrace, its display start and end.
    machine.advance_to(machine.now() + 30'000'000);
    machine.set_observer(nullptr);
    ASSERT_GE(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[1].kind, 'r');
    EXPECT_EQ(recorder.events[1].frame, frame + 1);
    EXPECT_EQ(recorder.events[2].kind, 'd');
    EXPECT_EQ(recorder.events[3].kind, 'e');
    EXPECT_EQ(recorder.events[3].line, machine.vga().raster().timing().display_lines);
}

// The VGA looks at the beam only where the raster's events leave its place open: wherever they
// say "outside the display", the beam is below the display end.
TEST(VgaRaster, TheEventsPlaceTheBeamOutsideTheDisplayOnlyWhereItIs) {
    Machine machine;
    const vpc::VgaRaster& raster = machine.vga().raster();
    auto sweep = [&](const char* when, double frames) {
        SCOPED_TRACE(when);
        const vpc::Nanoseconds step = static_cast<vpc::Nanoseconds>(1e9 / raster.timing().frames_per_second() / 97);
        int outside = 0;
        for (int i = 0; i < static_cast<int>(frames * 97); ++i) {
            machine.advance_to(machine.now() + step);
            if (!raster.known_outside_display(machine.now())) continue;
            ++outside;
            vpc::VgaRaster::Beam beam = raster.beam(machine.now());
            ASSERT_GE(beam.line, raster.timing().display_lines) << "sample " << i;
        }
        EXPECT_GT(outside, 0);
    };
    pc::bios_set_video_mode(0x12);
    sweep("mode 12h", 3);
    // Mode sets restart the raster at line 0: in the display, and below it.
    for (uint32_t line : {100u, 485u}) {
        machine.advance_to(raster.when_beam(line, 0, machine.now()));
        pc::bios_set_video_mode(line == 100 ? 0x13 : 0x12);
        sweep(line == 100 ? "mode 13h set in the display" : "mode 12h set below the display", 3);
    }

    // Events not yet run at a later time leave it open (the beam may be in the display by then).
    vpc::VgaRaster bare;  // power-on timing: 640 x 480 dots of 800 x 525
    const vpc::RasterTiming& t = bare.timing();
    auto at_line = [&](uint64_t frame, uint32_t line) {
        return static_cast<vpc::Nanoseconds>((frame * t.frame_dots() + uint64_t{line} * t.line_dots) *
                                             1'000'000'000ull / static_cast<uint64_t>(t.dot_clock_hz)) +
               1;
    };
    bare.run_events(at_line(0, t.retrace_start), nullptr);  // retrace 1: its display not begun
    EXPECT_TRUE(bare.known_outside_display(at_line(0, t.retrace_end)));
    EXPECT_FALSE(bare.known_outside_display(at_line(1, 10)));
    bare.run_events(at_line(1, t.display_lines), nullptr);  // its display begun and ended
    EXPECT_TRUE(bare.known_outside_display(at_line(1, t.display_lines + 1)));
    EXPECT_FALSE(bare.known_outside_display(at_line(2, 10)));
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

// Block accesses to the window (the string moves behind copy_far, copy_to_far, copy_from_far and
// fill_far_words) against the same accesses one byte at a time, on every setting of the write
// and read logic and of the addressing: planes, latches and the bytes read must come out equal.
class VgaBlocks : public ::testing::Test {
protected:
    struct Logic {
        uint8_t write_mode, rotate, set_reset, enable, bit_mask, map_mask, read_mode, read_map;
    };
    struct Layout {
        const char* name;
        uint8_t memory_mode;  // sequencer 04h
        uint8_t memory_map;   // graphics 06h bits 2-3
        pc::FarAddress at;    // where the block goes
        uint16_t count;
    };
    static constexpr uint16_t source_segment = 0x2000;
    static constexpr uint16_t read_back_segment = 0x3000;
    static constexpr uint16_t latch_probe = 0x7FF0;  // a plane address no block reaches
    static constexpr uint8_t canary = 0xC5;

    void SetUp() override {
        pc::bios_set_video_mode(0x12);
        for (int p = 0; p < vpc::plane_count; ++p) {
            for (uint32_t a = 0; a < vpc::plane_bytes; ++a)
                seed[static_cast<size_t>(p)][a] =
                    static_cast<uint8_t>(a * 7 + static_cast<uint32_t>(p) * 61 + (a >> 8));
        }
        for (uint32_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 13 + 5);
    }

    static void write_register(uint16_t index_port, uint8_t index, uint8_t value) {
        pc::out(index_port, index);
        pc::out(static_cast<uint16_t>(index_port + 1), value);
    }

    // Planes seeded, the latches loaded from plane address 0x0101, the logic set.
    void prepare(const Logic& l, const Layout& layout) {
        for (int p = 0; p < vpc::plane_count; ++p)
            std::memcpy(machine.vga().plane(p), seed[static_cast<size_t>(p)].data(), vpc::plane_bytes);
        write_register(pc::port::sequencer_index, 0x04, 0x06);
        write_register(pc::port::graphics_index, 0x06, 0x05);
        write_register(pc::port::graphics_index, 0x05, 0x00);
        write_register(pc::port::graphics_index, 0x04, 0x00);
        pc::peek(pc::video_segment, 0x0101);
        write_register(pc::port::sequencer_index, 0x04, layout.memory_mode);
        write_register(pc::port::graphics_index, 0x06, static_cast<uint8_t>(0x01 | layout.memory_map << 2));
        write_register(pc::port::graphics_index, 0x00, l.set_reset);
        write_register(pc::port::graphics_index, 0x01, l.enable);
        write_register(pc::port::graphics_index, 0x02, 0x05);  // colour compare
        write_register(pc::port::graphics_index, 0x07, 0x0D);  // colour don't care
        write_register(pc::port::graphics_index, 0x03, l.rotate);
        write_register(pc::port::graphics_index, 0x04, l.read_map);
        write_register(pc::port::graphics_index, 0x05, static_cast<uint8_t>(l.write_mode | l.read_mode));
        write_register(pc::port::graphics_index, 0x08, l.bit_mask);
        write_register(pc::port::sequencer_index, 0x02, l.map_mask);
        // Source in plain memory, and a read-back area framed by canaries.
        std::memcpy(machine.memory().data() + source_segment * 16u, source, sizeof source);
        std::memset(machine.memory().data() + read_back_segment * 16u, canary, 0x400);
    }

    // What the machine holds afterwards: the planes with the latches written at the probe
    // address (write mode 1, every plane, planar addressing), and the read-back area.
    void outcome(std::vector<uint8_t>& all) {
        write_register(pc::port::sequencer_index, 0x04, 0x06);
        write_register(pc::port::graphics_index, 0x06, 0x05);
        write_register(pc::port::graphics_index, 0x05, 0x01);
        write_register(pc::port::sequencer_index, 0x02, 0x0F);
        pc::poke(pc::video_segment, latch_probe, 0);
        all.resize(vpc::plane_count * vpc::plane_bytes + 0x400);
        for (int p = 0; p < vpc::plane_count; ++p)
            std::memcpy(all.data() + static_cast<size_t>(p) * vpc::plane_bytes, machine.vga().plane(p),
                        vpc::plane_bytes);
        std::memcpy(all.data() + vpc::plane_count * vpc::plane_bytes, machine.memory().data() + read_back_segment * 16u,
                    0x400);
    }

    enum class Op { copy_far_in, copy_to_far, fill_words, copy_from_far, copy_far_out };

    // The operation as blocks, or as the byte accesses it stands for.
    void run(Op op, const Layout& layout, bool blocks) {
        const pc::FarAddress at = layout.at;
        const uint16_t n = layout.count;
        auto window = [&](uint16_t i) { return static_cast<uint16_t>(at.offset + i); };
        switch (op) {
            case Op::copy_far_in:
                if (blocks) return pc::copy_far(at, {source_segment, 3}, n);
                for (uint16_t i = 0; i < n; ++i)
                    pc::poke(at.segment, window(i), pc::peek(source_segment, static_cast<uint16_t>(3 + i)));
                return;
            case Op::copy_to_far:
                if (blocks) return pc::copy_to_far(at, source, n);
                for (uint16_t i = 0; i < n; ++i) pc::poke(at.segment, window(i), source[i]);
                return;
            case Op::fill_words:
                if (blocks) return pc::fill_far_words(at, 0x3CA5, static_cast<uint16_t>(n / 2));
                for (uint16_t i = 0; i + 1 < n; i += 2) pc::poke_word(at.segment, window(i), 0x3CA5);
                return;
            case Op::copy_from_far: {
                uint8_t bytes[0x300] = {};
                if (blocks) {
                    pc::copy_from_far(bytes, at, n);
                } else {
                    for (uint16_t i = 0; i < n; ++i) bytes[i] = pc::peek(at.segment, window(i));
                }
                for (uint16_t i = 0; i < n; ++i)
                    pc::poke(read_back_segment, static_cast<uint16_t>(0x100 + i), bytes[i]);
                return;
            }
            case Op::copy_far_out:
                if (blocks) return pc::copy_far({read_back_segment, 0x100}, at, n);
                for (uint16_t i = 0; i < n; ++i)
                    pc::poke(read_back_segment, static_cast<uint16_t>(0x100 + i), pc::peek(at.segment, window(i)));
                return;
        }
    }

    void compare(const Logic& l, const Layout& layout) {
        for (Op op : {Op::copy_far_in, Op::copy_to_far, Op::fill_words, Op::copy_from_far, Op::copy_far_out}) {
            prepare(l, layout);
            run(op, layout, true);
            outcome(blocks);
            prepare(l, layout);
            run(op, layout, false);
            outcome(bytes);
            EXPECT_TRUE(blocks == bytes) << layout.name << " op " << int(op) << " write mode " << int(l.write_mode)
                                         << " rotate " << int(l.rotate) << " set/reset " << int(l.set_reset) << "/"
                                         << int(l.enable) << " bit mask " << int(l.bit_mask) << " map mask "
                                         << int(l.map_mask) << " read mode " << int(l.read_mode) << " map "
                                         << int(l.read_map);
        }
    }

    Machine machine;
    std::array<std::array<uint8_t, vpc::plane_bytes>, vpc::plane_count> seed{};
    uint8_t source[0x300] = {};
    std::vector<uint8_t> blocks;
    std::vector<uint8_t> bytes;
};

TEST_F(VgaBlocks, BlocksMatchByteAccessesOnEveryWriteAndReadSetting) {
    const Layout planar{"planar", 0x06, 1, {pc::video_segment, 0x1235}, 0x231};
    const uint8_t rotates[] = {0x00, 0x03, 0x08, 0x10, 0x18, 0x20};
    const std::pair<uint8_t, uint8_t> set_resets[] = {{0x00, 0x00}, {0x0A, 0x05}, {0x0F, 0x0F}, {0x0F, 0x08}};
    const uint8_t bit_masks[] = {0xFF, 0x3C};
    const uint8_t map_masks[] = {0x0F, 0x05, 0x08, 0x00};
    for (uint8_t write_mode = 0; write_mode < 4; ++write_mode)
        for (uint8_t rotate : rotates)
            for (auto [set_reset, enable] : set_resets)
                for (uint8_t bit_mask : bit_masks)
                    for (uint8_t map_mask : map_masks)
                        compare({write_mode, rotate, set_reset, enable, bit_mask, map_mask, 0, 2}, planar);
    // Reads: mode 0 from each map, mode 1 (colour compare).
    const uint8_t read_modes[] = {0x00, 0x08};
    for (uint8_t read_mode : read_modes)
        for (uint8_t read_map = 0; read_map < 4; ++read_map)
            compare({0, 0, 0, 0, 0xFF, 0x0F, read_mode, read_map}, planar);
}

TEST_F(VgaBlocks, BlocksMatchByteAccessesOnEveryAddressingAndAtTheWindowsEdges) {
    const Layout layouts[] = {
        {"chain 4", 0x0E, 1, {pc::video_segment, 0x0102}, 0x123},
        {"odd/even", 0x02, 1, {pc::video_segment, 0x0103}, 0x123},
        {"128 KiB map, across the planes' 64 KiB", 0x06, 0, {0xAFFF, 0x0008}, 0x40},
        {"128 KiB map, upper half", 0x06, 0, {0xB000, 0x0010}, 0x40},
        {"64 KiB map, past its end", 0x06, 1, {0xAFFF, 0x0008}, 0x40},
        {"64 KiB map, last bytes", 0x06, 1, {0xAFFF, 0x0000}, 0x10},
        {"32 KiB map at B0000h", 0x06, 2, {0xB7FF, 0x0000}, 0x40},
        {"32 KiB map at B8000h, from below it", 0x06, 3, {0xB7FF, 0x0000}, 0x40},
        {"window closed to A000h", 0x06, 3, {pc::video_segment, 0x0010}, 0x40},
    };
    const Logic logics[] = {
        {0, 0, 0, 0, 0xFF, 0x0F, 0, 1},     // plain
        {0, 0, 0, 0, 0xFF, 0x06, 0x08, 3},  // plain writes, compare reads
        {2, 0, 0, 0, 0x81, 0x0F, 0, 0},
        {0, 0x1B, 0x05, 0x0F, 0xFF, 0x0F, 0, 2},
    };
    for (const Layout& layout : layouts)
        for (const Logic& l : logics) compare(l, layout);
}

TEST_F(VgaBlocks, BlockWritesRecordWhatTheyWroteInThePlanes) {
    vpc::Vga& vga = machine.vga();
    vga.clear_written_range();
    uint64_t writes = vga.plane_writes();
    uint64_t display_writes = machine.display_writes();
    pc::copy_to_far({pc::video_segment, 0x0500}, source, 0x50);
    pc::poke(pc::video_segment, 0x0100, 1);
    EXPECT_GT(vga.plane_writes(), writes);
    EXPECT_GT(machine.display_writes(), display_writes);
    EXPECT_EQ(vga.written_range().first, 0x0100u);
    EXPECT_EQ(vga.written_range().end, 0x0550u);
    vga.clear_written_range();
    EXPECT_TRUE(vga.written_range().empty());
    // Nothing reaches a plane with the map mask at 0: nothing is recorded.
    write_register(pc::port::sequencer_index, 0x02, 0x00);
    writes = vga.plane_writes();
    pc::copy_to_far({pc::video_segment, 0x0500}, source, 0x50);
    EXPECT_EQ(vga.plane_writes(), writes);
    EXPECT_TRUE(vga.written_range().empty());
    // The BIOS's mode set clears the planes, and says so.
    pc::bios_set_video_mode(0x12);
    EXPECT_EQ(vga.written_range().first, 0u);
    EXPECT_EQ(vga.written_range().end, vpc::plane_bytes);
}

}  // namespace

namespace {

// when_status against the plain definition, nanosecond by nanosecond, on small timings that
// put the display end, the retrace and the line's stretches everywhere they can be: the answer
// is the first time from `now` at which the status holds, or no_event when it never does.
TEST(VgaRaster, StatusWaitsEndAtTheFirstTimeTheStatusHolds) {
    struct Shape {
        uint32_t line_dots, display_dots, lines, display_lines, retrace_start, retrace_end;
    };
    const Shape shapes[] = {
        {10, 8, 6, 4, 4, 5},   // like mode 12h, in miniature
        {10, 8, 6, 4, 5, 6},   // retrace to the frame's end
        {10, 10, 6, 6, 0, 2},  // no horizontal blank, no vertical blank, retrace on line 0
        {10, 0, 6, 4, 1, 3},   // no displayed dots
        {10, 12, 6, 8, 2, 2},  // display ends past the line and the frame; a retrace of no lines
        {10, 3, 6, 0, 6, 6},   // no retrace (it starts past the last line)
        {7, 5, 3, 2, 0, 3},    // retrace over the whole frame
    };
    const uint8_t masks[] = {0x01, 0x08, 0x09};
    for (const Shape& s : shapes) {
        vpc::RasterTiming t;
        t.dot_clock_hz = 25'175'000;
        t.line_dots = s.line_dots;
        t.display_dots = s.display_dots;
        t.lines = s.lines;
        t.display_lines = s.display_lines;
        t.retrace_start = s.retrace_start;
        t.retrace_end = s.retrace_end;
        const vpc::Nanoseconds origin = 12'345;
        vpc::VgaRaster raster;
        raster.retime(t, origin);
        const vpc::Nanoseconds frame =
            static_cast<vpc::Nanoseconds>(t.frame_dots() * 1'000'000'000ull / 25'175'000) + 1;
        for (vpc::Nanoseconds now = origin; now < origin + frame + 40; now += 7) {
            for (uint8_t mask : masks) {
                for (uint8_t awaited = 0; awaited <= mask; ++awaited) {
                    if ((awaited & ~mask) != 0) continue;
                    vpc::Nanoseconds expected = vpc::no_event;
                    for (vpc::Nanoseconds at = now; at <= now + 2 * frame; ++at) {
                        if ((raster.status(at) & mask) == awaited) {
                            expected = at;
                            break;
                        }
                    }
                    ASSERT_EQ(raster.when_status(mask, awaited, now), expected)
                        << "shape " << (&s - shapes) << " now " << now << " mask " << int(mask) << " awaited "
                        << int(awaited);
                }
            }
        }
    }
}

// Hours into a run the conversions between time and dots stay exact: a retrace wait still ends
// on the retrace's first nanosecond.
TEST(VgaRaster, WaitsStayExactFarFromTheOrigin) {
    vpc::VgaRaster raster;
    raster.retime(vpc::RasterTiming{}, 0);
    for (vpc::Nanoseconds now : {vpc::Nanoseconds{3'600'000'000'000}, vpc::Nanoseconds{86'400'000'000'000} * 400}) {
        vpc::Nanoseconds at = raster.when_status(pc::status_vertical_retrace, pc::status_vertical_retrace, now);
        EXPECT_GE(at, now);
        EXPECT_LT(at - now, 16'700'000);
        EXPECT_NE(raster.status(at) & pc::status_vertical_retrace, 0);
        EXPECT_EQ(raster.status(at - 1) & pc::status_vertical_retrace, 0);
    }
}

}  // namespace

namespace {

// On the real clock the host wakes up late from a wait's sleep, often after the retrace (64
// microseconds in mode 12h) is over; the program must still find the state it waited for when
// the wait returns, as a polling processor would, and the host must sleep, not spin.
TEST(VgaRealTime, RetraceWaitsReturnWhileTheAwaitedStateHolds) {
    vpc::MachineConfig config;
    config.timing = vpc::Timing::real_time;
    Machine machine(config);
    pc::bios_set_video_mode(0x12);
    const int frames = 20;
    int retrace_seen = 0;
    int retrace_over_seen = 0;
    // The last read of 3DAh inside a wait is what the program saw when the wait returned. (A
    // read after the wait may come late on a loaded host, as after an interrupt on a PC.)
    auto last_status_read = [&machine] {
        const auto& log = machine.port_log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->kind == vpc::PortAccess::Kind::read && it->port == pc::port::input_status_1) return it->value;
        return uint8_t{0xFF};
    };
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
    pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, 0);
    machine.set_port_logging(true);
    std::clock_t cpu_start = std::clock();
    auto wall_start = std::chrono::steady_clock::now();
    uint64_t first = machine.frames();
    for (int i = 0; i < frames; ++i) {
        machine.clear_port_log();
        pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
        if ((last_status_read() & pc::status_vertical_retrace) != 0) ++retrace_seen;
        machine.clear_port_log();
        pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, 0);
        if ((last_status_read() & pc::status_vertical_retrace) == 0) ++retrace_over_seen;
    }
    double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    EXPECT_EQ(retrace_seen, frames);
    EXPECT_EQ(retrace_over_seen, frames);
    // At least one retrace a frame, and machine time keeps pace with the host's.
    EXPECT_GE(machine.frames() - first, static_cast<uint64_t>(frames));
    // (Less one frame: the first wait may end at once, in the retrace it began in.)
    EXPECT_GT(wall, (frames - 2) / 59.94);
    EXPECT_LT(cpu, wall / 2) << "the waits sleep";
}

// A host that is slow now and then (a present that takes 30 ms, as a loaded X server can) makes
// a real clock's machine late, never different: the program reads and writes the same values at
// the same machine times as on the virtual clock, and keeps to the host's pace.
TEST(VgaRealTime, ASlowHostChangesNothingTheProgramSees) {
    struct SlowHost : vpc::MachineObserver {
        const vpc::Clock* clock = nullptr;
        void display_start(uint64_t frame) override {
            if (frame % 4 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        void idle_until(vpc::Nanoseconds until) override { std::this_thread::sleep_until(clock->host_time(until)); }
    };
    // A fade's loop: wait for the retrace, load 16 colours, wait for its end.
    auto fade_steps = [](vpc::Timing timing, double& wall) {
        vpc::MachineConfig config;
        config.timing = timing;
        Machine machine(config);
        SlowHost host;
        host.clock = &machine.clock();
        machine.set_observer(&host);
        pc::bios_set_video_mode(0x12);
        machine.set_port_logging(true);
        auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < 16; ++step) {
            pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, pc::status_vertical_retrace);
            pc::out(pc::port::dac_write_index, 0);
            for (int i = 0; i < 48; ++i) pc::out(pc::port::dac_data, static_cast<uint8_t>(step * 4));
            pc::wait_port(pc::port::input_status_1, pc::status_vertical_retrace, 0);
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        machine.set_observer(nullptr);
        return std::make_pair(machine.port_log(), machine.frames());
    };
    double virtual_wall = 0, real_wall = 0;
    auto [virtual_log, virtual_frames] = fade_steps(vpc::Timing::virtual_time, virtual_wall);
    auto [real_log, real_frames] = fade_steps(vpc::Timing::real_time, real_wall);
    EXPECT_EQ(real_frames, virtual_frames);
    ASSERT_EQ(real_log.size(), virtual_log.size());
    for (size_t i = 0; i < real_log.size(); ++i) {
        SCOPED_TRACE("access " + std::to_string(i));
        EXPECT_EQ(real_log[i].kind, virtual_log[i].kind);
        EXPECT_EQ(real_log[i].port, virtual_log[i].port);
        EXPECT_EQ(real_log[i].value, virtual_log[i].value);
        ASSERT_EQ(real_log[i].time, virtual_log[i].time);
    }
    EXPECT_GT(real_wall, 15 / 59.94);
}

}  // namespace
