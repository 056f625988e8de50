#include "tests/dosbox/dosbox_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dosbox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> result(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const std::string& e : extra) overridden = overridden || e.compare(0, name.size() + 1, name + "=") == 0;
        if (!overridden) result.push_back(text);
    }
    return result;
}

// fork and exec; the child's standard output and error go to the given descriptors (-1: keep).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int out_fd, int err_fd,
            int keep_fd = -1) {
    std::vector<std::string> env = merged_environment(environment);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep_fd) close(fd);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

void end_process(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t big_endian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int shift_of(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

uint32_t Image::pixel(int x, int y) const {
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
}

int run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& environment,
        std::chrono::milliseconds timeout) {
    // The output goes to a file of its own in the temporary directory, removed once read.
    std::string name = (std::filesystem::temp_directory_path() / "intro-dosbox-run-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) return -1;
    int null_fd = open("/dev/null", O_WRONLY);
    pid_t pid = spawn(argv, environment, fd, null_fd);
    close(null_fd);
    close(fd);
    int status = -1;
    int result = -1;
    Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() > end) {
            end_process(pid);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (output != nullptr) *output = read_text(name);
    unlink(name.c_str());
    return result;
}

bool read_xwd(const std::filesystem::path& file, Image& image, std::string& error) {
    std::string data = read_text(file);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (data.size() < 100) {
        error = "xwd file too short";
        return false;
    }
    uint32_t field[25];
    for (int i = 0; i < 25; ++i) field[i] = big_endian(bytes + i * 4);
    uint32_t header_size = field[0], version = field[1], format = field[2], width = field[4], height = field[5];
    uint32_t byte_order = field[7], bits_per_pixel = field[11], bytes_per_line = field[12];
    uint32_t red_mask = field[14], green_mask = field[15], blue_mask = field[16], colours = field[19];
    if (version != 7 || format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24)) {
        error = "unsupported xwd: version " + std::to_string(version) + ", format " + std::to_string(format) + ", " +
                std::to_string(bits_per_pixel) + " bits per pixel";
        return false;
    }
    size_t start = header_size + static_cast<size_t>(colours) * 12;
    if (data.size() < start + static_cast<size_t>(bytes_per_line) * height) {
        error = "xwd file shorter than its header says";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    uint32_t bytes_per_pixel = bits_per_pixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = bytes + start + static_cast<size_t>(y) * bytes_per_line + x * bytes_per_pixel;
            uint32_t value = 0;
            for (uint32_t b = 0; b < bytes_per_pixel; ++b) {
                uint32_t byte = p[b];
                value |= byte_order == 0 ? byte << (8 * b) : byte << (8 * (bytes_per_pixel - 1 - b));
            }
            size_t at = (static_cast<size_t>(y) * width + x) * 3;
            image.rgb[at] = static_cast<uint8_t>((value & red_mask) >> shift_of(red_mask));
            image.rgb[at + 1] = static_cast<uint8_t>((value & green_mask) >> shift_of(green_mask));
            image.rgb[at + 2] = static_cast<uint8_t>((value & blue_mask) >> shift_of(blue_mask));
        }
    }
    return true;
}

Session::Session(std::filesystem::path folder, std::vector<std::string> commands, int cycles, std::string machine)
    : folder_(std::move(folder)), commands_(std::move(commands)), cycles_(cycles), machine_(std::move(machine)) {
    work_ = folder_.string() + ".session";
}

Session::~Session() { stop(); }

void Session::stop() {
    end_process(dosbox_);
    end_process(x_server_);
}

