// DOSBox under its own Xvfb, for tests of the DOS programs: a folder mounted as C:, commands run
// from the autoexec, keys typed through the X server's test extension, the window read with xwd.
//
// Every process here is started by the session and ended by it, by process id.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dosbox {

// 8-bit red, green, blue, row by row from the top left.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    uint32_t pixel(int x, int y) const;  // 0xRRGGBB
};

// Reads an X window dump (the XWD format that xwd writes) of a 24- or 32-bit TrueColor window.
bool read_xwd(const std::filesystem::path& file, Image& image, std::string& error);

// What DOSBox widens a 6-bit DAC value to on the screen.
constexpr uint8_t dac_to_screen(uint8_t value) { return static_cast<uint8_t>((value << 2) | (value >> 4)); }

class Session {
public:
    // `folder` becomes C:, where the autoexec runs `commands` in turn. `cycles` sets DOSBox's speed;
    // `machine` its emulated adapter (DOSBox's `machine` setting, e.g. "vgaonly"; empty: its default).
    Session(std::filesystem::path folder, std::vector<std::string> commands, int cycles = 30000,
            std::string machine = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the X server and DOSBox and waits for DOSBox's window. False, with error(), when
    // either does not come up after a few tries.
    bool start();
    const std::string& error() const { return error_; }

    // xdotool key names ("a", "Shift_L", "Return"), typed press and release each.
    bool type(const std::vector<std::string>& keys);
    bool key_down(const std::string& key);
    bool key_up(const std::string& key);
    // Presses and releases in one xdotool run, `gap` apart, so that the host's own load cannot
    // bunch them together (SDL takes a release and a press of one key within 2 ms for a repeat).
    struct KeyEvent {
        std::string key;
        bool down = true;
    };
    bool key_events(const std::vector<KeyEvent>& events, std::chrono::milliseconds gap);
    // Types `text` as a DOS command line and Enter (letters, digits, space, '.', '>' only).
    bool type_line(const std::string& text);

    bool screenshot(Image& image);

    // True once `file` exists in the mounted folder (a DOS program has closed it).
    bool wait_for_file(const std::string& name, std::chrono::milliseconds timeout) const;
    // True once DOSBox has ended by itself.
    bool wait_for_exit(std::chrono::milliseconds timeout);
    bool running();

    // DOSBox's own output, for failure messages.
    std::string log() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    bool start_x_server();
    bool start_dosbox();
    void stop();
    bool xdotool(const std::vector<std::string>& arguments);

    std::filesystem::path folder_;
    std::filesystem::path work_;  // config, logs, home: beside the folder, not in it
    std::vector<std::string> commands_;
    int cycles_ = 30000;
    std::string machine_;
    std::string display_;
    std::string window_;
    pid_t x_server_ = -1;
    pid_t dosbox_ = -1;
    bool dosbox_exited_ = false;
    std::string error_;
};

// Runs a program with arguments (no shell) and the given extra environment; its standard output
// goes to `output`. Returns the exit status, or -1 when it could not run or was killed by the
// timeout.
int run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& environment,
        std::chrono::milliseconds timeout);

}  // namespace dosbox
