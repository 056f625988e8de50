// One line of the frame log (--frame-log, and the web page's deterministic mode): a JSON object
// per displayed frame with its number, the machine's time, the screen hash, whether anything is
// lit, and the keys delivered at its retrace.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_pc/frame_hash.h"

namespace frontend {

struct LoggedKey {
    std::string name;
    bool down = false;
};

// What the log says of one retrace, gathered while it passes.
struct FrameLogEntry {
    uint64_t frame = 0;
    bool displayed = false;  // a frame was displayed after this retrace: the entry gets a line
    uint64_t screen = 0;
    bool visible = false;
    int64_t time_ns = 0;
    std::vector<LoggedKey> keys;
};

// The line, ending in a newline, into `line` (its storage reused: the log writes a line a frame,
// and a caller that keeps the string allocates none). The fixed part is put together in a buffer
// on the stack.
inline void frame_log_line(uint64_t frame, int64_t time_ns, uint64_t screen, bool visible,
                           const std::vector<LoggedKey>& keys, std::string& line) {
    char buffer[160];  // the longest fixed part is 113 characters, 116 with the end of a line without keys
    char* at = buffer;
    char* const end = buffer + sizeof buffer;
    auto put = [&](std::string_view text) {
        const size_t n = std::min(text.size(), static_cast<size_t>(end - at));
        std::memcpy(at, text.data(), n);
        at += n;
    };
    put("{\"frame\":");
    at = std::to_chars(at, end, frame).ptr;
    put(",\"time_ns\":");
    at = std::to_chars(at, end, time_ns).ptr;
    put(",\"screen\":\"");
    char hex[16];
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) hex[i] = digits[(screen >> (60 - 4 * i)) & 0xF];
    put(std::string_view(hex, 16));
    put(visible ? "\",\"visible\":true,\"keys\":[" : "\",\"visible\":false,\"keys\":[");
    if (keys.empty()) {
        put("]}\n");
        line.assign(buffer, at);
        return;
    }
    line.assign(buffer, at);
    for (size_t i = 0; i < keys.size(); ++i) {
        line += i == 0 ? "{\"key\":\"" : ",{\"key\":\"";
        line += keys[i].name;
        line += keys[i].down ? "\",\"event\":\"down\"}" : "\",\"event\":\"up\"}";
    }
    line += "]}\n";
}

inline void frame_log_line(const FrameLogEntry& entry, std::string& line) {
    frame_log_line(entry.frame, entry.time_ns, entry.screen, entry.visible, entry.keys, line);
}

inline std::string frame_log_line(uint64_t frame, int64_t time_ns, uint64_t screen, bool visible,
                                  const std::vector<LoggedKey>& keys) {
    std::string line;
    frame_log_line(frame, time_ns, screen, visible, keys, line);
    return line;
}

inline std::string frame_log_line(const FrameLogEntry& entry) {
    std::string line;
    frame_log_line(entry, line);
    return line;
}

}  // namespace frontend