bool Session::start() {
    std::error_code ignored;
    std::filesystem::create_directories(work_, ignored);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (start_x_server() && start_dosbox()) return true;
        stop();
        error_ = "attempt " + std::to_string(attempt) + ": " + error_;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

bool Session::start_x_server() {
    // Xvfb picks a free display itself and tells its number through -displayfd, so that tests
    // running side by side never share one.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        error_ = "pipe failed";
        return false;
    }
    int log_fd = open((work_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    x_server_ = spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                       "tcp", "-noreset"},
                      {}, log_fd, log_fd, pipe_fds[1]);
    close(log_fd);
    close(pipe_fds[1]);
    std::string number;
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    Clock::time_point end = Clock::now() + 20s;
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
        char buffer[16];
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0)
            number.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            break;
        else
            std::this_thread::sleep_for(20ms);
    }
    close(pipe_fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not report a display: " + read_text(work_ / "xvfb.log");
        return false;
    }
    display_ = ":" + number;
    // The display number comes before the server takes clients: wait until it answers.
    while (Clock::now() < end) {
        if (run({"xdpyinfo", "-display", display_}, nullptr, {}, 5s) == 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    error_ = "X server " + display_ + " does not answer";
    return false;
}

bool Session::start_dosbox() {
    std::filesystem::path config = work_ / "dosbox.conf";
    {
        std::ofstream out(config);
        if (!machine_.empty()) out << "[dosbox]\nmachine=" << machine_ << "\n";
        out << "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
            << "[render]\nscaler=none\naspect=false\nframeskip=0\n"
            << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << cycles_ << "\n"
            << "[mixer]\nnosound=true\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
            << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n[midi]\nmpu401=none\n"
            << "[dos]\nkeyboardlayout=none\n"
            << "[autoexec]\nmount c \"" << folder_.string() << "\"\nc:\n";
        for (const std::string& command : commands_) out << command << "\n";
    }
    int log_fd = open((work_ / "dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dosbox_ = spawn({"dosbox", "-conf", config.string()},
                    {"DISPLAY=" + display_, "HOME=" + work_.string(), "SDL_AUDIODRIVER=dummy"}, log_fd, log_fd);
    close(log_fd);
    dosbox_exited_ = false;
    Clock::time_point end = Clock::now() + 30s;
    while (Clock::now() < end) {
        std::string out;
        if (run({"xdotool", "search", "--onlyvisible", "--name", "DOSBox"}, &out, {"DISPLAY=" + display_}, 5s) == 0 &&
            !out.empty()) {
            std::istringstream lines(out);
            std::string line;
            while (std::getline(lines, line)) {
                if (!line.empty()) window_ = line;
            }
            // With no window manager the focus must be given explicitly; typed keys then reach
            // DOSBox through the test extension (events sent to a window are ignored by SDL).
            if (xdotool({"windowfocus", "--sync", window_})) return true;
        }
        if (!running()) {
            error_ = "DOSBox ended before its window appeared: " + log();
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    error_ = "no DOSBox window on " + display_ + ": " + log();
    return false;
}

bool Session::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, nullptr, {"DISPLAY=" + display_}, 10s) == 0;
}

bool Session::type(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"key", "--delay", "60"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return xdotool(arguments);
}

bool Session::key_down(const std::string& key) { return xdotool({"keydown", key}); }
bool Session::key_up(const std::string& key) { return xdotool({"keyup", key}); }

bool Session::key_events(const std::vector<KeyEvent>& events, std::chrono::milliseconds gap) {
    std::vector<std::string> argv{"xdotool"};
    std::string pause = std::to_string(static_cast<double>(gap.count()) / 1000.0);
    for (const KeyEvent& e : events) {
        argv.insert(argv.end(), {e.down ? "keydown" : "keyup", e.key, "sleep", pause});
    }
    std::chrono::milliseconds timeout = 10s + gap * static_cast<int>(events.size()) * 2;
    return run(argv, nullptr, {"DISPLAY=" + display_}, timeout) == 0;
}

bool Session::type_line(const std::string& text) {
    std::vector<std::string> keys;
    for (char c : text) {
        if (c == ' ')
            keys.push_back("space");
        else if (c == '.')
            keys.push_back("period");
        else if (c == '>')
            keys.push_back("greater");
        else
            keys.push_back(std::string(1, c));
    }
    keys.push_back("Return");
    return type(keys);
}

bool Session::screenshot(Image& image) {
    std::filesystem::path file = work_ / "shot.xwd";
    if (run({"xwd", "-silent", "-id", window_, "-out", file.string()}, nullptr, {"DISPLAY=" + display_}, 10s) != 0) {
        error_ = "xwd failed";
        return false;
    }
    return read_xwd(file, image, error_);
}

bool Session::wait_for_file(const std::string& name, std::chrono::milliseconds timeout) const {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (std::filesystem::exists(folder_ / name)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return std::filesystem::exists(folder_ / name);
}

bool Session::running() {
    if (dosbox_ <= 0 || dosbox_exited_) return false;
    if (waitpid(dosbox_, nullptr, WNOHANG) == dosbox_) {
        dosbox_exited_ = true;
        dosbox_ = -1;
        return false;
    }
    return true;
}

bool Session::wait_for_exit(std::chrono::milliseconds timeout) {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (!running()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return !running();
}

std::string Session::log() const { return read_text(work_ / "dosbox.log"); }

}  // namespace dosbox
