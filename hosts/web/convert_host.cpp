// The page's converter: an image the browser decoded, as RGBA pixels, into a picture the intro
// shows, by the same code as `intro-picture convert` (picture/convert.h) and the same quantizer,
// libimagequant, compiled from Debian's source of the version the tool links. It is a module of
// its own (intro_convert.js), loaded only when a picture that is not ILBM arrives, so that the
// player's page stays small.
//
// The page hands over the pixels through convert_room(), calls convert_image_rgba(), and reads
// the file back through convert_file() and the messages through convert_message(): the notes of
// what was done (one a line) on success, the reason on failure.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/convert.h"

namespace {

picture::RgbaImage source;
std::vector<uint8_t> file;
std::string message;

}  // namespace

extern "C" {

// Room for a width x height RGBA image (straight alpha), for the page to fill; null for a size
// the converter does not take.
EMSCRIPTEN_KEEPALIVE uint8_t* convert_room(int width, int height) {
    constexpr int64_t largest_pixels = int64_t{1} << 26;  // what a browser tab can hold twice over
    if (width <= 0 || height <= 0 || int64_t{width} * height > largest_pixels) return nullptr;
    source.width = width;
    source.height = height;
    source.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return source.rgba.data();
}

// Converts the image in the room as `intro-picture convert` does with its defaults (fitted with
// a border, dithered, lowered until it fits 153,600 bytes, pixel art kept exact); `dither` < 0
// keeps the default. The file's size, or -1 when no picture could be made.
EMSCRIPTEN_KEEPALIVE int convert_image_rgba(double dither) {
    picture::ConvertOptions options;
    if (dither >= 0) {
        options.quantize.dither = static_cast<float>(dither);
        options.dither_given = true;
    }
    picture::ConvertReport report;
    std::string error;
    file.clear();
    message.clear();
    if (source.rgba.empty() || !picture::convert_image(source, options, file, report, error)) {
        message = error.empty() ? "there is no image to convert" : error;
        file.clear();
        return -1;
    }
    for (const std::string& note : report.notes) message += note + "\n";
    return static_cast<int>(file.size());
}

EMSCRIPTEN_KEEPALIVE const uint8_t* convert_file() { return file.data(); }
EMSCRIPTEN_KEEPALIVE const char* convert_message() { return message.c_str(); }

}  // extern "C"
