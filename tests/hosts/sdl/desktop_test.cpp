// Where the window goes: the largest whole scale that fits the desktop with the window manager's
// frame, centred, the title bar never above the desktop's top.
#include <gtest/gtest.h>

#include "hosts/sdl/desktop.h"

namespace {

using sdl_host::Borders;
using sdl_host::Rect;

TEST(FitWindow, TakesTheLargestScaleThatFitsWithTheFrameAndCentresIt) {
    struct Case {
        const char* what;
        int wanted;
        Rect usable;
        Borders borders;
        int scale;
        Rect area;
    };
    const Borders none{}, frame{20, 1, 5, 1};
    const Case cases[] = {
        {"fits as asked", 2, {0, 0, 1920, 1080}, none, 2, {320, 60, 1280, 960}},
        {"the frame's two pixels are too many", 2, {0, 0, 1280, 1024}, frame, 1, {1 + 319, 20 + 259, 640, 480}},
        {"exactly the desktop", 2, {0, 0, 1280, 960}, none, 2, {0, 0, 1280, 960}},
        {"lowered to the largest that fits", 16, {0, 0, 3840, 2160}, none, 4, {640, 120, 2560, 1920}},
        {"a panel above moves the area down", 1, {0, 40, 800, 560}, frame, 1, {1 + 79, 40 + 20 + 27, 640, 480}},
        {"a second monitor to the right", 1, {1920, 0, 1280, 1024}, none, 1, {1920 + 320, 272, 640, 480}},
        {"too small a desktop keeps the title bar on it", 1, {0, 0, 640, 480}, frame, 1, {1, 20, 640, 480}},
        {"a scale of 0 is taken as 1", 0, {0, 0, 1280, 1024}, none, 1, {320, 272, 640, 480}},
    };
    for (const Case& c : cases) {
        sdl_host::WindowPlacement p = sdl_host::fit_window(c.wanted, c.usable, c.borders);
        EXPECT_EQ(p.scale, c.scale) << c.what;
        EXPECT_EQ(p.area.x, c.area.x) << c.what;
        EXPECT_EQ(p.area.y, c.area.y) << c.what;
        EXPECT_EQ(p.area.width, c.area.width) << c.what;
        EXPECT_EQ(p.area.height, c.area.height) << c.what;
        // The title bar is never above the desktop.
        EXPECT_GE(p.area.y - c.borders.top, c.usable.y) << c.what;
    }
}

}  // namespace
