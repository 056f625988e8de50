// Chooses the 16 colours of a fitted picture and the colour number of every pixel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "picture/image_fit.h"

namespace picture {

struct QuantizeOptions {
    float dither = 1.0f;       // 0 (none) to 1 (full error diffusion)
    int speed = 4;             // libimagequant's speed, 1 (best) to 10 (fastest)
    std::vector<Rgb> palette;  // fixed colours (1 to 16), kept as numbered; empty: chosen
};

// Colours are exact 6-bit colours, as the player shows them, so that the dithering works with
// the colours the screen really has. A picture of at most 16 colours, border included, keeps them
// as they are (cut to 6 bits). Colour 0 is the border's colour when the picture has a border,
// else the darkest colour; the other colour numbers are ordered so that neighbouring pixels
// differ in as few planes as possible, which packs smaller. A fixed palette keeps its numbers.
//
// The colours are chosen once; the picture can then be mapped to them at several dithering
// levels, as the search for a file that fits does.
class Quantizer {
public:
    Quantizer();
    ~Quantizer();
    Quantizer(const Quantizer&) = delete;
    Quantizer& operator=(const Quantizer&) = delete;

    // Chooses the colours; false with `error` set when the quantizer fails. `fitted` must
    // outlive the quantizer.
    bool prepare(const FittedImage& fitted, const QuantizeOptions& options, std::string& error);
    // The picture's colours are taken as they are: dithering changes nothing.
    bool exact() const;
    bool map(float dither, IndexedImage& out, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// prepare and map in one.
bool quantize(const FittedImage& fitted, const QuantizeOptions& options, IndexedImage& out, std::string& error);

// Renumbers colours 1 to 15 (colour 0 stays) to pack smaller; used by quantize.
void order_colours(IndexedImage& image);

}  // namespace picture
