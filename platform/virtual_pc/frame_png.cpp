#include "platform/virtual_pc/frame_png.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace vpc {
namespace {

struct PngError {
    std::string message;
};

void on_png_error(png_structp png, png_const_charp message) {
    static_cast<PngError*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Everything that longjmp may skip lives here, so that it is released on every path.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

// The file is made whole in memory and written by the output unit: no partial PNG on a disk
// that fills, and the same rules for links, devices and modes as every other output.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

void flush_nothing(png_structp) {}

bool write_rows(PngWriter& w, const Frame& frame, const std::vector<png_bytep>& rows, std::vector<uint8_t>& bytes) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &bytes, append_bytes, flush_nothing);
    // Fast settings: the frames are flat colour areas that zlib's quickest level packs nearly as
    // well as its default, and row filters cost more time than they save bytes here.
    png_set_compression_level(w.png, 1);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    png_write_image(w.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

bool encode_png(const Frame& frame, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
        error = "frame has no pixels or the wrong number of them";
        return false;
    }
    std::vector<uint8_t> rgb(frame.pixels.size() * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        uint32_t p = frame.pixels[i];
        rgb[i * 3] = static_cast<uint8_t>(p >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(p >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(p);
    }
    std::vector<png_bytep> rows(static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y)
        rows[static_cast<size_t>(y)] = &rgb[static_cast<size_t>(y) * frame.width * 3];

    PngError failure;
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    if (w.png == nullptr || w.info == nullptr) {
        error = "libpng could not start";
        return false;
    }
    if (!write_rows(w, frame, rows, bytes)) {
        error = "libpng: " + failure.message;
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace vpc
