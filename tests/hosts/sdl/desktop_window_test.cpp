// The player's window on desktops of several sizes, with a window manager (openbox) and without:
// the scale it takes, where its title bar lands, and its minimum size.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/support/process.h"
#include "x_server.h"

namespace {

namespace fs = std::filesystem;

const std::string player_program = INTRO_PLAYER;
const fs::path samples = INTRO_SAMPLES;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;       // the drawing area, on the screen
    int top = 0, left = 0, bottom = 0, right = 0;  // the window manager's frame
};

::Window find_named(Display* d, ::Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        bool match = std::string(name) == title;
        XFree(name);
        if (match) return w;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && found == 0; ++i) found = find_named(d, children[i], title);
        if (children != nullptr) XFree(children);
    }
    return found;
}

std::optional<Geometry> window_geometry(const std::string& display, const char* title) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<Geometry> g;
    if (::Window w = find_named(d, DefaultRootWindow(d), title)) {
        XWindowAttributes a{};
        ::Window child = 0;
        Geometry r;
        if (XGetWindowAttributes(d, w, &a) != 0 &&
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child) != 0) {
            r.width = a.width;
            r.height = a.height;
            Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False), type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                    Success &&
                n == 4) {
                const long* e = reinterpret_cast<const long*>(data);
                r.left = static_cast<int>(e[0]);
                r.right = static_cast<int>(e[1]);
                r.top = static_cast<int>(e[2]);
                r.bottom = static_cast<int>(e[3]);
            }
            if (data != nullptr) XFree(data);
            g = r;
        }
    }
    XCloseDisplay(d);
    return g;
}

void resize_window(const std::string& display, const char* title, int width, int height) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    if (::Window w = find_named(d, DefaultRootWindow(d), title))
        XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(d);
    XCloseDisplay(d);
}

