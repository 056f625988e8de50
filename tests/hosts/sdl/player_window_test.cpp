// The player in a window, on an X server of its own (Xvfb): keys, recording, the window's
// close button, the pixels it shows and its frame numbers against a headless run.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"
#include "x_server.h"

namespace {

namespace fs = std::filesystem;

const std::string player_program = INTRO_PLAYER;
const fs::path samples = INTRO_SAMPLES;

// The top-level window called `title`, or 0.
Window find_window_named(Display* d, const char* title) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                if (std::string(name) == title) found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

// What a window manager sends when the close button is pressed.
bool close_window_named(const std::string& display_name, const char* title) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return false;
    Window w = find_window_named(d, title);
    if (w != 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return w != 0;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the window named `title` shows now.
Image grab_window(const std::string& display_name, const char* title) {
    Image image;
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return image;
    Window w = find_window_named(d, title);
    XWindowAttributes a{};
    if (w != 0 && XGetWindowAttributes(d, w, &a) != 0) {
        if (XImage* x = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap)) {
            image.width = a.width;
            image.height = a.height;
            for (int y = 0; y < a.height; ++y)
                for (int xx = 0; xx < a.width; ++xx)
                    image.pixels.push_back(static_cast<uint32_t>(XGetPixel(x, xx, y)) & 0xFFFFFF);
            XDestroyImage(x);
        }
    }
    XCloseDisplay(d);
    return image;
}

void resize_window_named(const std::string& display_name, const char* title, unsigned w, unsigned h) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return;
    if (Window win = find_window_named(d, title)) XResizeWindow(d, win, w, h);
    XFlush(d);
    XCloseDisplay(d);
}

Image read_png(const fs::path& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        image.pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    return image;
}

// Whether `window` shows `frame` scaled by `factor` at (left, top) with black all around.
::testing::AssertionResult shows(const Image& window, const Image& frame, int factor, int left, int top) {
    if (window.pixels.empty() || frame.pixels.empty()) return ::testing::AssertionFailure() << "no image";
    for (int y = 0; y < window.height; ++y) {
        for (int x = 0; x < window.width; ++x) {
            int fx = x - left, fy = y - top;
            bool inside = fx >= 0 && fy >= 0 && fx < frame.width * factor && fy < frame.height * factor;
            uint32_t wanted = inside ? frame.at(fx / factor, fy / factor) : 0;
            if (window.at(x, y) != wanted)
                return ::testing::AssertionFailure() << "window pixel " << x << "," << y << " is " << std::hex
                                                     << window.at(x, y) << ", wanted " << wanted;
        }
    }
    return ::testing::AssertionSuccess();
}

struct LogLine {
    std::string frame, screen, visible, keys;
};

// A frame log's lines, without their times.
std::vector<LogLine> read_log(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string line;
    auto field = [&line](const std::string& name, char end) {
        size_t at = line.find("\"" + name + "\":");
        if (at == std::string::npos) return std::string();
        at += name.size() + 3;
        return line.substr(at, line.find(end, at) - at);
    };
    while (std::getline(in, line))
        lines.push_back({field("frame", ','), field("screen", ','), field("visible", ','), field("keys", '}')});
    return lines;
}

int gif_images(const fs::path& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return -1;
    int images = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : -1;
    DGifCloseFile(gif, &error);
    return images;
}

class PlayerWindowTest : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path dir = scratch.path();
    test_x::XServer x;
};

