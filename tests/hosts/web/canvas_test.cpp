// The page's copy of the frame: the canvas pixels it hands the page, and the rows it says changed.
#include "hosts/web/canvas.h"

#include <gtest/gtest.h>

namespace {

// 640 x 480 with each band of 30 rows of one index (rows 150-179 hold index 5), except a
// checker of indices 1 and 2 in rows 300-309; colour n a grey of n.
vpc::IndexedFrame striped_frame() {
    vpc::IndexedFrame f;
    f.width = 640;
    f.height = 480;
    f.indices.resize(640 * 480);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.indices[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] =
                static_cast<uint8_t>(y >= 300 && y < 310 ? 1 + (x + y) % 2 : (y / 30) % 16);
    for (uint32_t n = 0; n < 16; ++n) f.colours[n] = n * 0x111111u;
    return f;
}

// The first pixel where the canvas differs from the frame's colours, or "" when none does.
std::string differs(const uint32_t* canvas, const vpc::IndexedFrame& f) {
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (canvas[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] != web::Canvas::canvas_pixel(f.rgb(x, y)))
                return std::to_string(x) + "," + std::to_string(y);
    return "";
}

TEST(CanvasTest, AFrameWithColourBandsAndTheFrameAfterItAreMadeInWholeInTheirColours) {
    web::Canvas canvas;
    vpc::IndexedFrame f = striped_frame();  // one frame object, as the renderer keeps it
    canvas.note({true, true, true, 0, 480});
    canvas.pixels(f);
    canvas.put();

    // Colour 7 turns red from the middle of row 100, every colour blue from row 400.
    vpc::ColourBand red{100, 320, f.colours};
    red.colours[7] = 0xFF0000;
    vpc::ColourBand blue{400, 0, red.colours};
    for (uint32_t n = 0; n < 16; ++n) blue.colours[n] = 0x0000FFu;
    f.bands = {red, blue};
    canvas.note({true, false, false, 0, 0});
    EXPECT_EQ(differs(canvas.pixels(f), f), "");
    EXPECT_EQ(canvas.unput_first(), 0);
    EXPECT_EQ(canvas.unput_end(), 480);
    canvas.put();

    // The bands go and colour 5 changes: the rows the bands coloured are made again too.
    f.bands.clear();
    f.colours[5] = 0x00FF00;
    canvas.note({true, false, false, 0, 0});
    EXPECT_EQ(differs(canvas.pixels(f), f), "");
    EXPECT_EQ(canvas.unput_first(), 0);
    EXPECT_EQ(canvas.unput_end(), 480);
    canvas.put();

    // A frame without bands after one without: a colour change takes only the rows that hold it,
    // and new pixels only their rows.
    f.colours[5] = 0xFFFF00;
    canvas.note({true, false, false, 0, 0});
    EXPECT_EQ(differs(canvas.pixels(f), f), "");
    EXPECT_EQ(canvas.unput_first(), 150);
    EXPECT_EQ(canvas.unput_end(), 180);
    canvas.put();
    // A colour of the checker's, whose rows hold two indices side by side.
    f.colours[2] = 0x00FFFF;
    canvas.note({true, false, false, 0, 0});
    EXPECT_EQ(differs(canvas.pixels(f), f), "");
    EXPECT_EQ(canvas.unput_first(), 60);
    EXPECT_EQ(canvas.unput_end(), 310);
    canvas.put();
    f.indices[static_cast<size_t>(305) * 640 + 10] = 9;
    canvas.note({false, true, false, 305, 306});
    EXPECT_EQ(differs(canvas.pixels(f), f), "");
    EXPECT_EQ(canvas.unput_first(), 305);
    EXPECT_EQ(canvas.unput_end(), 306);
}

// The page's first lit frame: lit is any pixel not black, in the colours the pixels were last made
// with (the last pixel of the frame included), whatever its alpha.
TEST(CanvasTest, AFrameIsLitWhenOnePixelIsNotBlack) {
    web::Canvas canvas;
    vpc::IndexedFrame f;
    f.width = 640;
    f.height = 480;
    f.indices.assign(640 * 480, 0);
    f.indices.back() = 3;
    canvas.note({true, true, true, 0, 480});
    canvas.pixels(f);
    EXPECT_FALSE(canvas.lit()) << "every colour black";
    f.colours[3] = 0x000001;
    canvas.note({true, false, false, 0, 0});
    canvas.pixels(f);
    EXPECT_TRUE(canvas.lit()) << "the last pixel's colour lit";
    f.colours[3] = 0;
    canvas.note({true, false, false, 0, 0});
    canvas.pixels(f);
    EXPECT_FALSE(canvas.lit()) << "black again";
}

}  // namespace

// A frame whose indices fall short of its size (the renderer makes none, a caller might): the
// page reads width x height pixels, so there is room for them all; the rows the indices hold
// are in their colours and the rest black, nothing read from past the indices, in the plain
// path, in a colour change and in the banded path.
TEST(CanvasTest, AFrameShortOfIndicesShowsTheRowsItHoldsAndTheRestBlack) {
    web::Canvas canvas;
    vpc::IndexedFrame f;
    f.width = 8;
    f.height = 4;
    f.indices.assign(8 * 2 + 3, 1);  // two rows and a part of a third
    f.colours[1] = 0x808080;
    auto check = [&](const uint32_t* pixels, const char* what) {
        for (size_t i = 0; i < 8 * 4; ++i)
            EXPECT_EQ(pixels[i], i < 16 ? web::Canvas::canvas_pixel(0x808080) : web::Canvas::canvas_pixel(0))
                << what << ", pixel " << i;
    };
    canvas.note({true, true, true, 0, 4});
    check(canvas.pixels(f), "new");
    f.colours[1] = 0x404040;
    canvas.note({true, false, false, 0, 0});
    const uint32_t* changed = canvas.pixels(f);
    f.colours[1] = 0x808080;  // what `check` expects of the rows held
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(changed[i], web::Canvas::canvas_pixel(0x404040)) << "colour, pixel " << i;
    f.bands = {vpc::ColourBand{1, 0, f.colours}};
    canvas.note({true, false, false, 0, 0});
    check(canvas.pixels(f), "banded");
}
