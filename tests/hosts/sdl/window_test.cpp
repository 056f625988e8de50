// The window's drawing of frames whose colours changed under the beam, read back from an X
// server of the test's own (Xvfb).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "hosts/sdl/window.h"
#include "x_server.h"

namespace {

// A 640 x 480 frame of 16 indices in blocks, with colour n a grey of n.
vpc::IndexedFrame block_frame() {
    vpc::IndexedFrame f;
    f.width = 640;
    f.height = 480;
    f.indices.resize(640 * 480);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.indices[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] =
                static_cast<uint8_t>((x / 40 + y / 30) % 16);
    for (uint32_t n = 0; n < 16; ++n) f.colours[n] = n * 0x111111u;
    return f;
}

// The window's pixels, or an empty vector when it cannot be read.
std::vector<uint32_t> grab(const std::string& display, int& width, int& height) {
    std::vector<uint32_t> pixels;
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return pixels;
    ::Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count) != 0 && count > 0) {
        ::Window w = children[count - 1];
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) != 0) {
            if (XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                          AllPlanes, ZPixmap)) {
                width = a.width;
                height = a.height;
                for (int y = 0; y < a.height; ++y)
                    for (int x = 0; x < a.width; ++x)
                        pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
                XDestroyImage(image);
            }
        }
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(d);
    return pixels;
}

// Whether the window shows `f` at `factor` from its top left corner; the X server takes the
// picture a moment after SDL sends it, so it is looked at for up to two seconds.
::testing::AssertionResult window_shows(const std::string& display, const vpc::IndexedFrame& f, int factor) {
    std::string why = "no window";
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels = grab(display, width, height);
        if (width != f.width * factor || height != f.height * factor) {
            why = "window of " + std::to_string(width) + " x " + std::to_string(height);
            continue;
        }
        why.clear();
        for (int y = 0; y < height && why.empty(); ++y)
            for (int x = 0; x < width && why.empty(); ++x)
                if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] !=
                    f.rgb(x / factor, y / factor))
                    why = "pixel " + std::to_string(x) + "," + std::to_string(y);
        if (why.empty()) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << why;
}

TEST(WindowTest, AFrameWithColourBandsShowsEachRunInItsColoursAndTheNextFrameWithoutThemInOne) {
    for (int factor : {1, 2}) {
        SCOPED_TRACE(factor);
        test_x::XServer x;
        ASSERT_TRUE(x.ready());
        setenv("DISPLAY", x.display().c_str(), 1);
        sdl_host::Window window;
        std::string error;
        ASSERT_TRUE(window.open(factor, false, error)) << error;
        window.fit_desktop(factor);
        ASSERT_EQ(window.presentation(), "window surface");

        // Colour 3 turns red from the middle of row 100, every colour blue-ish from row 300.
        vpc::IndexedFrame banded = block_frame();
        vpc::ColourBand red{100, 320, banded.colours};
        red.colours[3] = 0xFF0000;
        vpc::ColourBand blue{300, 0, red.colours};
        for (uint32_t n = 0; n < 16; ++n) blue.colours[n] = 0x0000FFu - n;
        banded.bands = {red, blue};
        vpc::FrameChange all{true, true, true, 0, 480};
        window.present(banded, all);
        EXPECT_TRUE(window_shows(x.display(), banded, factor));

        // Then, in the same frame as the renderer keeps it, the colours alone change and the
        // bands are gone: the rows they covered are redrawn as well, though their indices'
        // colours in the frame's own table stand.
        banded.bands.clear();
        banded.colours[5] = 0x00FF00;
        window.present(banded, vpc::FrameChange{true, false, false, 0, 0});
        EXPECT_TRUE(window_shows(x.display(), banded, factor));
    }
}

}  // namespace
