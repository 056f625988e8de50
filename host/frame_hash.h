// A hash of a displayed frame: equal pictures give equal hashes, whatever the frame number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/virtual_pc/renderer.h"

namespace player {

// 64-bit FNV-1a over the size and the red, green and blue bytes of every pixel.
inline uint64_t frame_hash(const vpc::Frame& frame) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint8_t byte) {
        h ^= byte;
        h *= 0x100000001b3ull;
    };
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(frame.width >> shift));
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(frame.height >> shift));
    for (uint32_t p : frame.pixels) {
        mix(static_cast<uint8_t>(p >> 16));
        mix(static_cast<uint8_t>(p >> 8));
        mix(static_cast<uint8_t>(p));
    }
    return h;
}

inline std::string hash_hex(uint64_t hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = digits[hash & 0xF];
    return text;
}

}  // namespace player
