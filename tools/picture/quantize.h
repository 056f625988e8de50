// Chooses the 16 colours of a fitted picture and the colour number of every pixel.
#pragma once

#include <string>

#include "tools/picture/ilbm_writer.h"
#include "tools/picture/image_fit.h"

namespace picture {

struct QuantizeOptions {
    float dither = 1.0f;  // 0 (none) to 1 (full error diffusion)
    int speed = 4;        // libimagequant's speed, 1 (best) to 10 (fastest)
};

// Colours are exact 6-bit colours, as the player shows them, so that the dithering works with
// the colours the screen really has. A picture of at most 16 colours keeps them as they are (cut
// to 6 bits). Colour 0 is black when the picture has a border, else the darkest colour; the
// other colour numbers are ordered so that neighbouring pixels differ in as few planes as
// possible, which packs smaller. False with `error` set when the quantizer fails.
bool quantize(const FittedImage& fitted, const QuantizeOptions& options, IndexedImage& out,
              std::string& error);

// Renumbers colours 1 to 15 (colour 0 stays) to pack smaller; used by quantize.
void order_colours(IndexedImage& image);

}  // namespace picture
