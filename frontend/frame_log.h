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

// The eight decimal digits of `v` (below 10^8, leading zeros included) as bytes of 0-9 in a
// register, the most significant at the lowest address: halves of four digits, then pairs, then
// digits, each lane divided by a multiplication (the log writes two numbers a frame).
inline uint64_t eight_decimal_digits(uint32_t v) {
    const uint64_t fours = (v / 10000) | (uint64_t{v % 10000} << 32);
    const uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007Full;  // each lane / 100
    const uint64_t pairs = hundreds | ((fours - hundreds * 100) << 16);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;  // each lane / 10
    return tens | ((pairs - tens * 10) << 8);
}

// The decimal digits of `v` at `out`, as std::to_chars puts them; returns their end. Up to
// eight bytes past the end may be written.
inline char* put_decimal(char* out, uint64_t v) {
    if constexpr (std::endian::native != std::endian::little) return std::to_chars(out, out + 20, v).ptr;
    constexpr uint64_t ascii_zeros = 0x3030303030303030ull;
    if (v >= 100'000'000) {
        out = put_decimal(out, v / 100'000'000);
        const uint64_t digits = eight_decimal_digits(static_cast<uint32_t>(v % 100'000'000)) + ascii_zeros;
        std::memcpy(out, &digits, 8);
        return out + 8;
    }
    const uint64_t digits = eight_decimal_digits(static_cast<uint32_t>(v));
    // Leading zeros are the low bytes that are 0; a 0 keeps its last digit.
    const int zeros = digits == 0 ? 7 : std::countr_zero(digits) / 8;
    const uint64_t text = (digits >> (8 * zeros)) + ascii_zeros;
    std::memcpy(out, &text, 8);
    return out + (8 - zeros);
}

inline char* put_decimal(char* out, int64_t v) {
    if (v >= 0) return put_decimal(out, static_cast<uint64_t>(v));
    *out = '-';
    return put_decimal(out + 1, uint64_t{0} - static_cast<uint64_t>(v));
}

// The line, ending in a newline, into `line` (its storage reused: the log writes a line a frame,
// and a caller that keeps the string allocates none). The fixed part is put together in a buffer
// on the stack.
inline void frame_log_line(uint64_t frame, int64_t time_ns, uint64_t screen, bool visible,
                           const std::vector<LoggedKey>& keys, std::string& line) {
    // The longest fixed part: 9 + 20 + 11 + 20 + 11 + 16 + 26 + 3 = 116 characters. Each piece is
    // a literal of known length or a number of at most 20 digits (put eight bytes at a time, at
    // most seven past its end and before the next piece), so no piece can pass the end.
    char buffer[128];
    char* at = buffer;
    auto put = [&]<size_t n>(const char(&text)[n]) {
        std::memcpy(at, text, n - 1);
        at += n - 1;
    };
    put("{\"frame\":");
    at = put_decimal(at, frame);
    put(",\"time_ns\":");
    at = put_decimal(at, time_ns);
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
