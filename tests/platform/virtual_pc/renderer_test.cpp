// The renderer: frames of mode 12h, mode 13h, the unchained set-up with split and panning, and
// text mode, as the registers say; and frames written as PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/screenshot.h"
#include "platform/pc.h"
#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/pixel_weights.h"
#include "platform/virtual_pc/renderer.h"
#include "system/display/display.h"
#include "tests/support/scratch_folder.h"

namespace {

using vpc::Frame;
using vpc::Machine;

void set_entry(uint8_t entry, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t colour[3] = {r, g, b};
    intro::set_dac(entry, 1, colour);
}

uint32_t pixel(const Frame& f, int x, int y) { return f.pixels[static_cast<size_t>(y) * f.width + x]; }

TEST(Renderer, WidensSixBitComponentsAsTheDacDoes) {
    EXPECT_EQ(vpc::widen_colour(63, 0, 1), 0xFF0004u);
    EXPECT_EQ(vpc::widen_colour(0x2A, 0x15, 0x10), 0xAA5541u);
}

TEST(Renderer, Mode12hGoesThroughPaletteRegistersDacAndPelMask) {
    Machine machine;
    vpc::Vga& vga = machine.vga();
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    // Pixel 9 of line 2 has value 0Bh: planes 0, 1 and 3.
    for (int p : {0, 1, 3}) vga.plane(p)[2 * 80 + 1] = 0x40;
    Frame f;
    vpc::render(vga, f);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    // The BIOS's register 0Bh is 3Bh: light cyan of the EGA colours.
    EXPECT_EQ(pixel(f, 9, 2), vpc::widen_colour(0x15, 0x3F, 0x3F));
    EXPECT_EQ(pixel(f, 8, 2), 0u);
    pc::bios_set_palette_registers(intro::palette_registers);
    set_entry(0x0B, 1, 2, 3);
    vpc::render(vga, f);
    EXPECT_EQ(pixel(f, 9, 2), vpc::widen_colour(1, 2, 3));
    pc::out(pc::port::dac_pel_mask, 0x03);  // 0Bh & 03h = entry 3
    set_entry(0x03, 40, 41, 42);
    vpc::render(vga, f);
    EXPECT_EQ(pixel(f, 9, 2), vpc::widen_colour(40, 41, 42));
}

TEST(Renderer, Mode13hShowsChainedBytesAt320x200) {
    Machine machine;
    pc::bios_set_video_mode(intro::video_mode_320x200x256);
    set_entry(200, 63, 0, 0);
    pc::poke(0xA000, 5 * 320 + 7, 200);
    Frame f;
    vpc::render(machine.vga(), f);
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 200);
    EXPECT_EQ(pixel(f, 7, 5), 0xFF0000u);
    EXPECT_EQ(pixel(f, 8, 5), vpc::widen_colour(0, 0, 0));
}

// Unchained: byte a of plane p is pixel 4 (a - row start) + p; rows are 80 bytes apart.
struct Unchained : ::testing::Test {
    Machine machine;
    vpc::Vga& vga = machine.vga();
    void SetUp() override {
        intro::set_unchained_mode();
        // Entry v shows as (v & 63, v >> 6, 0); memory byte = low byte of its plane address + plane.
        for (int v = 0; v < 256; ++v)
            set_entry(static_cast<uint8_t>(v), static_cast<uint8_t>(v & 63), static_cast<uint8_t>(v >> 6), 0);
        for (int p = 0; p < 4; ++p) {
            for (uint32_t a = 0; a < 0x10000; ++a)
                vga.plane(p)[a] = static_cast<uint8_t>(a * 4 + static_cast<uint32_t>(p));
        }
    }
    static uint32_t colour(uint8_t v) { return vpc::widen_colour(v & 63, v >> 6, 0); }
};

