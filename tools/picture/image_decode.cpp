#include "tools/picture/image_decode.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace picture {
namespace {

bool starts_with(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

uint32_t big_endian_u32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t little_endian(const std::vector<uint8_t>& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

// The size a header claims, for the formats SDL2_image would otherwise allocate a whole surface
// for before the tool could refuse it. False when the header says nothing the tool can read.
bool claimed_size(const std::vector<uint8_t>& b, const std::string& extension, uint64_t& width, uint64_t& height) {
    if (extension == "TGA" && b.size() >= 18) {
        width = little_endian(b, 12, 2);
        height = little_endian(b, 14, 2);
    } else if (starts_with(b, 0, "BM") && b.size() >= 26) {
        width = little_endian(b, 18, 4);
        const auto h = static_cast<int32_t>(little_endian(b, 22, 4));
        height = h < 0 ? uint64_t(-int64_t{h}) : uint64_t(h);
        if (width > 0x7FFFFFFF) return false;  // a negative width: SDL2_image refuses it
    } else if (sniff_format(b) == "PCX" && b.size() >= 12) {
        const uint32_t x0 = little_endian(b, 4, 2), y0 = little_endian(b, 6, 2);
        const uint32_t x1 = little_endian(b, 8, 2), y1 = little_endian(b, 10, 2);
        if (x1 < x0 || y1 < y0) return false;
        width = x1 - x0 + 1u;
        height = y1 - y0 + 1u;
    } else if (starts_with(b, 0, "qoif") && b.size() >= 12) {
        width = big_endian_u32(b.data() + 4);
        height = big_endian_u32(b.data() + 8);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool decode_with_sdl_image(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out,
                           std::string& error, uint64_t pixel_limit) {
    auto too_large = [&](uint64_t width, uint64_t height) {
        return exceeds_pixel_limit(width, height, pixel_limit, name, error);
    };
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 0x7FFFFFFF)));
    std::string extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos) extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (uint64_t w = 0, h = 0; claimed_size(bytes, extension, w, h) && too_large(w, h)) {
        SDL_RWclose(rw);
        return false;
    }
    // Only TGA cannot be told by its bytes; SDL2_image tries the rest by their signatures.
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(
        extension == "TGA" ? IMG_LoadTyped_RW(rw, 1, "TGA") : IMG_Load_RW(rw, 1), SDL_FreeSurface);
    if (!loaded) {
        error = "cannot read image " + name + ": " +
                (sniff_format(bytes).empty() ? std::string("it is not an image format the tool reads")
                                             : std::string(IMG_GetError()));
        return false;
    }
    if (too_large(uint64_t(loaded->w), uint64_t(loaded->h))) return false;
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> rgba(
        SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0), SDL_FreeSurface);
    if (!rgba) {
        error = "cannot read image " + name + ": " + SDL_GetError();
        return false;
    }
    loaded.reset();
    out.image.width = rgba->w;
    out.image.height = rgba->h;
    const size_t row = static_cast<size_t>(rgba->w) * 4;
    out.image.rgba.resize(row * static_cast<size_t>(rgba->h));
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < rgba->h; ++y)
        std::memcpy(
            &out.image.rgba[static_cast<size_t>(y) * row],
            static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * static_cast<size_t>(rgba->pitch), row);
    SDL_UnlockSurface(rgba.get());
    return true;
}

}  // namespace picture
