#include "tools/frame_check/png_reader.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace frame_check {

bool read_png(const std::filesystem::path& file, vpc::Frame& frame, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        error = "cannot read '" + file.string() + "' as a PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        error = "'" + file.string() + "' is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                ", not a screen";
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    png_color black{0, 0, 0};
    if (!png_image_finish_read(&image, &black, rgb.data(), 0, nullptr)) {
        error = "cannot read '" + file.string() + "' as a PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    return true;
}

}  // namespace frame_check
