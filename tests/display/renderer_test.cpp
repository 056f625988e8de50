// The renderer: frames of mode 12h, mode 13h, the unchained set-up with split and panning, and
// text mode, as the registers say; and frames written as PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "display/display.h"
#include "platform/pc.h"
#include "platform/virtual_pc/frame_png.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"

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
        for (int v = 0; v < 256; ++v) set_entry(static_cast<uint8_t>(v), static_cast<uint8_t>(v & 63), static_cast<uint8_t>(v >> 6), 0);
        for (int p = 0; p < 4; ++p) {
            for (uint32_t a = 0; a < 0x10000; ++a) vga.plane(p)[a] = static_cast<uint8_t>(a * 4 + static_cast<uint32_t>(p));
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

TEST(FramePng, WritesAFrameThatReadsBackPixelForPixel) {
    Frame f;
    f.width = 3;
    f.height = 2;
    f.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
    std::string path = (std::filesystem::temp_directory_path() / "renderer_test_frame.png").string();
    std::string error;
    ASSERT_TRUE(vpc::write_png(f, path, error)) << error;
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
    std::filesystem::remove(path);
}

TEST(FramePng, ReportsAFileThatCannotBeMade) {
    Frame f;
    f.width = 1;
    f.height = 1;
    f.pixels = {0};
    std::string error;
    EXPECT_FALSE(vpc::write_png(f, "/nonexistent-folder/x.png", error));
    EXPECT_NE(error.find("/nonexistent-folder/x.png"), std::string::npos);
    Frame empty;
    EXPECT_FALSE(vpc::write_png(empty, "/tmp/never.png", error));
}

}  // namespace
