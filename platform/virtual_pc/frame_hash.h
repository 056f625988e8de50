// A hash of a displayed picture: equal pictures give equal hashes, however they were made.
//
//   hash = size_term(width, height) + sum over pixels p of pixel_weight(p) * colour_term(rgb(p))
//
// modulo 2^64, with p = y * width + x. The sum is linear in the pixels, so the renderer keeps,
// for each index, the sum of the weights of the pixels that show it, and a frame whose colours
// changed hashes with 16 (or 256) multiplications. Every weight is odd and colour_term is a
// bijection, so two pictures of one size that differ in a single pixel always hash differently.
// Black adds nothing (colour_term(0) is 0).
#pragma once

#include <cstdint>
#include <string>

#include "platform/virtual_pc/frame.h"

namespace vpc {

inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline uint64_t pixel_weight(uint32_t position) { return mix64((uint64_t{position} + 1) * 0x9E3779B97F4A7C15ull) | 1; }

// A bijection of the colours with black at 0: black pixels add nothing, so a black frame hashes
// as its size alone.
inline uint64_t colour_term(uint32_t rgb) {
    constexpr uint64_t key = 0x5851F42D4C957F2Dull;
    return mix64((rgb & 0xFFFFFFu) ^ key) - mix64(key);
}

inline uint64_t size_term(int width, int height) {
    return mix64((static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32 | static_cast<uint32_t>(height)) ^
                 0x2545F4914F6CDD1Dull);
}

// The hash of an RGB frame, pixel by pixel.
inline uint64_t frame_hash(const Frame& frame) {
    uint64_t h = size_term(frame.width, frame.height);
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        if ((frame.pixels[i] & 0xFFFFFFu) != 0)
            h += pixel_weight(static_cast<uint32_t>(i)) * colour_term(frame.pixels[i]);
    return h;
}

inline std::string hash_hex(uint64_t hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = digits[hash & 0xF];
    return text;
}

}  // namespace vpc
