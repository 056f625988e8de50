#include "host/options.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "platform/virtual_pc/key_table.h"

#ifndef INTRO_VERSION
#define INTRO_VERSION "unknown"
#endif

namespace player {
namespace {

// Whole decimal numbers only: "12x", "", "-1" and values past the type are refused.
template <typename T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// "N:REST" with N >= 1.
bool split_frame(std::string_view text, uint64_t& frame, std::string_view& rest) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    if (!parse_number(text.substr(0, colon), frame) || frame == 0) return false;
    rest = text.substr(colon + 1);
    return true;
}

bool parse_keys(std::string_view text, std::vector<ScriptedKey>& keys, std::string& error) {
    for (;;) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        uint64_t frame = 0;
        std::string_view name;
        if (!split_frame(item, frame, name) || name.empty()) {
            error = "--keys: '" + std::string(item) + "' is not N:KEY with a frame N of 1 or more";
            return false;
        }
        if (vpc::find_key(name) == nullptr) {
            error = "--keys: unknown key '" + std::string(name) + "' (key names are lower case: space, esc, enter, a, lshift, ...)";
            return false;
        }
        keys.push_back({frame, std::string(name)});
        if (comma == std::string_view::npos) return true;
        text = text.substr(comma + 1);
    }
}

// Creates nothing: only asks whether a file could be written there.
bool can_write(const std::filesystem::path& file, std::string& error, const char* option) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        error = std::string(option) + ": '" + file.string() + "' is a directory";
        return false;
    }
    std::filesystem::path parent = file.parent_path();
    if (parent.empty()) parent = ".";
    if (!std::filesystem::is_directory(parent, ec)) {
        error = std::string(option) + ": no folder '" + parent.string() + "' to write '" + file.string() + "' in";
        return false;
    }
    bool exists = std::filesystem::exists(file, ec);
    if (access(exists ? file.c_str() : parent.c_str(), W_OK) != 0) {
        error = std::string(option) + ": cannot write '" + file.string() + "': permission denied";
        return false;
    }
    return true;
}

}  // namespace

ParseResult parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        if (arg.starts_with("--")) {
            size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.starts_with("-C") && arg.size() > 2) {
            name = "-C";
            value = arg.substr(2);
            has_value = true;
        }

        auto flag = [&]() {
            if (has_value) error = std::string(name) + " takes no value";
            return !has_value;
        };
        auto take_value = [&]() {
            if (has_value) return true;
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value (see --help)";
                return false;
            }
            value = argv[++i];
            return true;
        };

        if (name == "--help" || name == "-h") {
            if (!flag()) return ParseResult::bad_usage;
            options.help = true;
        } else if (name == "--version") {
            if (!flag()) return ParseResult::bad_usage;
            options.version = true;
        } else if (name == "--headless") {
            if (!flag()) return ParseResult::bad_usage;
            options.headless = true;
        } else if (name == "--fullscreen") {
            if (!flag()) return ParseResult::bad_usage;
            options.fullscreen = true;
        } else if (name == "-C") {
            if (!take_value()) return ParseResult::bad_usage;
            if (value.empty()) {
                error = "-C needs a folder";
                return ParseResult::bad_usage;
            }
            options.folder = std::string(value);
        } else if (name == "--record") {
            if (!take_value()) return ParseResult::bad_usage;
            if (value.empty()) {
                error = "--record needs a file name";
                return ParseResult::bad_usage;
            }
            options.record = std::string(value);
        } else if (name == "--frame-log") {
            if (!take_value()) return ParseResult::bad_usage;
            if (value.empty()) {
                error = "--frame-log needs a file name";
                return ParseResult::bad_usage;
            }
            options.frame_log = std::string(value);
        } else if (name == "--screenshot") {
            if (!take_value()) return ParseResult::bad_usage;
            uint64_t frame = 0;
            std::string_view file;
            if (!split_frame(value, frame, file) || file.empty()) {
                error = "--screenshot: '" + std::string(value) + "' is not N:FILE.png with a frame N of 1 or more";
                return ParseResult::bad_usage;
            }
            options.screenshots.push_back({frame, std::string(file)});
        } else if (name == "--keys") {
            if (!take_value()) return ParseResult::bad_usage;
            if (!parse_keys(value, options.keys, error)) return ParseResult::bad_usage;
        } else if (name == "--memory") {
            if (!take_value()) return ParseResult::bad_usage;
            if (!parse_number(value, options.memory_kib) || options.memory_kib < smallest_memory_kib ||
                options.memory_kib > largest_memory_kib) {
                error = "--memory: '" + std::string(value) + "' is not a size in KiB from " +
                        std::to_string(smallest_memory_kib) + " to " + std::to_string(largest_memory_kib);
                return ParseResult::bad_usage;
            }
        } else if (name == "--scale") {
            if (!take_value()) return ParseResult::bad_usage;
            if (!parse_number(value, options.scale) || options.scale < 1 || options.scale > largest_scale) {
                error = "--scale: '" + std::string(value) + "' is not a whole factor from 1 to " +
                        std::to_string(largest_scale);
                return ParseResult::bad_usage;
            }
        } else if (arg.starts_with("-")) {
            error = "unknown option '" + std::string(arg) + "' (see --help)";
            return ParseResult::bad_usage;
        } else {
            error = "unexpected argument '" + std::string(arg) + "': the player takes options only (see --help)";
            return ParseResult::bad_usage;
        }
    }
    if (options.help) return ParseResult::help;
    if (options.version) return ParseResult::version;
    return ParseResult::run;
}