// A windowed run, stopped by SIGTERM once `look` has seen the window after `frame` frames.
template <typename Look>
test_process::Result play_and_look(const test_x::XServer& x, std::vector<std::string> args, Look look, int frame = 20) {
    args.insert(args.end(), {"-C", samples.string(), "--frame-log", "-"});
    test_process::Child child =
        test_process::start(player_program, args, {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    std::string prefix = "{\"frame\":" + std::to_string(frame) + ",";
    std::string seen =
        test_process::read_until(child.out, [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    look();
    kill(child.pid, SIGTERM);
    return test_process::finish(child, seen);
}

struct Desktop {
    const char* name;
    const char* screen;
    int width, height;
    bool window_manager;
    int wanted, expected_scale;
    bool fits = true;  // the window with its frame fits the screen
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

class DesktopWindow : public ::testing::TestWithParam<Desktop> {};

TEST_P(DesktopWindow, TheWindowTakesTheLargestScaleThatFitsWithItsTitleBarOnTheScreen) {
    const Desktop& desk = GetParam();
    test_x::XServer x(desk.screen, desk.window_manager);
    ASSERT_TRUE(x.ready()) << x.problem();
    std::optional<Geometry> g;
    test_process::Result r =
        play_and_look(x, {"--scale", std::to_string(desk.wanted)}, [&] { g = window_geometry(x.display(), "intro"); });
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    ASSERT_TRUE(g.has_value()) << "no window called intro";
    EXPECT_EQ(g->width, 640 * desk.expected_scale);
    EXPECT_EQ(g->height, 480 * desk.expected_scale);
    if (desk.window_manager) {
        EXPECT_GT(g->top, 0) << "openbox gave the window no title bar";
    }
    // The title bar and the left edge are on the screen.
    EXPECT_GE(g->y - g->top, 0);
    EXPECT_GE(g->x - g->left, 0);
    if (desk.expected_scale < desk.wanted) {
        EXPECT_NE(r.err.find("using --scale " + std::to_string(desk.expected_scale)), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.find("--scale"), std::string::npos) << r.err;
    }
    if (desk.fits) {
        // A window that fits is wholly on the screen.
        EXPECT_LE(g->x + g->width + g->right, desk.width);
        EXPECT_LE(g->y + g->height + g->bottom, desk.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopWindow,
    ::testing::Values(Desktop{"bare_1400x1100_scale_3_takes_2", "1400x1100x24", 1400, 1100, false, 3, 2},
                      Desktop{"openbox_1400x1100_scale_3_takes_2", "1400x1100x24", 1400, 1100, true, 3, 2},
                      Desktop{"openbox_1280x1024_scale_2_takes_1_for_the_frame", "1280x1024x24", 1280, 1024, true, 2,
                              1},
                      Desktop{"bare_1280x1024_scale_2_fits", "1280x1024x24", 1280, 1024, false, 2, 2},
                      Desktop{"openbox_800x480_title_bar_stays_on", "800x480x24", 800, 480, true, 1, 1, false}),
    [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

// The window's geometry once `done` holds of it, or the last one seen after two seconds.
template <typename Done>
std::optional<Geometry> geometry_when(const std::string& display, Done done) {
    std::optional<Geometry> g;
    for (int waited = 0; waited < 2000; waited += 50) {
        g = window_geometry(display, "intro");
        if (g && done(*g)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return g;
}

bool alt_enter(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    ::Window w = find_named(d, DefaultRootWindow(d), "intro");
    XCloseDisplay(d);
    std::string typed = "DISPLAY=" + display + " xdotool key --window " + std::to_string(w) + " alt+Return";
    return w != 0 && std::system(typed.c_str()) == 0;
}

struct Fullscreen {
    const char* name;
    bool window_manager;
    bool at_start;  // --fullscreen, else Alt+Enter first
};

void PrintTo(const Fullscreen& f, std::ostream* os) { *os << f.name; }

class FullscreenWindow : public ::testing::TestWithParam<Fullscreen> {};

// Alt+Enter and --fullscreen cover the screen and Alt+Enter gives the window back, with a window
// manager and without one (where SDL's fullscreen asks nobody).
TEST_P(FullscreenWindow, CoversTheScreenAndAltEnterGivesTheWindowBack) {
    const Fullscreen& f = GetParam();
    test_x::XServer x("1280x1024x24", f.window_manager);
    ASSERT_TRUE(x.ready()) << x.problem();
    auto covers = [](const Geometry& g) { return g.x == 0 && g.y == 0 && g.width == 1280 && g.height == 1024; };
    auto windowed = [](const Geometry& g) { return g.width == 640 && g.height == 480; };
    std::optional<Geometry> first, toggled, again;
    std::vector<std::string> args;
    if (f.at_start) args.push_back("--fullscreen");
    test_process::Result r = play_and_look(x, args, [&] {
        first = geometry_when(x.display(), f.at_start ? std::function<bool(const Geometry&)>(covers) : windowed);
        if (!alt_enter(x.display())) return;
        toggled = geometry_when(x.display(), f.at_start ? std::function<bool(const Geometry&)>(windowed) : covers);
        if (!alt_enter(x.display())) return;
        again = geometry_when(x.display(), f.at_start ? std::function<bool(const Geometry&)>(covers) : windowed);
    });
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    ASSERT_TRUE(first && toggled && again) << "the window went away, or xdotool failed";
    const Geometry& full = f.at_start ? *first : *toggled;
    const Geometry& window = f.at_start ? *toggled : *first;
    EXPECT_TRUE(covers(full)) << full.x << "," << full.y << " " << full.width << " x " << full.height;
    EXPECT_TRUE(windowed(window)) << window.width << " x " << window.height;
    EXPECT_EQ(covers(*again), covers(*first)) << "a second Alt+Enter turns it back";
    if (!f.at_start) {
        EXPECT_EQ(again->x, first->x) << "back where it was";
        EXPECT_EQ(again->y, first->y);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, FullscreenWindow,
                         ::testing::Values(Fullscreen{"bare_alt_enter", false, false},
                                           Fullscreen{"bare_at_start", false, true},
                                           Fullscreen{"openbox_alt_enter", true, false},
                                           Fullscreen{"openbox_at_start", true, true}),
                         [](const ::testing::TestParamInfo<Fullscreen>& info) { return std::string(info.param.name); });

TEST(DesktopWindowSize, WithoutAWindowManagerTheWindowIsHeldAtOneFrame) {
    test_x::XServer x("1280x1024x24", false);
    ASSERT_TRUE(x.ready()) << x.problem();
    std::optional<Geometry> g;
    test_process::Result r = play_and_look(x, {}, [&] {
        resize_window(x.display(), "intro", 320, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g = window_geometry(x.display(), "intro");
    });
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    ASSERT_TRUE(g.has_value());
    EXPECT_GE(g->width, 640);
    EXPECT_GE(g->height, 480);
}

}  // namespace
