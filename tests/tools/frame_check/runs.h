// What the frame check tests share: pictures made in the test, the player and the checker run as
// a user runs them, and a folder of their own for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace frame_check_test {

namespace fs = std::filesystem;

const std::string player = INTRO_PLAYER;
const std::string checker = INTRO_FRAME_CHECK;
const fs::path samples = INTRO_SAMPLES;

inline void write_picture(const fs::path& file, const picture::IndexedImage& image) {
    std::vector<uint8_t> bytes = picture::encode_ilbm(image);
    ASSERT_LE(bytes.size(), intro::picture_bytes) << file;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// A 640 x 480 picture whose pixel (x, y) is `index(x, y)`, with `palette`.
template <typename F>
picture::IndexedImage image_of(const std::array<picture::Rgb, 16>& palette, F index) {
    picture::IndexedImage image;
    image.palette = palette;
    image.pixels.resize(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            image.pixels[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>(index(x, y) & 15);
    return image;
}

inline std::array<picture::Rgb, 16> ramp(int red, int green, int blue) {
    std::array<picture::Rgb, 16> p{};
    for (int i = 0; i < 16; ++i)
        p[static_cast<size_t>(i)] = {static_cast<uint8_t>((i * 17 * red) / 255),
                                     static_cast<uint8_t>((i * 17 * green) / 255),
                                     static_cast<uint8_t>((255 - i * 17) * blue / 255)};
    return p;
}

inline test_process::Result run(const std::string& program, const std::vector<std::string>& args) {
    return test_process::run(program, args);
}

inline std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace frame_check_test
