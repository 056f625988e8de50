#include "tools/frame_check/frame_log.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace frame_check {
namespace {

// The text after `"key":` in `text`, or npos. The log's keys come first and in a fixed order,
// and none of them occurs inside another's value.
size_t value_of(const std::string& text, const char* key) {
    std::string pattern = std::string("\"") + key + "\":";
    size_t at = text.find(pattern);
    return at == std::string::npos ? at : at + pattern.size();
}

bool unsigned_at(const std::string& text, size_t at, uint64_t& value) {
    if (at == std::string::npos || at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    uint64_t v = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    value = v;
    return true;
}

}  // namespace

bool parse_log_line(const std::string& text, LogLine& line) {
    if (text.empty() || text.front() != '{' || text.back() != '}') return false;
    uint64_t frame = 0, time = 0;
    if (!unsigned_at(text, value_of(text, "frame"), frame) || !unsigned_at(text, value_of(text, "time_ns"), time))
        return false;
    size_t at = value_of(text, "screen");
    if (at == std::string::npos || at + 18 > text.size() || text[at] != '"' || text[at + 17] != '"') return false;
    uint64_t screen = 0;
    for (size_t i = at + 1; i < at + 17; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        screen = screen << 4 | static_cast<uint64_t>(digit);
    }
    at = value_of(text, "visible");
    if (at == std::string::npos) return false;
    bool visible = text.compare(at, 4, "true") == 0;
    if (!visible && text.compare(at, 5, "false") != 0) return false;
    line = LogLine{frame, static_cast<int64_t>(time), screen, visible};
    return true;
}

bool read_frame_log(const std::filesystem::path& file, std::vector<LogLine>& lines, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the frame log '" + file.string() + "': " + std::strerror(errno);
        return false;
    }
    lines.clear();
    // A run's log is a few thousand lines of a few hundred bytes: a longer line, or a file that goes
    // on past 64 MiB (hours of frames; a stream of newlines, /dev/zero) is no frame log of a run,
    // and is not read to its end.
    constexpr size_t longest_line = size_t{1} << 16;
    constexpr uint64_t longest_log = uint64_t{64} << 20;
    uint64_t consumed = 0;
    std::string text;
    for (size_t number = 1;; ++number) {
        text.clear();
        bool ended = true;  // by a newline
        for (char c = 0;;) {
            if (!in.get(c)) {
                ended = false;
                break;
            }
            if (c == '\n') break;
            if (text.size() == longest_line) {
                error = file.string() + ":" + std::to_string(number) + ": a line longer than " +
                        std::to_string(longest_line) + " bytes is not a frame log line";
                return false;
            }
            text.push_back(c);
        }
        if (!ended && text.empty()) break;
        consumed += text.size() + 1;
        if (consumed > longest_log) {
            error = "the frame log '" + file.string() + "' goes on past " + std::to_string(longest_log) +
                    " bytes, more than a run's log holds";
            return false;
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        LogLine line;
        if (!parse_log_line(text, line)) {
            error = file.string() + ":" + std::to_string(number) + ": not a frame log line: " + text.substr(0, 80);
            return false;
        }
        if (!lines.empty() && line.frame <= lines.back().frame) {
            error = file.string() + ":" + std::to_string(number) + ": frame " + std::to_string(line.frame) +
                    " does not follow frame " + std::to_string(lines.back().frame);
            return false;
        }
        lines.push_back(line);
    }
    if (in.bad()) {
        error = "cannot read the frame log '" + file.string() + "'";
        return false;
    }
    return true;
}

}  // namespace frame_check