bool check_paths(const Options& options, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.folder, ec)) {
        error = "-C: '" + options.folder.string() + "' is not a folder";
        return false;
    }
    if (!options.record.empty() && !can_write(options.record, error, "--record")) return false;
    if (!options.frame_log.empty() && !can_write(options.frame_log, error, "--frame-log")) return false;
    for (const Screenshot& s : options.screenshots) {
        if (!can_write(s.file, error, "--screenshot")) return false;
    }
    return true;
}

std::string help_text() {
    return "Usage: intro [OPTIONS]\n"
           "Plays the intro: \"kelu.dat\" and \"ra07.dat\" from the current folder, each faded in,\n"
           "held until a key or 240 frames, and faded out. Keys go to the machine's keyboard;\n"
           "Alt+Enter toggles fullscreen; closing the window ends the run.\n"
           "\n"
           "Options (all of them belong to the host machine):\n"
           "  -C DIR                 run in DIR: the intro reads its pictures from there\n"
           "  --headless             no window: virtual clock, as fast as the host allows\n"
           "  --record FILE.gif      record every displayed frame as an animated GIF\n"
           "  --screenshot N:FILE.png\n"
           "                         write the frame shown after vertical retrace N (the first\n"
           "                         retrace after start is 1); may be given more than once\n"
           "  --keys N:KEY[,N:KEY...]\n"
           "                         press KEY at the start of retrace N and release it 3 frames\n"
           "                         later; KEY is a key name: space, esc, enter, a, lshift, up, ...\n"
           "  --frame-log FILE       one JSON object per line and frame: \"frame\", \"screen\" (hash\n"
           "                         of the displayed picture) and the keys delivered in it\n"
           "  --memory KB            conventional memory of the machine in KiB (64 to 640; default 640)\n"
           "  --scale N              window size as a whole multiple of 640 x 480 (1 to 16)\n"
           "  --fullscreen           start in desktop fullscreen\n"
           "  --version              print the version and exit\n"
           "  --help                 print this help and exit\n"
           "\n"
           "Output paths are relative to the folder the player was started in, not to -C.\n"
           "Exit status: 0 when the intro ended (on any of its paths) or the window was closed;\n"
           "2 for bad options; 128 + signal number after SIGINT or SIGTERM; 1 when the host failed.\n";
}

std::string version_text() { return std::string("intro ") + INTRO_VERSION + "\n"; }

}  // namespace player
