// One line of the frame log (--frame-log, and the web page's deterministic mode): a JSON object
// per displayed frame with its number, the machine's time, the screen hash, whether anything is
// lit, and the keys delivered at its retrace.
#pragma once

#include <algorithm>
#include <bit>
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

// The sixteen hexadecimal digits of `v`, the most significant first, at `out`. The nibbles are
// spread a byte each and made digits eight at a time in a register: a digit at a time, through a
// table, cost more than the rest of the line's fixed part.
inline void put_hex_digits(uint64_t v, char* out) {
    auto eight = [](uint32_t half) {
        uint64_t n = half;  // byte i: nibble i
        n = (n | (n << 16)) & 0x0000FFFF0000FFFFull;
        n = (n | (n << 8)) & 0x00FF00FF00FF00FFull;
        n = (n | (n << 4)) & 0x0F0F0F0F0F0F0F0Full;
        // Nibbles above 9 also get the gap from '9' + 1 to 'a'.
        const uint64_t above_9 = ((n + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
        n += 0x3030303030303030ull + above_9 * static_cast<uint64_t>('a' - '0' - 10);
        // The most significant nibble first in memory.
        if constexpr (std::endian::native == std::endian::little) n = __builtin_bswap64(n);
        return n;
    };
    const uint64_t high = eight(static_cast<uint32_t>(v >> 32));
    const uint64_t low = eight(static_cast<uint32_t>(v));
    std::memcpy(out, &high, 8);
    std::memcpy(out + 8, &low, 8);
}

// The line, ending in a newline, into `line` (its storage reused: the log writes a line a frame,
// and a caller that keeps the string allocates none). The fixed part is put together in a buffer
// on the stack.
inline void frame_log_line(uint64_t frame, int64_t time_ns, uint64_t screen, bool visible,
                           const std::vector<LoggedKey>& keys, std::string& line) {
    // The longest fixed part: 9 + 20 + 11 + 20 + 11 + 16 + 26 + 3 = 116 characters. Each piece is
    // a literal of known length or a number of at most 20 digits, so no piece can pass the end.
    constexpr size_t longest_number = 20;
    char buffer[128];
    char* at = buffer;
    auto put = [&]<size_t n>(const char(&text)[n]) {
        std::memcpy(at, text, n - 1);
        at += n - 1;
    };
    put("{\"frame\":");
    at = std::to_chars(at, at + longest_number, frame).ptr;
    put(",\"time_ns\":");
    at = std::to_chars(at, at + longest_number, time_ns).ptr;
    put(",\"screen\":\"");
    put_hex_digits(screen, at);
    at += 16;
    if (visible)
        put("\",\"visible\":true,\"keys\":[");
    else
        put("\",\"visible\":false,\"keys\":[");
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
