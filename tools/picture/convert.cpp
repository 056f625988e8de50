#include "tools/picture/convert.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>
#include <memory>

#include "tools/picture/text.h"

namespace picture {

bool load_image(const std::string& path, RgbaImage& image, std::string& error) {
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(IMG_Load(path.c_str()), SDL_FreeSurface);
    if (!loaded) {
        error = "cannot read image " + path + ": " + IMG_GetError();
        return false;
    }
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> rgba(
        SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0), SDL_FreeSurface);
    if (!rgba) {
        error = "cannot read image " + path + ": " + SDL_GetError();
        return false;
    }
    if (rgba->w <= 0 || rgba->h <= 0) {
        error = "cannot read image " + path + ": it has no pixels";
        return false;
    }
    loaded.reset();
    image.width = rgba->w;
    image.height = rgba->h;
    const size_t row = static_cast<size_t>(image.width) * 4;
    image.rgba.resize(row * static_cast<size_t>(image.height));
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&image.rgba[static_cast<size_t>(y) * row],
                    static_cast<const uint8_t*>(rgba->pixels) +
                        static_cast<size_t>(y) * static_cast<size_t>(rgba->pitch),
                    row);
    SDL_UnlockSurface(rgba.get());
    return true;
}

bool convert_image(const RgbaImage& image, const ConvertOptions& options, std::vector<uint8_t>& file,
                   std::string& error) {
    FittedImage fitted = fit_to_screen(image, options.fit);
    IndexedImage indexed;
    if (!quantize(fitted, options.quantize, indexed, error)) return false;
    file = encode_ilbm(indexed);
    if (file.size() > player_file_limit) {
        const size_t over = file.size() - player_file_limit;
        error = "the picture would be " + with_commas(file.size()) + " bytes, " + with_commas(over) +
                " more than the " + with_commas(player_file_limit) +
                " bytes the player loads; nothing was written. ";
        if (options.quantize.dither > 0)
            error += std::string("Try less dithering (for example --dither ") +
                     (options.quantize.dither > 0.5f ? "0.5" : "0") + ").";
        else
            error +=
                "It has too much fine detail to fit even without dithering: smooth or blur the image first.";
        file.clear();
        return false;
    }
    return true;
}

}  // namespace picture
