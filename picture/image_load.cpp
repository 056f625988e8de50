#include "picture/image_load.h"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <jpeglib.h>
#include <cstdio>  // before jpeglib.h, which uses FILE

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "picture/image_formats.h"
#include "picture/input_file.h"
#include "picture/text.h"

namespace picture {
namespace {

// The limit of the decode under way (decode_image's argument).
thread_local uint64_t pixel_limit = image_pixel_limit;

bool starts_with(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

bool too_large(uint64_t width, uint64_t height, const std::string& name, std::string& error) {
    return exceeds_pixel_limit(width, height, pixel_limit, name, error);
}

bool too_large(int width, int height, const std::string& name, std::string& error) {
    return too_large(uint64_t(width), uint64_t(height), name, error);
}

uint32_t big_endian_u32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The orientation tag of an EXIF block that starts "Exif\0\0"; 1 when there is none.
int exif_orientation(const uint8_t* data, size_t size) {
    std::unique_ptr<ExifData, void (*)(ExifData*)> exif(
        exif_data_new_from_data(data, static_cast<unsigned>(std::min<size_t>(size, 0xFFFFFFFFu))), exif_data_unref);
    if (!exif) return 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->size < 2) return 1;
    int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

// --- JPEG -----------------------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    std::vector<std::string> warnings;
    std::string fatal;
};

std::string jpeg_message(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    return text;
}

void on_jpeg_error(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->fatal = jpeg_message(info);
    std::longjmp(errors->jump, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    ++info->err->num_warnings;
    std::string text = jpeg_message(info);
    if (errors->warnings.size() < 3 &&
        std::find(errors->warnings.begin(), errors->warnings.end(), text) == errors->warnings.end())
        errors->warnings.push_back(text);
}

struct JpegDecoder {
    jpeg_decompress_struct info{};
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
};

// Everything that libjpeg may jump out of; the caller owns what it fills.
bool read_jpeg(JpegDecoder& decoder, JpegErrors& errors, const std::vector<uint8_t>& bytes, const std::string& name,
               std::vector<uint8_t>& rows, LoadedImage& out, std::string& error) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(errors.jump)) {
        error = "cannot read image " + name + ": the JPEG data is damaged (" + errors.fatal + ")";
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            out.orientation = exif_orientation(m->data, m->data_length);
            break;
        }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (too_large(static_cast<int>(info.image_width), static_cast<int>(info.image_height), name, error)) return false;
    jpeg_start_decompress(&info);
    const size_t width = info.output_width;
    rows.assign(width * info.output_height * 4, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &rows[info.output_scanline * width * 4];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    if (cmyk) {
        // Adobe's CMYK JPEGs store the inks inverted, which is what nearly every CMYK JPEG is.
        const bool inverted = info.saw_Adobe_marker;
        for (size_t i = 0; i < rows.size(); i += 4) {
            int c = rows[i], m = rows[i + 1], y = rows[i + 2], k = rows[i + 3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            rows[i] = static_cast<uint8_t>(c * k / 255);
            rows[i + 1] = static_cast<uint8_t>(m * k / 255);
            rows[i + 2] = static_cast<uint8_t>(y * k / 255);
            rows[i + 3] = 255;
        }
    }
    out.image.width = static_cast<int>(info.output_width);
    out.image.height = static_cast<int>(info.output_height);
    return true;
}

bool decode_jpeg(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error) {
    JpegDecoder decoder;
    JpegErrors errors;
    decoder.info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_jpeg_error;
    errors.manager.emit_message = on_jpeg_message;
    std::vector<uint8_t> rows;
    if (!read_jpeg(decoder, errors, bytes, name, rows, out, error)) return false;
    out.image.rgba = std::move(rows);
    for (const std::string& w : errors.warnings) out.damage.push_back(w);
    return true;
}

// --- PNG ------------------------------------------------------------------------------------

// Chunks before the image data that libpng's simple reader does not report: an animation
// control chunk (APNG) and an EXIF chunk.
void scan_png_chunks(const std::vector<uint8_t>& bytes, LoadedImage& out) {
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint32_t length = big_endian_u32(&bytes[at]);
        if (length > bytes.size() - at - 12) return;
        const uint8_t* data = &bytes[at + 8];
        if (starts_with(bytes, at + 4, "IDAT")) return;
        if (starts_with(bytes, at + 4, "acTL") && length >= 4)
            out.frames = static_cast<int>(std::min<uint32_t>(big_endian_u32(data), 1u << 30));
        if (starts_with(bytes, at + 4, "eXIf")) {
            std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
            exif.insert(exif.end(), data, data + length);
            out.orientation = exif_orientation(exif.data(), exif.size());
        }
        at += 12 + size_t{length};
    }
}

bool decode_png(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        error = "cannot read image " + name + ": the PNG data is damaged (" + png.message + ")";
        png_image_free(&png);
        return false;
    }
    if (too_large(static_cast<int>(png.width), static_cast<int>(png.height), name, error)) {
        png_image_free(&png);
        return false;
    }
    const bool has_alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        out.damage.push_back(std::string("PNG data: ") + png.message);
        // Rows the data does not reach are black, as a damaged JPEG's are grey; they are not
        // transparent parts of an image that has none.
        if (!has_alpha)
            for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    }
    png_image_free(&png);
    out.image.width = static_cast<int>(png.width);
    out.image.height = static_cast<int>(png.height);
    out.image.rgba = std::move(pixels);
    scan_png_chunks(bytes, out);
    return true;
}

