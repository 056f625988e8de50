// The window's drawing of frames, read back from an X server of the test's own (Xvfb): colours
// changed under the beam, and each way to the screen through fades, rows and resizes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The access bits of the System V shared memory segments this process made (/proc/sysvipc/shm
// lists them in octal, with the mark of a segment to go once detached above them).
std::vector<int> own_segment_permissions() {
    std::vector<int> found;
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);  // the heading
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string key, id, permissions, size, creator;
        if (fields >> key >> id >> permissions >> size >> creator && creator == std::to_string(getpid()))
            found.push_back(std::stoi(permissions, nullptr, 8) & 0777);
    }
    return found;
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

// Whether the window, `width` x `height`, shows `f` at `factor` with its top left corner at
// (left, top) and black around it; the X server takes the picture a moment after it is sent, so
// it is looked at for up to two seconds.
::testing::AssertionResult window_shows(const std::string& display, const vpc::IndexedFrame& f, int factor, int left,
                                        int top, int window_width, int window_height) {
    std::string why = "no window";
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels = grab(display, width, height);
        if (width != window_width || height != window_height) {
            why = "window of " + std::to_string(width) + " x " + std::to_string(height);
            continue;
        }
        why.clear();
        for (int y = 0; y < height && why.empty(); ++y) {
            for (int x = 0; x < width && why.empty(); ++x) {
                const int fx = x - left, fy = y - top;
                const bool inside = fx >= 0 && fy >= 0 && fx < f.width * factor && fy < f.height * factor;
                const uint32_t wanted = inside ? f.rgb(fx / factor, fy / factor) : 0;
                if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != wanted)
                    why = "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        }
        if (why.empty()) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << why;
}

::testing::AssertionResult window_shows(const std::string& display, const vpc::IndexedFrame& f, int factor) {
    return window_shows(display, f, factor, 0, 0, f.width * factor, f.height * factor);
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
        ASSERT_EQ(window.presentation(), "X shared memory");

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

// Every way to the screen, chosen by what the X server offers: our own shared image on a local
// server, SDL's surface where the server has no MIT-SHM or is reached over TCP (where memory is
// not shared). Each shows a fade given back to back (faster than a server may read), a change of
// some rows, two changes shown at once, and after a resize the picture centred with black round it.
// Our own image is shared with the server alone (docs/behaviour.md).
TEST(WindowTest, EachWayToTheScreenShowsFadesRowsAndResizes) {
    struct Server {
        const char* name;
        std::vector<std::string> options;
        bool over_tcp;
        const char* presentation;
    };
    const Server servers[] = {
        {"local", {}, false, "X shared memory"},
        {"no MIT-SHM", {"-extension", "MIT-SHM"}, false, "window surface"},
        {"over TCP", {"-listen", "tcp"}, true, "window surface"},
    };
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        test_x::XServer x("1280x1024x24", false, server.options);
        ASSERT_TRUE(x.ready()) << x.problem();
        const std::string display = (server.over_tcp ? "127.0.0.1" : "") + x.display();
        setenv("DISPLAY", display.c_str(), 1);
        sdl_host::Window window;
        std::string error;
        ASSERT_TRUE(window.open(1, false, error)) << error;
        window.fit_desktop(1);
        EXPECT_EQ(window.presentation(), server.presentation);
        if (std::string(server.presentation) == "X shared memory") {
            // The frames are shared with the server alone, which runs as our user.
            const std::vector<int> permissions = own_segment_permissions();
            EXPECT_FALSE(permissions.empty());
            for (int p : permissions) EXPECT_EQ(p, 0600);
        }

        vpc::IndexedFrame f = block_frame();
        window.present(f, vpc::FrameChange{true, true, true, 0, 480});
        EXPECT_TRUE(window_shows(x.display(), f, 1));
        // A fade to red, one step after the other without a pause.
        for (uint32_t step = 1; step <= 8; ++step) {
            for (uint32_t n = 0; n < 16; ++n) f.colours[n] = (n * 0x111111u & 0x00FFFFu) | (0xFFu * step / 8) << 16;
            window.present(f, vpc::FrameChange{true, false, false, 0, 0});
        }
        EXPECT_TRUE(window_shows(x.display(), f, 1));
        // Rows 100 to 199 take other indices; only they are named as changed.
        for (size_t i = 100 * 640; i < 200 * 640; ++i) f.indices[i] = static_cast<uint8_t>(15 - f.indices[i]);
        window.present(f, vpc::FrameChange{false, true, false, 100, 200});
        EXPECT_TRUE(window_shows(x.display(), f, 1));
        // Two frames taken before one is shown: the screen gets the rows of both.
        for (size_t i = 20 * 640; i < 30 * 640; ++i) f.indices[i] = 1;
        window.draw(f, vpc::FrameChange{false, true, false, 20, 30});
        for (size_t i = 400 * 640; i < 410 * 640; ++i) f.indices[i] = 2;
        window.draw(f, vpc::FrameChange{false, true, false, 400, 410});
        window.show();
        EXPECT_TRUE(window_shows(x.display(), f, 1));

        // 700 x 500 from outside, as a user drags it: the picture at 30,10 in the new size.
        Display* d = XOpenDisplay(x.display().c_str());
        ASSERT_NE(d, nullptr);
        ::Window root = DefaultRootWindow(d), parent, *children = nullptr;
        unsigned count = 0;
        ASSERT_NE(XQueryTree(d, root, &root, &parent, &children, &count), 0);
        ASSERT_GT(count, 0u);
        XResizeWindow(d, children[count - 1], 700, 500);
        XFree(children);
        XCloseDisplay(d);
        bool resized = false;
        SDL_Event event;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
             !resized && std::chrono::steady_clock::now() < end;)
            if (window.wait_event(event, 20) && event.type == SDL_WINDOWEVENT &&
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                resized = true;
        ASSERT_TRUE(resized);
        window.redraw();
        EXPECT_TRUE(window_shows(x.display(), f, 1, 30, 10, 700, 500));
        // And a fade step in the new size.
        f.colours[7] = 0x00FF00;
        window.present(f, vpc::FrameChange{true, false, false, 0, 0});
        EXPECT_TRUE(window_shows(x.display(), f, 1, 30, 10, 700, 500));
    }
}

}  // namespace
