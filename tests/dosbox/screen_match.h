// DOSBox's window against the software PC's frames: the player's PNG screenshots read back, and
// screenshots of the window taken until one equals a frame pixel for pixel. Only exact equality
// counts; the fewest differing pixels seen is kept for the failure message.
#pragma once

#include <png.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/dosbox/dosbox_session.h"

namespace intro_test {

inline bool read_png(const std::filesystem::path& file, dosbox::Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
        error = "cannot read " + file.string() + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = "cannot decode " + file.string() + ": " + png.message;
        return false;
    }
    return true;
}

// Images of different sizes differ everywhere: the most a count can be.
inline size_t differing_pixels(const dosbox::Image& a, const dosbox::Image& b) {
    if (a.width != b.width || a.height != b.height) return static_cast<size_t>(-1);
    size_t count = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        count += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return count;
}

// Takes screenshots until one equals `wanted`, while DOSBox runs; `closest` is the fewest
// differing pixels seen.
inline bool wait_for_screen(dosbox::Session& session, const dosbox::Image& wanted, std::chrono::milliseconds timeout,
                            size_t& closest) {
    closest = static_cast<size_t>(-1);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end && session.running()) {
        dosbox::Image shot;
        if (session.screenshot(shot)) {
            closest = std::min(closest, differing_pixels(shot, wanted));
            if (closest == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return false;
}

}  // namespace intro_test
