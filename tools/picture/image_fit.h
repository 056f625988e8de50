// Fits an image of any size into the player's 640 x 480 screen: keeping the aspect ratio with
// a black border, cropping to fill, or stretching.
#pragma once

#include <cstdint>
#include <vector>

namespace picture {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes a pixel, row-major, straight (not premultiplied) alpha
};

enum class FitMode { fit, crop, stretch };

struct FittedImage {
    RgbaImage image;  // screen_width x screen_height, opaque; black outside the picture
    int x = 0, y = 0, width = 0, height = 0;  // where the picture lies on the screen
    bool has_border() const { return width < image.width || height < image.height; }
};

constexpr int screen_width = 640;
constexpr int screen_height = 480;

// Scales in linear light (area average when shrinking, bilinear when enlarging; whole-number
// enlargements repeat pixels, so a drawing stays crisp and keeps its colours). Transparent
// parts are laid over black.
FittedImage fit_to_screen(const RgbaImage& source, FitMode mode);

}  // namespace picture
