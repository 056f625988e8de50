// Fits an image of any size into the player's 640 x 480 screen: keeping the aspect ratio with
// a border, cropping to fill, or stretching; scaled smoothly (photos) or by nearest neighbour
// (pixel art, whose colours must stay as they are).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "system/ilbm/picture.h"

namespace picture {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes a pixel, row-major, straight (not premultiplied) alpha
};

enum class FitMode { fit, crop, stretch };
enum class ScaleFilter { smooth, nearest };

struct FitOptions {
    FitMode mode = FitMode::fit;
    ScaleFilter filter = ScaleFilter::smooth;
    std::array<uint8_t, 3> border{};  // the border's colour, and what transparent parts lie on
};

struct FittedImage {
    RgbaImage image;                          // the screen's size, opaque; the border colour outside the picture
    int x = 0, y = 0, width = 0, height = 0;  // where the picture lies on the screen
    std::array<uint8_t, 3> border{};          // the colour around it
    bool has_border() const { return width < image.width || height < image.height; }
};

// Where the picture lies on the screen for a source of this size.
FittedImage place_on_screen(int width, int height, FitMode mode);

// Smooth scaling works in linear light (area average when shrinking, bilinear when enlarging;
// whole-number enlargements repeat pixels, so a drawing stays crisp and keeps its colours).
// Nearest neighbour takes each screen pixel from the source pixel under its centre. Transparent
// parts are laid over the border colour.
FittedImage fit_to_screen(const RgbaImage& source, const FitOptions& options);

// Blurs the picture's area (not the border) by a Gaussian of `radius` pixels, in linear light:
// the last resort for a picture whose fine detail does not pack into the player's file.
void smooth(FittedImage& fitted, float radius);

}  // namespace picture
