// convert: any image SDL2_image reads to a picture file the player shows whole.
#pragma once

#include <string>
#include <vector>

#include "tools/picture/image_fit.h"
#include "tools/picture/quantize.h"

namespace picture {

struct ConvertOptions {
    FitMode fit = FitMode::fit;
    QuantizeOptions quantize;
};

// Reads an image file into straight-alpha RGBA; false with `error` when it cannot.
bool load_image(const std::string& path, RgbaImage& image, std::string& error);

// The picture file's bytes; false with `error` when the quantizer fails or the file would be
// larger than the player loads (nothing is written either way).
bool convert_image(const RgbaImage& image, const ConvertOptions& options, std::vector<uint8_t>& file,
                   std::string& error);

}  // namespace picture
