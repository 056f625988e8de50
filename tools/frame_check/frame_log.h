// The player's frame log (--frame-log): a JSON object a line with the frame number, the machine
// time, the screen hash and whether anything is lit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace frame_check {

struct LogLine {
    uint64_t frame = 0;
    int64_t time_ns = 0;
    uint64_t screen = 0;
    bool visible = false;
};

// The lines of `file`, in order (none for a run that displayed nothing). False with `error` (naming the line) when the
// file cannot be read, a line is not a frame log line, or the frame numbers do not increase.
bool read_frame_log(const std::filesystem::path& file, std::vector<LogLine>& lines, std::string& error);

// One line's fields; false when it is not a frame log line.
bool parse_log_line(const std::string& text, LogLine& line);

}  // namespace frame_check
