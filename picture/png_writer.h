// The one PNG encoder of the programs: screenshots (frontend/screenshot.h), the picture tool's
// indexed exports, and the chunks of the animated PNG writer (frontend/recording/apng/), which
// deflates its frames itself on threads of its own. Files are made whole in memory, so that an
// output can be written in one step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "platform/virtual_pc/frame.h"

namespace picture {

// The 8-byte signature every PNG file starts with.
void append_png_signature(std::vector<uint8_t>& out);
// One chunk: length, type, data, and the CRC of type and data.
void append_png_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size);
// An IHDR's body: the size, the depth and colour type; deflate, no interlace.
std::vector<uint8_t> png_header(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type);
constexpr uint8_t png_rgb = 2;  // colour types
constexpr uint8_t png_palette = 3;

// An 8-bit RGB PNG of `frame` (a screenshot); false with `error` when it has no pixels.
bool encode_rgb_png(const vpc::Frame& frame, std::vector<uint8_t>& png, std::string& error);

// An indexed PNG of four bits a pixel with a 16-entry palette: a paint program opens it with the
// picture's colour numbers and colours, ready to be edited and converted again.
bool encode_indexed_png(const IndexedImage& image, std::vector<uint8_t>& png, std::string& error);

// The frame as shown: its colour number at each pixel taken from `numbers` (width x height
// values 0 to 15), each number's colour as the frame shows it (`palette` for numbers no pixel
// has). False when a number shows in two colours, which a 16-colour screen never does.
bool indexed_from_frame(const vpc::Frame& frame, const std::vector<uint8_t>& numbers,
                        const std::array<Rgb, palette_colours>& palette, IndexedImage& image);

}  // namespace picture
