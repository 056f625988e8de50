// convert: an image to a picture file the player shows whole.
//
// The user asked for a picture, so a result too large for the player is made smaller until it
// fits: first less dithering, step by step, then a slightly smoothed image; what was used is
// reported. Only `strict` keeps the settings as given and refuses instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "picture/image_fit.h"
#include "picture/quantize.h"

namespace picture {

enum class BorderChoice {
    standard,   // black, or for pixel art whose 16 colours lack black, as `automatic`
    automatic,  // the colour most common at the image's edges
    given,
};

struct ConvertOptions {
    FitMode fit = FitMode::fit;
    std::optional<ScaleFilter> filter;  // unset: nearest for 16 colours or fewer, else smooth
    BorderChoice border = BorderChoice::standard;
    Rgb border_colour{};  // with BorderChoice::given
    QuantizeOptions quantize;
    bool dither_given = false;  // else pixel art mapped to a fixed palette is not dithered
    bool strict = false;
};

struct ConvertReport {
    std::vector<std::string> notes;  // each a thing done that was not asked for as such
    bool pixel_art = false;          // the image has 16 colours or fewer
    bool exact = false;              // its colours were kept as they are
    float dither = 0;                // the dithering level used
    float smoothing = 0;             // the smoothing radius used, in pixels; 0 for none
    Rgb border{};
};

// The picture file's bytes; false with `error` when nothing fits (or, with `strict`, the settings
// given do not fit) or the quantizer fails.
bool convert_image(const RgbaImage& image, const ConvertOptions& options, std::vector<uint8_t>& file,
                   ConvertReport& report, std::string& error);

// "#RRGGBB".
std::string colour_text(Rgb colour);
// "#RRGGBB", "#RGB", "RRGGBB" or a name (black, white, ...); false when it is none of them.
bool parse_colour(const std::string& text, Rgb& colour);
// A level as people write it: 1, 0.7, 0.25.
std::string level_text(float level);

}  // namespace picture
