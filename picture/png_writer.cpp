#include "picture/png_writer.h"

#include <png.h>
#include <zlib.h>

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

// What both kinds of file set: 8-bit RGB for a screenshot, 4-bit palette for an export.
struct Shape {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 8;
    int colour_type = PNG_COLOR_TYPE_RGB;
    const IndexedImage* palette_of = nullptr;  // palette images
    // A screenshot's settings: its frames are flat colour areas that zlib's quickest level packs
    // nearly as well as its default, and row filters cost more time than they save bytes there.
    bool fast = false;
};

// Everything libpng may jump out of; the caller owns the rows.
bool write_rows(PngWrite& w, const Shape& shape, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w, on_write, on_flush);
    if (shape.fast) {
        png_set_compression_level(w.png, 1);
        png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(w.png, w.info, shape.width, shape.height, shape.bit_depth, shape.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (shape.palette_of != nullptr) {
        std::array<png_color, palette_colours> palette{};
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = {shape.palette_of->palette[i].r, shape.palette_of->palette[i].g,
                          shape.palette_of->palette[i].b};
        png_set_PLTE(w.png, w.info, palette.data(), palette_colours);
    }
    png_write_info(w.png, w.info);
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    return true;
}

// `rows` (each `row_bytes` long) as a PNG of `shape`, into `png`.
bool encode(const Shape& shape, std::vector<uint8_t>& packed, size_t row_bytes, std::vector<uint8_t>& png,
            std::string& error) {
    std::vector<png_bytep> rows(shape.height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = &packed[y * row_bytes];
    PngWrite w;
    w.out = &png;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info || !write_rows(w, shape, rows)) {
        error = "cannot make the PNG: " + (w.message.empty() ? std::string("out of memory") : w.message);
        png.clear();
        return false;
    }
    return true;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

void append_png_signature(std::vector<uint8_t>& out) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), signature, signature + sizeof signature);
}

void append_png_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    put32(out, static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(4 + size))));
}

std::vector<uint8_t> png_header(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type) {
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {bit_depth, colour_type, 0, 0, 0});
    return header;
}

bool encode_rgb_png(const vpc::Frame& frame, std::vector<uint8_t>& png, std::string& error) {
    png.clear();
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
    Shape shape;
    shape.width = static_cast<png_uint_32>(frame.width);
    shape.height = static_cast<png_uint_32>(frame.height);
    shape.fast = true;
    if (!encode(shape, rgb, static_cast<size_t>(frame.width) * 3, png, error)) {
        error = "libpng: " + error.substr(std::string("cannot make the PNG: ").size());
        return false;
    }
    return true;
}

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
    Shape shape;
    shape.width = static_cast<png_uint_32>(width);
    shape.height = static_cast<png_uint_32>(height);
    shape.bit_depth = 4;
    shape.colour_type = PNG_COLOR_TYPE_PALETTE;
    shape.palette_of = &image;
    return encode(shape, packed, row_bytes, png, error);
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
