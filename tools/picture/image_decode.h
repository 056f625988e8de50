// The picture tool's decoder for the formats the picture library does not read itself (BMP, TGA,
// PNM, ILBM, WebP, ...): SDL2_image, on the command line's side, so that the library stays free of
// host libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image_load.h"

namespace picture {

// A picture::OtherFormats. Headers that say their size (TGA, BMP, PCX, QOI) are checked against
// `pixel_limit` before SDL2_image allocates a surface of that size.
bool decode_with_sdl_image(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out,
                           std::string& error, uint64_t pixel_limit);

}  // namespace picture
