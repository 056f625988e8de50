// Picture output: the picture in load_buffer to picture_buffer, picture_palette and the four
// planes of the 640 x 480 16-colour mode; the size of a picture; 320-pixel planar rows to one
// byte per pixel.
#pragma once

#include <stdint.h>

#include "platform/pc.h"
#include "system/ilbm/ilbm.h"

namespace intro {

// The one picture size the intro shows: 640 x 480, four planes.
constexpr uint16_t picture_width = 640;
constexpr uint16_t picture_height = 480;
constexpr uint8_t picture_planes = 4;
constexpr uint32_t picture_bytes = uint32_t{picture_width} / 8 * picture_planes * picture_height;  // 153,600
static_assert(picture_bytes == 153600);
constexpr uint16_t picture_paragraphs = picture_bytes / 16;  // 2580h
constexpr uint16_t picture_palette_bytes = 48;               // 16 colours of 6-bit red, green, blue

// The shared buffers: DOS blocks by segment (0 until allocated), and the picture's colours.
extern uint16_t picture_buffer;
extern uint16_t load_buffer;
extern uint8_t picture_palette[picture_palette_bytes];

void show_picture();

// Width and height from the first bitmap header before `end`; false when there is none.
bool read_picture_size(HugeBuffer source, uint32_t end, uint16_t& width, uint16_t& height);

// rows x 320 bytes to `destination`, one colour number per pixel, never reading or writing past
// 65,536 bytes from either start.
void planar_to_chunky(pc::FarAddress source, pc::FarAddress destination, uint16_t rows);

}  // namespace intro