// --- GIF ------------------------------------------------------------------------------------

struct GifSource {
    const std::vector<uint8_t>* bytes = nullptr;
    size_t at = 0;
};

int read_gif(GifFileType* gif, GifByteType* buffer, int wanted) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(std::max(wanted, 0)), source->bytes->size() - source->at);
    std::memcpy(buffer, source->bytes->data() + source->at, n);
    source->at += n;
    return static_cast<int>(n);
}

// giflib's words for an error; it has none for some codes (0 among them, after a failed read).
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "the data ends or is malformed";
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// The first frame drawn on the logical screen, which is transparent where the frame does not
// cover it; later frames are only counted.
bool decode_gif(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error) {
    GifSource source{&bytes, 0};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, read_gif, &code));
    if (!gif) {
        error = "cannot read image " + name + ": the GIF data is damaged (" + gif_error(code) + ")";
        return false;
    }
    const int width = std::max(gif->SWidth, 1), height = std::max(gif->SHeight, 1);
    if (too_large(width, height, name, error)) return false;
    out.image.width = width;
    out.image.height = height;
    out.image.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    int frames = 0, transparent_index = -1;
    auto damaged = [&] { out.damage.push_back("GIF data: " + gif_error(gif->Error)); };
    for (bool more = true; more;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            if (frames == 0) damaged();
            break;
        }
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE: {
                if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                    if (frames == 0) damaged();
                    more = false;
                    break;
                }
                ++frames;
                if (frames > 1) {
                    // Skip the frame's data; a damaged later frame does not touch the first.
                    int size = 0;
                    GifByteType* block = nullptr;
                    if (DGifGetCode(gif.get(), &size, &block) == GIF_ERROR) more = false;
                    while (more && block)
                        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) more = false;
                    break;
                }
                const GifImageDesc& d = gif->Image;
                const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
                if (!map) {
                    error = "cannot read image " + name + ": the GIF has no colour map";
                    return false;
                }
                std::vector<GifPixelType> line(static_cast<size_t>(std::max(d.Width, 0)));
                // Interlaced rows arrive in four passes.
                std::vector<int> order;
                if (d.Interlace) {
                    for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                        for (int y = first; y < d.Height; y += step) order.push_back(y);
                } else {
                    for (int y = 0; y < d.Height; ++y) order.push_back(y);
                }
                for (int y : order) {
                    if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) {
                        damaged();
                        more = false;
                        // Rows the data does not reach are black, not transparent parts of a
                        // frame that has none.
                        if (transparent_index < 0)
                            for (int fy = std::max(d.Top, 0); fy < std::min(d.Top + d.Height, height); ++fy)
                                for (int fx = std::max(d.Left, 0); fx < std::min(d.Left + d.Width, width); ++fx)
                                    out.image.rgba[(static_cast<size_t>(fy) * static_cast<size_t>(width) +
                                                    static_cast<size_t>(fx)) *
                                                       4 +
                                                   3] = 255;
                        break;
                    }
                    const int sy = d.Top + y;
                    if (sy < 0 || sy >= height) continue;
                    for (int x = 0; x < d.Width; ++x) {
                        const int sx = d.Left + x, index = line[static_cast<size_t>(x)];
                        if (sx < 0 || sx >= width || index == transparent_index || index >= map->ColorCount) continue;
                        const GifColorType& c = map->Colors[index];
                        uint8_t* p = &out.image.rgba[(static_cast<size_t>(sy) * static_cast<size_t>(width) +
                                                      static_cast<size_t>(sx)) *
                                                     4];
                        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
                    }
                }
                break;
            }
            case EXTENSION_RECORD_TYPE: {
                int function = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
                    if (frames == 0) damaged();
                    more = false;
                    break;
                }
                if (function == GRAPHICS_EXT_FUNC_CODE && block && frames == 0) {
                    GraphicsControlBlock control{};
                    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                        transparent_index = control.TransparentColor;
                }
                while (more && block)
                    if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) more = false;
                break;
            }
            case TERMINATE_RECORD_TYPE: more = false; break;
            default: break;
        }
    }
    if (frames == 0) {
        if (out.damage.empty()) {
            error = "cannot read image " + name + ": the GIF holds no image";
            return false;
        }
    }
    out.frames = std::max(frames, 1);
    return true;
}