TEST_F(Unchained, HonoursStartAddressSplitLineAndPanningProtectedBelowTheSplit) {
    intro::set_start_address(1000);
    intro::set_split_line(199);  // scan lines from 200 (frame row 100) show offset 0
    intro::set_pixel_panning(1);
    intro::protect_split_from_panning();
    Frame f;
    vpc::render(vga, f);
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 200);
    for (int y : {0, 1, 99, 100, 101, 199}) {
        for (int x : {0, 1, 3, 4, 318, 319}) {
            uint32_t byte;
            if (y < 100) {
                uint32_t shifted = static_cast<uint32_t>(x) + 1;  // one pixel of panning
                byte = (1000u + static_cast<uint32_t>(y) * 80 + shifted / 4) * 4 + shifted % 4;
            } else {
                byte = (static_cast<uint32_t>(y - 100) * 80 + static_cast<uint32_t>(x) / 4) * 4 +
                       static_cast<uint32_t>(x) % 4;
            }
            EXPECT_EQ(pixel(f, x, y), colour(static_cast<uint8_t>(byte))) << x << "," << y;
        }
    }
}

TEST_F(Unchained, WithoutProtectionPanningAppliesBelowTheSplitToo) {
    intro::set_split_line(99);  // frame row 50
    intro::set_pixel_panning(2);
    Frame f;
    vpc::render(vga, f);
    EXPECT_EQ(pixel(f, 0, 50), colour(2));
    EXPECT_EQ(pixel(f, 0, 49), colour(static_cast<uint8_t>(49 * 80 * 4 + 2)));
}

TEST_F(Unchained, ASplitThatBeginsInsideARowShowsFromThatRow) {
    // Line compare 200: scan line 200 is the first of row 100 and still shows the upper part,
    // 201 its second, and the first of the split. The frame shows row 100 as split, as DOSBox does.
    intro::set_split_line(200);
    Frame f;
    vpc::render(vga, f);
    EXPECT_EQ(pixel(f, 5, 99), colour(static_cast<uint8_t>(99 * 80 * 4 + 5)));
    EXPECT_EQ(pixel(f, 5, 100), colour(5));
    EXPECT_EQ(pixel(f, 5, 101), colour(static_cast<uint8_t>(80 * 4 + 5)));
}

TEST(Renderer, TextModeIsBlackAtItsSize) {
    Machine machine;
    Frame f;
    vpc::render(machine.vga(), f);
    EXPECT_EQ(f.width, 720);
    EXPECT_EQ(f.height, 400);
    for (uint32_t p : f.pixels) ASSERT_EQ(p, 0u);
}

// The indexed frame, kept up to date step by step, against a frame made from nothing: the same
// pixels, the same hash, and a change report that says what each step did.
void map_mask(uint8_t planes) {
    pc::out(pc::port::sequencer_index, 0x02);
    pc::out(pc::port::sequencer_data, planes);
}

void attribute_write(uint8_t index, uint8_t value) {
    (void)pc::in(pc::port::input_status_1);
    pc::out(pc::port::attribute_write, index);
    pc::out(pc::port::attribute_write, value);
    pc::out(pc::port::attribute_write, 0x20);  // the palette back to the display
    (void)pc::in(pc::port::input_status_1);
}

enum class Expect { nothing, colours, rows, resized };
struct Step {
    const char* what;
    std::function<void()> act;
    Expect expect;
    int first_row = 0;  // for rows: the rows reported changed
    int end_row = 0;
};

