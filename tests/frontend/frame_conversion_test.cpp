// The recordings' conversions from the machine's index image and colour table: Y'CbCr 4:2:0 as
// the video files say they hold it (BT.601, limited range, chroma the mean of 2 x 2), planar
// G, B, R, and a table given in place of the picture's own.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/recording/frame_conversion.h"

namespace {

constexpr int w = frontend::recorded_width, h = frontend::recorded_height;

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(static_cast<size_t>(w) * h);
    std::vector<uint8_t> cb = std::vector<uint8_t>(static_cast<size_t>(w / 2) * (h / 2));
    std::vector<uint8_t> cr = std::vector<uint8_t>(static_cast<size_t>(w / 2) * (h / 2));
    frontend::Yuv420Planes view() { return {y.data(), cb.data(), cr.data(), w, w / 2}; }
};

// Index 0 black, 1 white, 2 red, 3 a grey; the top-left 2 x 2 block is red, the next white and
// red in columns, the rest grey.
vpc::IndexedFrame picture() {
    vpc::IndexedFrame p;
    p.width = w;
    p.height = h;
    p.indices.assign(static_cast<size_t>(w) * h, 3);
    for (int y = 0; y < 2; ++y) {
        p.indices[static_cast<size_t>(y) * w + 0] = p.indices[static_cast<size_t>(y) * w + 1] = 2;
        p.indices[static_cast<size_t>(y) * w + 2] = 1;
        p.indices[static_cast<size_t>(y) * w + 3] = 2;
    }
    p.colours[0] = 0x000000;
    p.colours[1] = 0xFFFFFF;
    p.colours[2] = 0xFF0000;
    p.colours[3] = 0x808080;
    return p;
}

TEST(FrameConversion, Yuv420IsBt601LimitedRangeWithEachChromaSampleTheMeanOfItsBlock) {
    vpc::IndexedFrame p = picture();
    Planes out;
    frontend::to_recorded_yuv420(&p, out.view());
    // Black 16, white 235, red (81, 90, 240), grey 128 (126, 128, 128): the BT.601 matrix's own.
    EXPECT_EQ(out.y[0], 81);
    EXPECT_EQ(out.y[2], 235);
    EXPECT_EQ(out.y[3], 81);
    EXPECT_EQ(out.y[w + 3], 81);
    EXPECT_EQ(out.y[static_cast<size_t>(w) * h - 1], 126);
    EXPECT_EQ(out.cb[0], 90);
    EXPECT_EQ(out.cr[0], 240);
    EXPECT_EQ(out.cb[1], 109);  // white and red: half of red's
    EXPECT_EQ(out.cr[1], 184);
    EXPECT_EQ(out.cb.back(), 128);
}

TEST(FrameConversion, AGivenTableTakesThePlaceOfThePicturesOwn) {
    vpc::IndexedFrame p = picture();
    std::array<uint32_t, 256> table{};  // all black but index 3, now blue
    table[3] = 0x0000FF;
    Planes out;
    frontend::to_recorded_yuv420(&p, out.view(), table.data());
    EXPECT_EQ(out.y[0], 16);
    EXPECT_EQ(out.y.back(), 41);
    EXPECT_EQ(out.cb.back(), 240);
    EXPECT_EQ(out.cr.back(), 110);

    std::vector<uint8_t> g(static_cast<size_t>(w) * h), b(g.size()), r(g.size());
    frontend::to_recorded_gbr(&p, {g.data(), b.data(), r.data(), w}, table.data());
    EXPECT_EQ(b.back(), 255);
    EXPECT_EQ(g.back(), 0);
    frontend::to_recorded_gbr(&p, {g.data(), b.data(), r.data(), w});
    EXPECT_EQ(r[0], 255);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g.back(), 0x80);
}

// Colours changed under the beam: each pixel in its band's colours, also in the 4:2:0 planes
// (a block across the band's start takes the mean of both).
TEST(FrameConversion, EachBandShowsInItsOwnColours) {
    vpc::IndexedFrame p = picture();
    vpc::ColourBand band{1, 1, {}};  // from the second pixel of the second row: red is white
    band.colours = p.colours;
    band.colours[2] = 0xFFFFFF;
    p.bands = {band};
    Planes out;
    frontend::to_recorded_yuv420(&p, out.view());
    EXPECT_EQ(out.y[0], 81);
    EXPECT_EQ(out.y[1], 81);
    EXPECT_EQ(out.y[w], 81);
    EXPECT_EQ(out.y[w + 1], 235);
    EXPECT_EQ(out.y[w + 3], 235);
    EXPECT_EQ(out.cr[0], 212);  // three red, one white: (3 * 240 + 128) / 4
    std::vector<uint32_t> rgb(static_cast<size_t>(w) * h);
    frontend::to_recorded_rgb(&p, rgb.data(), w);
    EXPECT_EQ(rgb[1], 0xFF0000u);
    EXPECT_EQ(rgb[static_cast<size_t>(w) + 1], 0xFFFFFFu);
}

// A picture of another size is cropped or padded with black, as in every recording.
TEST(FrameConversion, APictureOfAnotherSizeIsPaddedWithBlack) {
    vpc::IndexedFrame small;
    small.width = 320;
    small.height = 200;
    small.indices.assign(320u * 200u, 1);
    small.colours[1] = 0xFFFFFF;
    Planes out;
    frontend::to_recorded_yuv420(&small, out.view());
    EXPECT_EQ(out.y[0], 235);
    EXPECT_EQ(out.y[319], 235);
    EXPECT_EQ(out.y[320], 16);
    EXPECT_EQ(out.y[static_cast<size_t>(w) * 200], 16);
    frontend::to_recorded_yuv420(nullptr, out.view());
    EXPECT_EQ(out.y[0], 16);
}

}  // namespace
