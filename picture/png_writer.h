// PNG files made in memory, so that an output can be written whole in one step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "platform/virtual_pc/frame.h"

namespace picture {

// An indexed PNG of four bits a pixel with a 16-entry palette: a paint program opens it with the
// picture's colour numbers and colours, ready to be edited and converted again.
bool encode_indexed_png(const IndexedImage& image, std::vector<uint8_t>& png, std::string& error);

// The frame as shown: its colour number at each pixel taken from `numbers` (width x height
// values 0 to 15), each number's colour as the frame shows it (`palette` for numbers no pixel
// has). False when a number shows in two colours, which a 16-colour screen never does.
bool indexed_from_frame(const vpc::Frame& frame, const std::vector<uint8_t>& numbers,
                        const std::array<Rgb, palette_colours>& palette, IndexedImage& image);

}  // namespace picture