TEST(IndexedRenderer, FollowsEachChangeAndReportsWhatItChanged) {
    Machine machine;
    vpc::Renderer renderer;
    renderer.track_hash(true);
    const std::vector<Step> steps = {
        {"mode 12h", [] { pc::bios_set_video_mode(intro::video_mode_640x480x16); }, Expect::resized},
        {"nothing written", [] {}, Expect::nothing},
        {"a port read", [] { (void)pc::in(pc::port::input_status_1); }, Expect::nothing},
        {"a byte on row 7 in planes 0 and 2",
         [] {
             map_mask(0x05);
             pc::poke(0xA000, 7 * 80 + 3, 0x81);
         },
         Expect::rows, 7, 8},
        {"the same byte again", [] { pc::poke(0xA000, 7 * 80 + 3, 0x81); }, Expect::nothing},
        {"rows 2 and 300",
         [] {
             map_mask(0x08);
             pc::poke(0xA000, 2 * 80, 0xFF);
             pc::poke(0xA000, 300 * 80 + 79, 0x01);
         },
         Expect::rows, 2, 301},
        {"a byte no row shows",
         [] {
             map_mask(0x0F);
             pc::poke(0xA000, 0xF000, 0xFF);
         },
         Expect::nothing},
        {"a DAC entry", [] { set_entry(0x05, 10, 20, 30); }, Expect::colours},
        {"the background's entry lit", [] { set_entry(0x00, 1, 0, 0); }, Expect::colours},
        {"a palette register", [] { attribute_write(0x08, 0x3F); }, Expect::colours},
        {"the pel mask", [] { pc::out(pc::port::dac_pel_mask, 0x0F); }, Expect::colours},
        {"colour plane enable", [] { attribute_write(0x12, 0x07); }, Expect::colours},
        {"screen off",
         [] {
             pc::out(pc::port::sequencer_index, 0x01);
             pc::out(pc::port::sequencer_data, 0x21);
         },
         Expect::colours},
        {"screen on",
         [] {
             pc::out(pc::port::sequencer_index, 0x01);
             pc::out(pc::port::sequencer_data, 0x01);
         },
         Expect::colours},
        // Rows show the next memory row; with panning a row also shows the first pixels of the next.
        {"start address one row down", [] { intro::set_start_address(80); }, Expect::rows, 1, 301},
        {"pixel panning", [] { intro::set_pixel_panning(3); }, Expect::rows, 0, 300},
        {"a split", [] { intro::set_split_line(99); }, Expect::rows, 101, 401},
        // Memory row 1 is on show twice: at the top (start address 80) and below the split.
        {"a byte the split shows",
         [] {
             map_mask(0x02);
             pc::poke(0xA000, 1 * 80 + 5, 0x10);
         },
         Expect::rows, 0, 102},
        {"mode 13h", [] { pc::bios_set_video_mode(intro::video_mode_320x200x256); }, Expect::resized},
        {"a 13h pixel", [] { pc::poke(0xA000, 150 * 320 + 17, 0x42); }, Expect::rows, 150, 151},
        {"a 13h DAC entry", [] { set_entry(0x42, 63, 63, 0); }, Expect::colours},
        // Unchained clears the memory: only the 13h pixel goes.
        {"unchained", [] { intro::set_unchained_mode(); }, Expect::rows, 150, 151},
        {"an unchained byte in plane 3",
         [] {
             map_mask(0x08);
             pc::poke(0xA000, 20 * 80 + 9, 0x42);
         },
         Expect::rows, 20, 21},
        {"text mode", [] { intro::set_text_mode(); }, Expect::resized},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const vpc::FrameChange& change = renderer.update(machine.vga(), machine.display_writes());
        switch (step.expect) {
            case Expect::nothing: EXPECT_FALSE(change.any()); break;
            case Expect::colours:
                EXPECT_TRUE(change.colours);
                EXPECT_FALSE(change.pixels);
                break;
            case Expect::rows:
                EXPECT_TRUE(change.pixels);
                EXPECT_FALSE(change.resized);
                EXPECT_EQ(change.first_row, step.first_row);
                EXPECT_EQ(change.end_row, step.end_row);
                break;
            case Expect::resized:
                EXPECT_TRUE(change.resized);
                EXPECT_TRUE(change.pixels);
                EXPECT_EQ(change.first_row, 0);
                EXPECT_EQ(change.end_row, renderer.frame().height);
                break;
        }
        Frame kept, fresh;
        renderer.to_rgb(kept);
        vpc::render(machine.vga(), fresh);
        ASSERT_EQ(kept.width, fresh.width);
        ASSERT_EQ(kept.height, fresh.height);
        ASSERT_EQ(kept.pixels, fresh.pixels);
        EXPECT_EQ(renderer.hash(), vpc::frame_hash(fresh));
        bool lit = false;
        for (uint32_t p : fresh.pixels) lit = lit || p != 0;
        EXPECT_EQ(renderer.visible(), lit);
        bool visible = !lit;
        EXPECT_EQ(renderer.hash(visible), vpc::frame_hash(fresh));
        EXPECT_EQ(visible, lit);
    }
}