// --- the rest, through the caller's decoder -------------------------------------------------

bool decode_other(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error,
                  uint64_t limit, OtherFormats other) {
    if (other) return other(bytes, name, out, error, limit);
    const std::string format = sniff_format(bytes);
    error = "cannot read image " + name + ": " +
            (format.empty() ? std::string("it is not an image format the tool reads")
                            : "a " + format + " image needs a decoder this program does not have");
    return false;
}

}  // namespace

bool exceeds_pixel_limit(uint64_t width, uint64_t height, uint64_t limit, const std::string& name, std::string& error) {
    if (width * height <= limit) return false;
    error = "cannot read image " + name + ": it is " + with_commas(width) + " x " + with_commas(height) +
            " pixels, more than the " + with_commas(limit) + " the tool reads";
    return true;
}

bool LoadedImage::transparent() const {
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255) return true;
    return false;
}

std::string sniff_format(const std::vector<uint8_t>& b) {
    if (starts_with(b, 0, "\x89PNG\r\n\x1a\n")) return "PNG";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
    if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a")) return "GIF";
    if (starts_with(b, 0, "FORM") && (starts_with(b, 8, "ILBM") || starts_with(b, 8, "PBM "))) return "IFF ILBM";
    if (starts_with(b, 0, "BM")) return "BMP";
    if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return "WebP";
    if (starts_with(b, 0, "II*") || starts_with(b, 0, "MM\0*")) return "TIFF";
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return "PNM";
    if (starts_with(b, 0, "qoif")) return "QOI";
    if (starts_with(b, 4, "ftypavif")) return "AVIF";
    if (starts_with(b, 0, "/* XPM */")) return "XPM";
    if (b.size() >= 4 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1) return "PCX";
    return "";
}

bool decode_image(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error,
                  uint64_t limit, OtherFormats other) {
    out = LoadedImage{};
    pixel_limit = limit;
    if (bytes.empty()) {
        error = "cannot read image " + name + ": it is empty";
        return false;
    }
    out.format = sniff_format(bytes);
    bool ok = out.format == "JPEG"  ? decode_jpeg(bytes, name, out, error)
              : out.format == "PNG" ? decode_png(bytes, name, out, error)
              : out.format == "GIF" ? decode_gif(bytes, name, out, error)
              // Formats whose other readers allocate what a header claims, or crash on a bad one.
              : out.format == "PNM"      ? decode_netpbm(bytes, name, out, error, limit)
              : out.format == "IFF ILBM" ? decode_iff_ilbm(bytes, name, out, error, limit)
                                         : decode_other(bytes, name, out, error, limit, other);
    if (!ok) return false;
    if (out.format.empty()) out.format = "image";  // TGA, SVG, ...: read, but not told by its bytes
    if (out.image.width <= 0 || out.image.height <= 0) {
        error = "cannot read image " + name + ": it has no pixels";
        return false;
    }
    if (out.orientation != 1) out.image = orient(out.image, out.orientation);
    return true;
}

bool load_image(const std::string& path, LoadedImage& out, std::string& error, OtherFormats other) {
    std::vector<uint8_t> bytes;
    return read_whole_file(path, bytes, error) &&
           decode_image(bytes, path == "-" ? "standard input" : path, out, error, image_pixel_limit, other);
}

RgbaImage orient(const RgbaImage& stored, int orientation) {
    if (orientation < 2 || orientation > 8) return stored;
    const int w = stored.width, h = stored.height;
    const bool turned = orientation >= 5;
    RgbaImage out;
    out.width = turned ? h : w;
    out.height = turned ? w : h;
    out.rgba.resize(stored.rgba.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                  // mirrored
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;  // upside down
                case 4: sy = h - 1 - y; break;                  // mirrored upside down
                case 5: sx = y, sy = x; break;                  // mirrored, on its side
                case 6: sx = y, sy = h - 1 - x; break;          // to be turned clockwise
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;  // mirrored, on its other side
                case 8: sx = w - 1 - y, sy = x; break;          // to be turned anticlockwise
            }
            std::memcpy(
                &out.rgba[(static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)) * 4],
                &stored.rgba[(static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 4], 4);
        }
    return out;
}

}  // namespace picture
