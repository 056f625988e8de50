// Every image and palette reader the picture tool uses, with any bytes, as the tool calls them:
// decode_image (JPEG, PNG, GIF, Netpbm, ILBM, EXIF orientation) with the tool's decoder of the
// other formats (SDL2_image's, in a process of its own: a crash there is its message, and the
// harness checks what comes back), and read_palette (GIMP palettes and palette images).
//
// Input: the file's bytes, as they would come from a file or standard input; an odd first byte
// names the file .tga, the one format told by its name. Images are limited to a megapixel here,
// so that a header claiming a huge size costs the fuzzer no time. Whatever the bytes, a decoded
// image's pixels must be exactly width x height x 4 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/image_load.h"
#include "picture/palette_file.h"
#include "tools/picture/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    picture::LoadedImage image;
    std::string error;
    const std::string name = size > 0 && (data[0] & 1) != 0 ? "fuzz.tga" : "fuzz.img";
    if (picture::decode_image(bytes, name, image, error, uint64_t{1} << 20, picture::decode_with_sdl_image)) {
        const auto& i = image.image;
        if (i.width <= 0 || i.height <= 0 ||
            i.rgba.size() != static_cast<size_t>(i.width) * static_cast<size_t>(i.height) * 4)
            std::abort();
        if (image.orientation < 1 || image.orientation > 8 || image.frames < 1) std::abort();
    }
    // Palette images go through decode_image above; here the GIMP palettes.
    if (size < 4 || std::string(data, data + 4) != "GIMP") return 0;
    std::vector<picture::Rgb> palette;
    std::vector<std::string> notes;
    if (picture::read_palette(bytes, "fuzz.gpl", palette, notes, error, picture::decode_with_sdl_image) &&
        (palette.empty() || palette.size() > 16))
        std::abort();
    return 0;
}
