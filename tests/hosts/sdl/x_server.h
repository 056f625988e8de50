// An X server of a test's own (Xvfb) on a display number it chooses itself, with a screen of the size asked
// and, when asked, a window manager (openbox) that draws frames and title bars.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace test_x {

class XServer {
public:
    // `options`: more of Xvfb's, after the others ("-listen tcp" overrides "-nolisten tcp").
    explicit XServer(const std::string& screen = "1280x1024x24", bool window_manager = false,
                     const std::vector<std::string>& options = {}) {
        // Xvfb chooses a free display itself and writes its number to the pipe, so that tests
        // running side by side never race for one.
        int numbers[2];
        if (pipe(numbers) != 0) return;
        std::string fd = std::to_string(numbers[1]);
        // -noreset: the server would otherwise reset when its last client leaves (the readiness
        // probe), dropping whoever connects meanwhile.
        std::vector<const char*> args = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                         screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
        for (const std::string& option : options) args.push_back(option.c_str());
        pid_ = spawn(args, "", numbers[1]);
        close(numbers[1]);
        std::string number;
        char c;
        while (read(numbers[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(numbers[0]);
        if (number.empty()) {
            problem_ = "Xvfb named no display";
            return;
        }
        display_ = ":" + number;
        if (!wait_until([&] { return answers(); })) {
            problem_ = "Xvfb on " + display_ + " does not answer";
            return;
        }
        if (window_manager) {
            log_folder_ = std::make_unique<test_support::ScratchFolder>("openbox");
            manager_log_ = log_folder_->path() / "openbox.log";
            manager_ = spawn({"openbox", "--sm-disable"}, display_, -1, manager_log_);
            // Ready once it has put up its EWMH check window and frames a window mapped after
            // that: a window mapped while it starts may never be managed, and SDL would wait for
            // it for ever.
            if (!wait_until([&] { return manager_running(); }) || !manager_frames_a_window()) {
                int status = 0;
                pid_t ended = waitpid(manager_, &status, WNOHANG);
                problem_ =
                    "openbox on " + display_ + " did not start" +
                    (ended == manager_ ? " (it ended with status " + std::to_string(status) + ")" : " (it runs)");
                if (ended == manager_) manager_ = -1;
                std::ifstream log(manager_log_);
                problem_ += ": " + std::string((std::istreambuf_iterator<char>(log)), {});
                return;
            }
        }
        ready_ = true;
    }
    ~XServer() {
        for (pid_t pid : {manager_, pid_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ready() const { return ready_; }
    // Why the server is not ready.
    const std::string& problem() const { return problem_; }
    const std::string& display() const { return display_; }

private:
    // Starts a program with its output thrown away; `keep_fd` stays open in it.
    static pid_t spawn(std::vector<const char*> args, const std::string& display, int keep_fd = -1,
                       const std::filesystem::path& log = {}) {
        pid_t pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (!log.empty()) {
                int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (log_fd >= 0) dup2(log_fd, 2);
            }
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keep_fd) close(fd);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> argv;
            for (const char* a : args) argv.push_back(const_cast<char*>(a));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    template <typename Test>
    static bool wait_until(Test test) {
        for (int i = 0; i < 100; ++i) {
            if (test()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool answers() const {
        Display* d = XOpenDisplay(display_.c_str());
        if (d == nullptr) return false;
        XCloseDisplay(d);
        return true;
    }
    bool manager_running() const {
        Display* d = XOpenDisplay(display_.c_str());
        if (d == nullptr) return false;
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                        &after, &data) == Success &&
                     count == 1;
        if (data != nullptr) XFree(data);
        XCloseDisplay(d);
        return found;
    }

    // A probe window, mapped anew each second until the manager frames one.
    bool manager_frames_a_window() const {
        Display* d = XOpenDisplay(display_.c_str());
        if (d == nullptr) return false;
        ::Window root = DefaultRootWindow(d);
        bool framed = false;
        for (int attempt = 0; attempt < 10 && !framed; ++attempt) {
            ::Window probe = XCreateSimpleWindow(d, root, 0, 0, 16, 16, 0, 0, 0);
            XMapWindow(d, probe);
            XFlush(d);
            for (int i = 0; i < 20 && !framed; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::Window r = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (XQueryTree(d, probe, &r, &parent, &children, &count) == 0) continue;
                if (children != nullptr) XFree(children);
                framed = parent != root;
            }
            XDestroyWindow(d, probe);
            XFlush(d);
        }
        XCloseDisplay(d);
        return framed;
    }

    pid_t pid_ = -1;
    pid_t manager_ = -1;
    std::string display_;
    bool ready_ = false;
    std::string problem_;
    std::unique_ptr<test_support::ScratchFolder> log_folder_;  // the window manager's log, removed last
    std::filesystem::path manager_log_;
};

}  // namespace test_x
