// The picture library's image and palette readers with any bytes: decode_image (JPEG, PNG, GIF,
// EXIF orientation) and read_palette (GIMP palettes). The other formats are the picture tool's
// SDL2_image's, which the library does not link.
//
// Input: the file's bytes, as they would come from a file or standard input. Images are limited
// to a megapixel here, so that a header claiming a huge size costs the fuzzer no time. Whatever
// the bytes, a decoded image's pixels must be exactly width x height x 4 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/image_load.h"
#include "picture/palette_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    picture::LoadedImage image;
    std::string error;
    if (picture::decode_image(bytes, "fuzz.img", image, error, uint64_t{1} << 20)) {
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
    if (picture::read_palette(bytes, "fuzz.gpl", palette, notes, error) && (palette.empty() || palette.size() > 16))
        std::abort();
    return 0;
}