// What the renderer keeps, held against a renderer made afresh: the same picture, hash and
// visibility.
void expect_as_fresh(vpc::Renderer& renderer, Machine& machine) {
    Frame kept, fresh;
    renderer.to_rgb(kept);
    vpc::render(machine.vga(), fresh);
    ASSERT_EQ(kept.width, fresh.width);
    ASSERT_EQ(kept.height, fresh.height);
    ASSERT_EQ(kept.pixels, fresh.pixels);
    EXPECT_EQ(renderer.hash(), vpc::frame_hash(fresh));
    bool lit = false;
    for (uint32_t p : fresh.pixels) lit = lit || p != 0;
    EXPECT_EQ(renderer.visible(), lit);
    bool visible = !lit;
    EXPECT_EQ(renderer.hash(visible), vpc::frame_hash(fresh));
    EXPECT_EQ(visible, lit);
}

// A picture loaded in the dark (every index showing black) is indexed when the colours part,
// and until then the frame still shows, and hashes as, what the screen shows.
TEST(IndexedRenderer, RowsDrawnUnderOneColourAreIndexedWhenTheColoursPart) {
    Machine machine;
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    vpc::Renderer renderer;
    renderer.defer_hidden_rows(true);
    auto update = [&] { return renderer.update(machine.vga(), machine.display_writes()); };
    pc::out(pc::port::dac_pel_mask, 0x00);  // every index shows DAC entry 0, black
    update();
    expect_as_fresh(renderer, machine);
    map_mask(0x0F);
    pc::poke(0xA000, 5 * 80 + 2, 0xF0);
    EXPECT_FALSE(update().pixels);  // nothing shows it yet
    expect_as_fresh(renderer, machine);
    map_mask(0x06);
    pc::poke(0xA000, 200 * 80 + 79, 0x0F);
    EXPECT_FALSE(update().pixels);
    expect_as_fresh(renderer, machine);
    // The colours part: both rows are indexed now, as a renderer that never waited has them.
    pc::out(pc::port::dac_pel_mask, 0xFF);
    const vpc::FrameChange change = update();
    EXPECT_TRUE(change.colours);
    EXPECT_TRUE(change.pixels);
    EXPECT_EQ(change.first_row, 5);
    EXPECT_EQ(change.end_row, 201);
    vpc::Renderer fresh;
    fresh.update(machine.vga());
    EXPECT_EQ(renderer.frame().indices, fresh.frame().indices);
    expect_as_fresh(renderer, machine);
    // Later rows follow at once, summed row by row.
    map_mask(0x01);
    pc::poke(0xA000, 300 * 80, 0x80);
    EXPECT_TRUE(update().pixels);
    expect_as_fresh(renderer, machine);
}

// A frame wider than the built weight table reaches: its weights are worked out, and the hash is
// the formula's.
TEST(IndexedRenderer, HashesAFrameLargerThanTheWeightTable) {
    Machine machine;
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    machine.vga().load_crtc(0x01, 99);  // 100 characters: 800 pixels a row
    map_mask(0x0F);
    pc::poke(0xA000, 0, 0xFF);
    pc::poke(0xA000, 0xFFFF, 0x01);
    vpc::Renderer renderer;
    renderer.update(machine.vga());
    ASSERT_GT(renderer.frame().indices.size(), vpc::pixel_weight_table_size);
    expect_as_fresh(renderer, machine);
    set_entry(0x00, 0, 0, 9);  // the background lit: its share is the total less the others'
    renderer.update(machine.vga());
    expect_as_fresh(renderer, machine);
}

