#include "picture/png_writer.h"

#include <png.h>

#include <array>
#include <csetjmp>

namespace picture {
namespace {

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* out = nullptr;
    std::string message;
    ~PngWrite() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void on_error(png_structp png, png_const_charp message) {
    static_cast<PngWrite*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
    w->out->insert(w->out->end(), data, data + size);
}
void on_flush(png_structp) {}

// Everything libpng may jump out of; the caller owns the rows.
bool write_rows(PngWrite& w, const IndexedImage& image, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w, on_write, on_flush);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::array<png_color, palette_colours> palette{};
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = {image.palette[i].r, image.palette[i].g, image.palette[i].b};
    png_set_PLTE(w.png, w.info, palette.data(), palette_colours);
    png_write_info(w.png, w.info);
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

bool encode_indexed_png(const IndexedImage& image, std::vector<uint8_t>& png, std::string& error) {
    png.clear();
    const size_t width = static_cast<size_t>(image.width), height = static_cast<size_t>(image.height);
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < width * height) {
        error = "no picture to write as PNG";
        return false;
    }
    // Two pixels a byte, the left one in the high half.
    const size_t row_bytes = (width + 1) / 2;
    std::vector<uint8_t> packed(row_bytes * height, 0);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            packed[y * row_bytes + x / 2] |=
                static_cast<uint8_t>((image.pixels[y * width + x] & 15) << (x % 2 ? 0 : 4));
    std::vector<png_bytep> rows(height);
    for (size_t y = 0; y < height; ++y) rows[y] = &packed[y * row_bytes];

    PngWrite w;
    w.out = &png;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info || !write_rows(w, image, rows)) {
        error = "cannot make the PNG: " + (w.message.empty() ? std::string("out of memory") : w.message);
        png.clear();
        return false;
    }
    return true;
}

bool indexed_from_frame(const vpc::Frame& frame, const std::vector<uint8_t>& numbers,
                        const std::array<Rgb, palette_colours>& palette, IndexedImage& image) {
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    if (frame.width <= 0 || frame.height <= 0 || numbers.size() < count || frame.pixels.size() < count) return false;
    image = IndexedImage{};
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.assign(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(count));
    image.palette = palette;
    std::array<bool, palette_colours> seen{};
    std::array<uint32_t, palette_colours> colour{};
    for (size_t i = 0; i < count; ++i) {
        const size_t n = image.pixels[i] & 15u;
        if (!seen[n]) {
            seen[n] = true;
            colour[n] = frame.pixels[i];
        } else if (colour[n] != frame.pixels[i]) {
            return false;
        }
    }
    for (size_t n = 0; n < palette_colours; ++n)
        if (seen[n])
            image.palette[n] = {static_cast<uint8_t>(colour[n] >> 16), static_cast<uint8_t>(colour[n] >> 8),
                                static_cast<uint8_t>(colour[n])};
    return true;
}

}  // namespace picture
