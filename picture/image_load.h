// Reading images: the format told by the file's first bytes (so standard input works as well as
// a named file), photos turned the right way up by their EXIF orientation, and damage said rather
// than hidden.
//
// JPEG is read with libjpeg, PNG with libpng and GIF with giflib, each of which says what is
// wrong with a damaged file; Netpbm and ILBM by decoders of the library's own
// (picture/image_formats.h); the rest (BMP, TGA, WebP, XPM, ...) by a decoder the caller brings (the picture tool's
// SDL2_image, tools/picture/image_decode.h), so that the library needs no host library. A damaged image still loads as
// far as it can be read, with the damage named.
//
// A LoadedImage is also what a caller that decoded the image itself (a browser) hands on: its
// pixels, its EXIF orientation, its damage and its frame count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image_fit.h"

namespace picture {

struct LoadedImage {
    RgbaImage image;                  // turned as its EXIF orientation says
    std::string format;               // "JPEG", "PNG", "GIF", ...
    std::vector<std::string> damage;  // each a problem the file has; empty when it is whole
    int frames = 1;                   // an animation's frame count; the first frame is loaded
    int orientation = 1;              // the EXIF orientation applied, 1 to 8
    bool transparent() const;         // some pixel is not fully opaque
};

// The image format `bytes` hold, by their first bytes: "PNG", "JPEG", "GIF", "IFF ILBM", "BMP",
// "WebP", ..., or empty when they are none the tool knows.
std::string sniff_format(const std::vector<uint8_t>& bytes);

// Larger images are refused before any pixel is decoded: 128 megapixels take half a gigabyte.
constexpr uint64_t image_pixel_limit = uint64_t{1} << 27;

// True, with `error` naming the size, when width x height is more than `limit` pixels: a
// decoder asks before it allocates the pixels.
bool exceeds_pixel_limit(uint64_t width, uint64_t height, uint64_t limit, const std::string& name, std::string& error);

// A decoder for the formats the library does not read itself, with decode_image's arguments. It
// fills out.image as stored (decode_image turns it) and may add damage and frames.
using OtherFormats = bool (*)(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out,
                              std::string& error, uint64_t pixel_limit);

// Decodes `bytes`; `name` (a file name, or "standard input") is for messages and, for TGA, which
// has no signature, its extension. False with `error` when nothing can be read, the image has
// more than `pixel_limit` pixels, or it is in none of the library's formats and `other` is null.
bool decode_image(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error,
                  uint64_t pixel_limit = image_pixel_limit, OtherFormats other = nullptr);

// Reads the file `path` ("-" for standard input) and decodes it.
bool load_image(const std::string& path, LoadedImage& out, std::string& error, OtherFormats other = nullptr);

// An image as an EXIF orientation (1 to 8) says it is meant to be seen.
RgbaImage orient(const RgbaImage& stored, int orientation);

}  // namespace picture