// Planes of noise, flat runs and blank stretches, as a photograph or a drawing puts them: every
// index is the one its four plane bits make, and the hash is the formula's, when the picture is
// new, when a few rows change (the sums updated row by row) and when most do (summed afresh).
// 79 byte columns: rows end in columns the wide steps of the walk leave over.
TEST(IndexedRenderer, IndexesAndHashesEveryPixelAsItsPlaneBitsSay) {
    Machine machine;
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    machine.vga().load_crtc(0x01, 78);
    for (uint8_t i = 0; i < 16; ++i) set_entry(i, static_cast<uint8_t>(4 * i + 1), static_cast<uint8_t>(63 - i), 7);
    pc::bios_set_palette_registers(intro::palette_registers);
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    auto fill = [&](int from_row, int end_row) {
        for (int y = from_row; y < end_row; ++y) {
            for (int c = 0; c < 80; ++c) {
                // By stretches of 16 columns: noise, index 0, a flat index, noise on flat planes.
                const int kind = (c / 16 + y / 7) % 4;
                for (int p = 0; p < 4; ++p) {
                    uint8_t v = kind == 0 ? noise() : kind == 1 ? 0 : kind == 2 ? (y >> p & 1 ? 0xFF : 0) : 0;
                    if (kind == 3) v = p == 0 ? noise() : (c & 1 ? 0xFF : 0);
                    machine.vga().plane(p)[y * 80 + c] = v;
                }
            }
        }
    };
    vpc::Renderer renderer;
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        renderer.update(machine.vga());
        const vpc::IndexedFrame& f = renderer.frame();
        ASSERT_EQ(f.width, 632);
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                unsigned expected = 0;
                for (int p = 0; p < 4; ++p)
                    expected |= ((machine.vga().plane(p)[y * 80 + x / 8] >> (7 - x % 8)) & 1u) << p;
                ASSERT_EQ(f.indices[static_cast<size_t>(y * f.width + x)], expected) << x << ", " << y;
            }
        }
        expect_as_fresh(renderer, machine);
    };
    fill(0, 480);
    check("a new picture");
    fill(100, 110);
    check("a few rows changed");
    fill(0, 400);
    check("most rows changed");
}

// Colour select gives the DAC index its top bits: bits 3-2 always, bits 1-0 in place of the
// palette register's bits 5-4 when the mode control register says so.
TEST(IndexedRenderer, ColourSelectSetsTheTopBitsOfTheDacIndex) {
    Machine machine;
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    map_mask(0x0B);
    pc::poke(0xA000, 0, 0x80);  // pixel 0: value 0Bh, palette register 0Bh = 3Bh
    struct Case {
        uint8_t mode_control, colour_select, pel_mask, entry;
    };
    for (const Case& c : {Case{0x01, 0x00, 0xFF, 0x3B}, Case{0x01, 0x0C, 0xFF, 0xFB}, Case{0x81, 0x07, 0xFF, 0x7B},
                          Case{0x81, 0x0C, 0xFF, 0xCB}, Case{0x81, 0x07, 0x3F, 0x3B}}) {
        SCOPED_TRACE(testing::Message() << "mode control " << int{c.mode_control} << ", select "
                                        << int{c.colour_select});
        attribute_write(0x10, c.mode_control);
        attribute_write(0x14, c.colour_select);
        pc::out(pc::port::dac_pel_mask, c.pel_mask);
        set_entry(c.entry, 11, 22, 33);
        vpc::Renderer renderer;
        renderer.update(machine.vga());
        EXPECT_EQ(renderer.frame().colours[0x0B], vpc::widen_colour(11, 22, 33));
        set_entry(c.entry, 0, 0, 0);
    }
}

TEST(IndexedRenderer, KeepsPlanarIndicesAndTheColourTableApart) {
    Machine machine;
    pc::bios_set_video_mode(intro::video_mode_640x480x16);
    map_mask(0x0B);
    pc::poke(0xA000, 2 * 80 + 1, 0x40);  // pixel 9 of row 2: value 0Bh
    vpc::Renderer renderer;
    const vpc::IndexedFrame& f = renderer.frame();
    renderer.update(machine.vga());
    EXPECT_EQ(f.colour_count, 16);
    EXPECT_EQ(f.indices[2 * 640 + 9], 0x0B);
    EXPECT_EQ(f.indices[2 * 640 + 8], 0x00);
    EXPECT_EQ(f.colours[0x0B], vpc::widen_colour(0x15, 0x3F, 0x3F));
    EXPECT_EQ(f.colours[0x10], 0u);
    pc::bios_set_video_mode(intro::video_mode_320x200x256);
    pc::poke(0xA000, 5, 0xC8);
    pc::out(pc::port::dac_pel_mask, 0x0F);
    renderer.update(machine.vga());
    EXPECT_EQ(f.colour_count, 256);
    EXPECT_EQ(f.indices[5], 0xC8);  // before the pel mask
    EXPECT_EQ(f.colours[0xC8], f.colours[0x08]);
}

