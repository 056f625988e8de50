// The frame as the beam draws it: changes made while the display period is on screen, at the
// line a program finds by polling input status 1, land on that line (colours from the pixel the
// beam draws next; line compare and offset from the next line), while the start address and the
// pixel panning wait for the retrace that latches them.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"
#include "system/display/display.h"

namespace {

using vpc::Machine;

constexpr uint8_t display_disabled = 0x01;
constexpr uint8_t retrace = 0x08;

// Polls 3DAh as a DOS program does: past the next vertical retrace, then `line` + 1 starts of
// displayed dots. Returns with the beam early in line `line`.
void poll_to_line(uint32_t line) {
    while ((pc::in(pc::port::input_status_1)&retrace) == 0) {
    }
    while ((pc::in(pc::port::input_status_1)&retrace) != 0) {
    }
    uint32_t starts = 0;
    bool was_disabled = true;
    for (;;) {
        bool disabled = (pc::in(pc::port::input_status_1)&display_disabled) != 0;
        if (was_disabled && !disabled && starts++ == line) return;
        was_disabled = disabled;
    }
}

void finish_display(Machine& machine) {
    const vpc::RasterTiming& t = machine.vga().raster().timing();
    machine.advance_to(machine.vga().raster().when_beam(t.display_lines, 0, machine.now()));
}

// Mode 12h with memory row r (80 bytes from 80 r) all of pixel value r % 15 + 1.
struct Scan : ::testing::Test {
    Machine machine;
    vpc::Vga& vga = machine.vga();
    vpc::Renderer renderer;
    void SetUp() override {
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        for (uint32_t a = 0; a < 0x10000; ++a) {
            uint32_t value = (a / 80) % 15 + 1;
            for (int p = 0; p < 4; ++p) vga.plane(p)[a] = ((value >> p) & 1) != 0 ? 0xFF : 0x00;
        }
        renderer.track_hash(true);
    }
    // The memory row that frame row y shows at pixel x.
    uint32_t memory_row(int y, int x = 0) const {
        return renderer.frame().indices[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] - 1u;
    }
    void expect_hash_of_rgb() {
        vpc::Frame rgb;
        renderer.to_rgb(rgb);
        EXPECT_EQ(renderer.hash(), vpc::frame_hash(rgb));
        bool lit = false;
        for (uint32_t p : rgb.pixels) lit = lit || (p & 0xFFFFFF) != 0;
        bool visible = !lit;
        EXPECT_EQ(renderer.hash(visible), vpc::frame_hash(rgb));
        EXPECT_EQ(visible, lit);
    }
};

TEST_F(Scan, APolledDacChangeShowsFromTheBeamOnAndTheStatusBitsAgreeWithTheBeam) {
    const uint8_t red[3] = {63, 0, 0};
    renderer.update(vga);
    uint32_t before = renderer.frame().colours[1];
    poll_to_line(100);
    vpc::VgaRaster::Beam beam = vga.raster().beam(machine.now());
    EXPECT_EQ(beam.line, 100u);
    EXPECT_LT(beam.dot, vga.raster().timing().display_dots);
    intro::set_dac(1, 1, red);  // palette register 1 is DAC entry 1 after the mode set
    finish_display(machine);
    renderer.update(vga, machine.display_writes());
    const vpc::IndexedFrame& f = renderer.frame();
    ASSERT_EQ(f.bands.size(), 1u);
    EXPECT_EQ(f.bands[0].row, 100);
    EXPECT_GT(f.bands[0].x, static_cast<int>(beam.dot));  // the write took the beam some dots further
    // Index 1 is memory rows 0, 15, 30, ...: row 90 before, row 105 after, row 100 split at x.
    EXPECT_EQ(f.rgb(0, 90), before);
    EXPECT_EQ(f.rgb(639, 105), 0xFF0000u);
    EXPECT_EQ(f.colours_at(0, 100)[1], before);
    EXPECT_EQ(f.colours_at(639, 100)[1], 0xFF0000u);
    expect_hash_of_rgb();
    EXPECT_TRUE(renderer.visible());

    // The next frame has no change during its display, nor any write since: one colour table
    // again, all red.
    machine.advance_to(vga.raster().when_beam(10, 0, machine.now()));
    const vpc::FrameChange& change = renderer.update(vga, machine.display_writes());
    EXPECT_TRUE(change.colours);
    EXPECT_FALSE(change.pixels);
    EXPECT_TRUE(renderer.frame().bands.empty());
    EXPECT_EQ(renderer.frame().colours[1], 0xFF0000u);
    expect_hash_of_rgb();
}

TEST_F(Scan, LineCompareTakesItsLineWhileStartAddressAndPanningWaitForTheRetrace) {
    renderer.update(vga);
    poll_to_line(20);
    intro::set_split_line(99);         // lines from 100 show memory from offset 0
    intro::set_start_address(5 * 80);  // latched at the next retrace: this frame keeps 0
    intro::set_pixel_panning(3);       // latched at the end of the next retrace
    finish_display(machine);
    renderer.update(vga);
    EXPECT_TRUE(renderer.frame().bands.empty());
    EXPECT_EQ(memory_row(0), 0u);
    EXPECT_EQ(memory_row(99), 99u % 15);
    EXPECT_EQ(memory_row(100), 0u);
    EXPECT_EQ(memory_row(130), 30u % 15);
    expect_hash_of_rgb();

    // A frame later both latched values show, the split stands.
    machine.advance_to(vga.raster().when_beam(10, 0, machine.now()));
    renderer.update(vga);
    EXPECT_EQ(memory_row(0), 5u);
    EXPECT_EQ(memory_row(100), 0u);
}

TEST_F(Scan, ALineCompareSetBelowTheBeamSplitsThisFrameOneAboveItWaitsForTheNext) {
    struct Case {
        uint32_t beam_line;
        uint16_t split;
        int first_split_row;  // -1: none this frame
    };
    for (const Case& c : {Case{50, 200, 201}, Case{300, 200, -1}}) {
        SCOPED_TRACE(c.beam_line);
        intro::set_split_line(0x3FF);
        machine.advance_to(vga.raster().when_beam(10, 0, machine.now()));
        renderer.update(vga);
        poll_to_line(c.beam_line);
        intro::set_split_line(c.split);
        finish_display(machine);
        renderer.update(vga);
        if (c.first_split_row < 0) {
            EXPECT_EQ(memory_row(300), 300u % 15);
        } else {
            EXPECT_EQ(memory_row(c.first_split_row - 1), static_cast<uint32_t>(c.first_split_row - 1) % 15);
            EXPECT_EQ(memory_row(c.first_split_row), 0u);
        }
    }
}

TEST_F(Scan, AChangeOutsideTheDisplayPeriodShowsFromTheTopOfTheNextFrame) {
    const uint8_t green[3] = {0, 63, 0};
    renderer.update(vga);
    finish_display(machine);  // the bottom border: below the display end
    intro::set_dac(1, 1, green);
    EXPECT_FALSE(vga.scanned_changes());
    machine.advance_to(vga.raster().when_beam(10, 0, machine.now()));
    renderer.update(vga);
    EXPECT_TRUE(renderer.frame().bands.empty());
    EXPECT_EQ(renderer.frame().colours[1], 0x00FF00u);
}

}  // namespace
