#include "platform/virtual_pc/frame_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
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
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

bool write_rows(PngWriter& w, const Frame& frame, const std::vector<png_bytep>& rows, PngError& failure) {
    if (setjmp(png_jmpbuf(w.png))) {
        (void)failure;
        return false;
    }
    png_init_io(w.png, w.file);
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

bool write_png(const Frame& frame, const std::string& path, std::string& error) {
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
    for (int y = 0; y < frame.height; ++y) rows[static_cast<size_t>(y)] = &rgb[static_cast<size_t>(y) * frame.width * 3];

    PngWriter w;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    PngError failure;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    if (w.png == nullptr || w.info == nullptr) {
        error = "libpng could not start";
        return false;
    }
    if (!write_rows(w, frame, rows, failure)) {
        error = "cannot write " + path + ": " + failure.message;
        return false;
    }
    if (std::fflush(w.file) != 0 || std::ferror(w.file)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int closed = std::fclose(w.file);
    w.file = nullptr;
    if (closed != 0) {
        error = "cannot close " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vpc