// Two ways to the same picture, and the pictures one pixel or one colour away from it.
TEST(FrameHash, SamePictureHashesEqualHoweverItWasMadeAndNeighboursDiffer) {
    auto picture = [](bool other_path, int moved_pixel, uint8_t blue) {
        Machine machine;
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        vpc::Renderer renderer;
        renderer.track_hash(true);
        if (!other_path) {
            // Value 3 with entry 3 red, written once.
            set_entry(0x03, 63, 0, blue);
            map_mask(0x03);
            pc::poke(0xA000, 10 * 80 + 4, 0x80);
            pc::poke(0xA000, 479 * 80 + 79, static_cast<uint8_t>(moved_pixel == 0 ? 0x01 : 0x02));
            renderer.update(machine.vga(), machine.display_writes());
        } else {
            // Value 5 through palette register 5, the screen drawn, shown, cleared and drawn again.
            map_mask(0x05);
            pc::poke(0xA000, 10 * 80 + 4, 0xFF);
            pc::poke(0xA000, 479 * 80 + 79, 0xFF);
            renderer.update(machine.vga(), machine.display_writes());
            pc::poke(0xA000, 10 * 80 + 4, 0x80);
            pc::poke(0xA000, 479 * 80 + 79, 0x01);
            renderer.update(machine.vga(), machine.display_writes());
            set_entry(0x05, 63, 0, blue);
            set_entry(0x03, 63, 0, blue);  // entry 3 as the first path has it, shown by no pixel
            renderer.update(machine.vga(), machine.display_writes());
        }
        return renderer.hash();
    };
    uint64_t first = picture(false, 0, 0);
    EXPECT_EQ(picture(true, 0, 0), first);
    EXPECT_NE(picture(false, 1, 0), first);  // one pixel one place to the left
    EXPECT_NE(picture(false, 0, 1), first);  // one colour a step bluer
}

// The tables made at build time are the formula's: each weight, the running totals and the sums
// of eight.
TEST(FrameHash, TheBuiltWeightTableIsTheFormula) {
    ASSERT_EQ(vpc::pixel_weight_table_size, size_t{640 * 480});
    uint64_t total = 0;
    for (size_t p = 0; p < vpc::pixel_weight_table_size; ++p) {
        if (p % vpc::pixel_weight_total_step == 0) {
            ASSERT_EQ(vpc::pixel_weight_totals[p / vpc::pixel_weight_total_step], total) << p;
        }
        ASSERT_EQ(vpc::pixel_weight_table[p], vpc::pixel_weight(static_cast<uint32_t>(p))) << p;
        total += vpc::pixel_weight_table[p];
    }
    EXPECT_EQ(vpc::pixel_weight_totals[vpc::pixel_weight_table_size / vpc::pixel_weight_total_step], total);
}

TEST(FrameHash, SizeCountsAndEveryPixelOfAnRgbFrameCounts) {
    Frame a;
    a.width = 4;
    a.height = 2;
    a.pixels.assign(8, 0);
    Frame b = a;
    b.width = 2;
    b.height = 4;
    EXPECT_NE(vpc::frame_hash(a), vpc::frame_hash(b));
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        Frame c = a;
        c.pixels[i] = 0x000001;
        EXPECT_NE(vpc::frame_hash(c), vpc::frame_hash(a)) << i;
    }
}

TEST(FramePng, WritesAFrameThatReadsBackPixelForPixel) {
    Frame f;
    f.width = 3;
    f.height = 2;
    f.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
    test_support::ScratchFolder folder;
    std::string path = (folder / "frame.png").string();
    std::string error;
    ASSERT_TRUE(frontend::write_png(f, path, error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    for (size_t i = 0; i < f.pixels.size(); ++i) {
        uint32_t p = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
        EXPECT_EQ(p, f.pixels[i]);
    }
}

TEST(FramePng, ReportsAFileThatCannotBeMade) {
    Frame f;
    f.width = 1;
    f.height = 1;
    f.pixels = {0};
    std::string error;
    EXPECT_FALSE(frontend::write_png(f, "/nonexistent-folder/x.png", error));
    EXPECT_NE(error.find("/nonexistent-folder/x.png"), std::string::npos);
    Frame empty;
    test_support::ScratchFolder folder;
    EXPECT_FALSE(frontend::write_png(empty, (folder / "never.png").string(), error));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