TEST_F(PlayerWindowTest, KeysSkipBothPicturesAndTheRecordingIsComplete) {
    ASSERT_TRUE(x.ready());
    fs::path gif = dir / "run.gif";
    auto started = std::chrono::steady_clock::now();
    test_process::Result r = test_process::run(player_program,
                                               {"-C", samples.string(), "--record", gif.string(), "--frame-log",
                                                "/dev/stdout", "--keys", "30:space,140:space"},
                                               {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.status, 0) << r.err;
    size_t frames = std::count(r.out.begin(), r.out.end(), '\n');
    // Real time: about 60 frames a second, and the second key ended the second hold early.
    EXPECT_GT(frames, 140u);
    EXPECT_LT(frames, 2u * (240u + 64u));
    EXPECT_GT(seconds, 140 / 60.0 - 0.1);
    EXPECT_GT(gif_images(gif), 10);
}

TEST_F(PlayerWindowTest, ClosingTheWindowEndsTheRunCleanly) {
    ASSERT_TRUE(x.ready());
    fs::path gif = dir / "closed.gif";
    test_process::Child child = test_process::start(
        player_program, {"-C", samples.string(), "--record", gif.string(), "--frame-log", "/dev/stdout"},
        {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    std::string seen = test_process::read_until(
        child.out, [](const std::string& line) { return line.rfind("{\"frame\":30,", 0) == 0; });
    ASSERT_NE(seen.find("\"frame\":30,"), std::string::npos);
    EXPECT_TRUE(close_window_named(x.display(), "intro"));
    test_process::Result r = test_process::finish(child, seen);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t frames = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_LT(frames, 240u);
    EXPECT_GE(gif_images(gif), 1);
}

// A key typed into the window (through the X server, not --keys) wakes the player from its
// sleep and reaches the machine: it skips the first picture's hold.
TEST_F(PlayerWindowTest, AKeyTypedInTheWindowSkipsThePictureOnShow) {
    ASSERT_TRUE(x.ready());
    test_process::Result headless =
        test_process::run(player_program, {"-C", samples.string(), "--headless", "--frame-log", "-"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    const size_t unskipped = read_log(headless.out).size();

    test_process::Child child =
        test_process::start(player_program, {"-C", samples.string(), "--frame-log", "/dev/stdout"},
                            {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    // Frames 126 to 240 hold the first picture.
    std::string seen = test_process::read_until(
        child.out, [](const std::string& line) { return line.rfind("{\"frame\":130,", 0) == 0; });
    ASSERT_NE(seen.find("\"frame\":130,"), std::string::npos);
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    Window w = find_window_named(d, "intro");
    XCloseDisplay(d);
    ASSERT_NE(w, 0u);
    std::string typed = "DISPLAY=" + x.display() + " xdotool key --window " + std::to_string(w) + " space";
    EXPECT_EQ(std::system(typed.c_str()), 0);
    test_process::Result r = test_process::finish(child, seen);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<LogLine> lines = read_log(r.out);
    auto pressed = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.keys != "[]"; });
    ASSERT_NE(pressed, lines.end()) << "no key reached the machine";
    EXPECT_NE(pressed->keys.find("\"key\":\"space\",\"event\":\"down\""), std::string::npos) << pressed->keys;
    EXPECT_GE(std::stoi(pressed->frame), 130);
    // The hold cut short had about a hundred frames to go.
    EXPECT_LT(lines.size() + 50, unskipped);
}

// A frame number means the same frame with and without a window: the first retrace counted is
// the first after power-on in both, and keys, screens and holds fall on the same frames. A host
// that falls behind (here the player is stopped for a fifth of a second in the middle of a fade)
// shows the frames late, but the same frames.
TEST_F(PlayerWindowTest, WindowedAndHeadlessRunsLogTheSameFrames) {
    ASSERT_TRUE(x.ready());
    const std::vector<std::string> run = {"-C",          samples.string(), "--frame-log",
                                          "/dev/stdout", "--keys",         "30:space,140:space"};
    std::vector<std::string> headless_args = run;
    headless_args.push_back("--headless");
    test_process::Result headless = test_process::run(player_program, headless_args);
    ASSERT_EQ(headless.status, 0) << headless.err;
    test_process::Child child =
        test_process::start(player_program, run, {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    std::string seen = test_process::read_until(
        child.out, [](const std::string& line) { return line.rfind("{\"frame\":150,", 0) == 0; });
    kill(child.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child.pid, SIGCONT);
    test_process::Result windowed = test_process::finish(child, seen);
    ASSERT_EQ(windowed.status, 0) << windowed.err;
    std::vector<LogLine> h = read_log(headless.out), w = read_log(windowed.out);
    ASSERT_EQ(w.size(), h.size());
    ASSERT_GT(h.size(), 150u);
    for (size_t i = 0; i < h.size(); ++i) {
        SCOPED_TRACE("frame " + h[i].frame);
        ASSERT_EQ(w[i].frame, h[i].frame);
        EXPECT_EQ(w[i].keys, h[i].keys);
        EXPECT_EQ(w[i].visible, h[i].visible);
        EXPECT_EQ(w[i].screen, h[i].screen);
    }
    EXPECT_EQ(w.front().frame, "1");
}

// The window shows each VGA pixel as a square of whole pixels, centred, black around it: at the
// size it opened with and after a resize. Each picture shown was last drawn by a fade step, which
// writes only the pixels whose colour changed: the first at factor 2, the second at factor 1 on
// rows that do not start at a 32-byte boundary.
TEST_F(PlayerWindowTest, TheWindowShowsTheFramePixelForPixelScaledByWholeFactors) {
    ASSERT_TRUE(x.ready());
    // Frames 126 to 240 hold the first picture faded in, frames 430 to 544 the second.
    fs::path first_shot = dir / "first.png", second_shot = dir / "second.png";
    test_process::Result headless = test_process::run(
        player_program, {"-C", samples.string(), "--headless", "--screenshot", "130:" + first_shot.string(),
                         "--screenshot", "440:" + second_shot.string(), "--keys", "450:esc"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    Image first = read_png(first_shot), second = read_png(second_shot);
    ASSERT_EQ(first.width, 640);
    ASSERT_EQ(second.width, 640);

    // A frame log file takes its name only when complete: the run is followed on standard output.
    test_process::Child child = test_process::start(
        player_program, {"-C", samples.string(), "--scale", "2", "--frame-log", "-", "--keys", "450:esc"},
        {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    auto wait_for_frame = [&](int frame) {
        const std::string wanted = "{\"frame\":" + std::to_string(frame) + ",";
        std::string text =
            test_process::read_until(child.out, [&](const std::string& line) { return line.rfind(wanted, 0) == 0; });
        return text.find(wanted) != std::string::npos;
    };
    ASSERT_TRUE(wait_for_frame(135));
    Image scaled = grab_window(x.display(), "intro");
    ASSERT_EQ(scaled.width, 1280);
    ASSERT_EQ(scaled.height, 960);
    EXPECT_TRUE(shows(scaled, first, 2, 0, 0));
    // 700 x 500: factor 1, 30 and 10 pixels of border.
    resize_window_named(x.display(), "intro", 700, 500);
    ASSERT_TRUE(wait_for_frame(165));
    Image resized = grab_window(x.display(), "intro");
    ASSERT_EQ(resized.width, 700);
    EXPECT_TRUE(shows(resized, first, 1, 30, 10));
    ASSERT_TRUE(wait_for_frame(440));
    Image faded = grab_window(x.display(), "intro");
    ASSERT_EQ(faded.width, 700);
    EXPECT_TRUE(shows(faded, second, 1, 30, 10));
    test_process::Result r = test_process::finish(child);
    EXPECT_EQ(r.status, 0) << r.err;
}

// In a window the encoder runs on its own thread: the video holds every picture the window showed,
// each at its own time (a held picture is one longer frame), while the run keeps real time.
TEST_F(PlayerWindowTest, AVideoRecordedInTheWindowHoldsEveryFrameAtItsTime) {
    ASSERT_TRUE(x.ready());
    fs::path video = dir / "run.webm";
    auto started = std::chrono::steady_clock::now();
    test_process::Result r = test_process::run(player_program,
                                               {"-C", samples.string(), "--record", video.string(), "--frame-log",
                                                "/dev/stdout", "--keys", "30:space,140:space"},
                                               {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint64_t> logged, changed;
    std::istringstream log(r.out);
    std::string last_screen;
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("{\"frame\":", 0) != 0) continue;
        logged.push_back(std::stoull(line.substr(9)));
        size_t at = line.find("\"screen\":\"");
        std::string screen = at == std::string::npos ? line : line.substr(at + 10, 16);
        if (changed.empty() || screen != last_screen) changed.push_back(logged.back());
        last_screen = screen;
    }
    ASSERT_GT(logged.size(), 140u);
    // Real time: the run took about as long as its frames.
    EXPECT_LT(seconds, static_cast<double>(logged.back()) / 59.94 + 3.0);

    std::string times;
    FILE* p =
        popen(("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + video.string() + "'")
                  .c_str(),
              "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) times.append(buffer, n);
    pclose(p);
    std::vector<double> pts;
    std::istringstream in(times);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) pts.push_back(std::stod(line));
    ASSERT_EQ(pts.size(), changed.size());
    for (size_t i = 0; i < pts.size(); ++i)
        ASSERT_NEAR(pts[i], static_cast<double>(changed[i] - logged.front()) * 1001.0 / 60000.0, 0.0006) << i;
}

}  // namespace
