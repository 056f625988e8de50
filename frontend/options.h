// The player's command line: every option belongs to the host machine, none reaches the intro.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/key_script.h"
#include "frontend/screenshot.h"

namespace frontend {

// `--frame-log -`: the log goes to standard output.
inline const std::filesystem::path standard_output_path = "-";

struct Options {
    std::filesystem::path folder = ".";
    bool headless = false;
    std::filesystem::path record;  // empty: no recording; the extension names the format
    int record_scale = 1;          // whole factor, nearest neighbour
    int crf = -1;                  // -1: the format's default
    bool lossless = false;
    int loops = -1;  // times a viewer plays the recording, 0 for ever (0 to largest_loops); -1: not given, for ever
    std::filesystem::path frame_log;  // empty: no log; standard_output_path: standard output
    std::vector<Screenshot> screenshots;
    std::vector<ScriptedKey> keys;
    uint32_t memory_kib = 640;
    int scale = 1;
    bool fullscreen = false;
    bool help = false;
    bool version = false;
    bool keys_help = false;  // --keys help
};

enum class ParseResult { run, help, version, keys_help, bad_usage };

// Fills `options` from argv. On bad_usage, `error` says which option and why. A value that is
// missing, options that make no sense together (--headless with a window's --scale or
// --fullscreen) are bad usage too.
ParseResult parse_options(int argc, const char* const* argv, Options& options, std::string& error);

// Checks the folder the intro reads from before the machine starts; false with `error` set.
bool check_folder(const Options& options, std::string& error);

// Refuses two outputs that would be one file (the same name, a link to it, another name of the
// same file, standard output twice): one of them would be silently lost. The null device takes
// any number. False with `error` naming both; an output that cannot be written at all is left to
// check_paths.
bool check_distinct_outputs(const Options& options, std::string& error);

// Checks what can be checked before the machine starts: the folder exists, and, creating
// nothing, every output could be written where its name leads (a folder that exists and takes
// files, a file system that is not read-only). False with `error` naming the option and why.
bool check_paths(const Options& options, std::string& error);

std::string help_text();
std::string version_text();

constexpr uint32_t smallest_memory_kib = 64;  // the program itself takes 45 KiB above DOS
constexpr uint32_t largest_memory_kib = 640;
constexpr int largest_scale = 16;
constexpr int largest_record_scale = 8;
constexpr int largest_loops = 65535;  // a GIF's play count is 16 bits

}  // namespace frontend
