// The player in a window, on an X server of its own (Xvfb): keys, recording and the window's
// close button.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gif_lib.h>

#include <chrono>
#include <thread>

#include "process.h"

namespace {

namespace fs = std::filesystem;

const std::string player_program = INTRO_PLAYER;
const fs::path samples = INTRO_SAMPLES;

class XServer {
public:
    XServer() {
        for (int n = 90 + getpid() % 50; n < 200 && pid_ < 0; ++n) {
            std::string name = ":" + std::to_string(n);
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            pid_ = fork();
            if (pid_ == 0) {
                int null_fd = open("/dev/null", O_RDWR);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
                _exit(127);
            }
            display_ = name;
        }
        // Ready when a client gets an answer.
        for (int i = 0; i < 100; ++i) {
            if (Display* d = XOpenDisplay(display_.c_str())) {
                XCloseDisplay(d);
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    bool ready_ = false;
};

// What a window manager sends when the close button is pressed.
bool close_window_named(const std::string& display_name, const char* title) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return false;
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned count = 0;
    bool sent = false;
    if (XQueryTree(d, root, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !sent; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                if (std::string(name) == title) {
                    XEvent e{};
                    e.xclient.type = ClientMessage;
                    e.xclient.window = children[i];
                    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
                    e.xclient.data.l[1] = CurrentTime;
                    XSendEvent(d, children[i], False, NoEventMask, &e);
                    XFlush(d);
                    sent = true;
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(d);
    return sent;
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
    fs::path dir = fs::temp_directory_path() / ("intro_window_" + std::to_string(getpid()));
    XServer x;
    PlayerWindowTest() { fs::create_directories(dir); }
    ~PlayerWindowTest() override { fs::remove_all(dir); }
};

TEST_F(PlayerWindowTest, KeysSkipBothPicturesAndTheRecordingIsComplete) {
    ASSERT_TRUE(x.ready());
    fs::path gif = dir / "run.gif";
    auto started = std::chrono::steady_clock::now();
    test_process::Result r = test_process::run(
        player_program,
        {"-C", samples.string(), "--record", gif.string(), "--frame-log", "/dev/stdout", "--keys", "30:space,140:space"},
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
    std::string seen =
        test_process::read_until(child.out, [](const std::string& line) { return line.rfind("{\"frame\":30,", 0) == 0; });
    ASSERT_NE(seen.find("\"frame\":30,"), std::string::npos);
    EXPECT_TRUE(close_window_named(x.display(), "intro"));
    test_process::Result r = test_process::finish(child, seen);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t frames = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_LT(frames, 240u);
    EXPECT_GE(gif_images(gif), 1);
}

}  // namespace
