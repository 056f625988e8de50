#include "tools/picture/quantize.h"

#include <libimagequant.h>
#if PICTURE_TOOL_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <bit>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>

namespace picture {
namespace {

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

uint32_t key(const uint8_t* rgba) {
    return uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2];
}

int luminance(Rgb c) {
    return 299 * c.r + 587 * c.g + 114 * c.b;
}

// At most 16 colours already: take them as they are, no quantizer, no dithering.
bool exact_colours(const FittedImage& fitted, IndexedImage& out) {
    std::unordered_map<uint32_t, uint8_t> index;
    std::vector<Rgb> colours;
    const auto& rgba = fitted.image.rgba;
    out.pixels.resize(rgba.size() / 4);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t* p = &rgba[i * 4];
        auto [it, added] = index.try_emplace(key(p), static_cast<uint8_t>(colours.size()));
        if (added) {
            if (colours.size() == palette_colours) return false;
            colours.push_back({p[0], p[1], p[2]});
        }
        out.pixels[i] = it->second;
    }
    std::copy(colours.begin(), colours.end(), out.palette.begin());
    // Two 8-bit colours can become one 6-bit colour; the pixels keep their own numbers.
    return true;
}

bool quantize_with_liq(const FittedImage& fitted, const QuantizeOptions& options, IndexedImage& out,
                       std::string& error) {
#if PICTURE_TOOL_OPENMP
    // A 640 x 480 picture is too small to share: on a busy machine OpenMP's spinning workers made
    // quantizing three times slower, and two or four threads gained little over one.
    omp_set_num_threads(1);
#endif
    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr) {
        error = "the colour quantizer could not start";
        return false;
    }
    liq_set_max_colors(attr.get(), palette_colours);
    liq_set_speed(attr.get(), std::clamp(options.speed, 1, 10));
    // The player keeps 6 bits of each component: colours that differ only below that are one.
    liq_set_min_posterization(attr.get(), 2);

    // Only the picture itself: error diffused into the border would speckle it.
    const int width = fitted.image.width;
    std::vector<void*> rows(static_cast<size_t>(fitted.height));
    for (int y = 0; y < fitted.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(
            &fitted.image.rgba[(static_cast<size_t>(fitted.y + y) * static_cast<size_t>(width) +
                                static_cast<size_t>(fitted.x)) *
                               4]);
    LiqPtr<liq_image> image(
        liq_image_create_rgba_rows(attr.get(), rows.data(), fitted.width, fitted.height, 0));
    if (!image) {
        error = "the colour quantizer refused the picture";
        return false;
    }
    if (fitted.has_border()) liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 255});

    liq_result* raw_result = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK || !raw_result) {
        error = "the colour quantizer found no palette";
        return false;
    }
    LiqPtr<liq_result> result(raw_result);
    liq_set_dithering_level(result.get(), std::clamp(options.dither, 0.0f, 1.0f));
    std::vector<uint8_t> remapped(static_cast<size_t>(fitted.width) * static_cast<size_t>(fitted.height));
    if (liq_write_remapped_image(result.get(), image.get(), remapped.data(), remapped.size()) != LIQ_OK) {
        error = "the colour quantizer could not map the picture";
        return false;
    }
    const liq_palette* palette = liq_get_palette(result.get());
    uint8_t border = 0;
    for (unsigned i = 0; i < palette->count && i < palette_colours; ++i) {
        const liq_color& c = palette->entries[i];
        out.palette[i] = {c.r, c.g, c.b};
        if (c.r == 0 && c.g == 0 && c.b == 0) border = static_cast<uint8_t>(i);
    }
    out.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(fitted.image.height), border);
    for (int y = 0; y < fitted.height; ++y)
        std::copy_n(&remapped[static_cast<size_t>(y) * static_cast<size_t>(fitted.width)], fitted.width,
                    &out.pixels[static_cast<size_t>(fitted.y + y) * static_cast<size_t>(width) +
                                static_cast<size_t>(fitted.x)]);
    return true;
}

}  // namespace

void order_colours(IndexedImage& image) {
    // How often each pair of colours meets side by side in a row: every plane in which their
    // numbers differ breaks a run there.
    std::array<std::array<uint64_t, 16>, 16> meets{};
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width)];
        for (int x = 1; x < image.width; ++x) ++meets[row[x - 1] & 15][row[x] & 15];
    }
    auto cost = [&](const std::array<uint8_t, 16>& number) {
        uint64_t total = 0;
        for (int a = 0; a < 16; ++a)
            for (int b = 0; b < 16; ++b)
                if (meets[static_cast<size_t>(a)][static_cast<size_t>(b)])
                    total += meets[static_cast<size_t>(a)][static_cast<size_t>(b)] *
                             static_cast<uint64_t>(std::popcount(static_cast<unsigned>(
                                 number[static_cast<size_t>(a)] ^ number[static_cast<size_t>(b)])));
        return total;
    };
    // Colour 0 keeps its number; the rest by brightness to start with, then improved by swaps
    // from a few starting orders.
    std::array<uint8_t, 16> start{};
    std::iota(start.begin(), start.end(), 0);
    std::sort(start.begin() + 1, start.end(), [&](uint8_t a, uint8_t b) {
        return luminance(image.palette[a]) < luminance(image.palette[b]);
    });
    std::array<uint8_t, 16> by_brightness{};  // colour -> number
    for (int n = 0; n < 16; ++n) by_brightness[start[static_cast<size_t>(n)]] = static_cast<uint8_t>(n);

    std::array<uint8_t, 16> best = by_brightness;
    uint64_t best_cost = cost(best);
    std::mt19937 random(16);
    for (int attempt = 0; attempt < 12; ++attempt) {
        std::array<uint8_t, 16> number = by_brightness;
        if (attempt > 0) std::shuffle(number.begin() + 1, number.end(), random);
        // number[0] is colour 0's; shuffling only entries 1..15 keeps it 0.
        uint64_t current = cost(number);
        for (bool improved = true; improved;) {
            improved = false;
            for (size_t a = 1; a < 16; ++a)
                for (size_t b = a + 1; b < 16; ++b) {
                    std::swap(number[a], number[b]);
                    uint64_t c = cost(number);
                    if (c < current) {
                        current = c;
                        improved = true;
                    } else {
                        std::swap(number[a], number[b]);
                    }
                }
        }
        if (current < best_cost) {
            best_cost = current;
            best = number;
        }
    }
    std::array<Rgb, 16> palette{};
    for (size_t c = 0; c < 16; ++c) palette[best[c]] = image.palette[c];
    image.palette = palette;
    for (uint8_t& p : image.pixels) p = best[p & 15];
}

bool quantize(const FittedImage& fitted, const QuantizeOptions& options, IndexedImage& out,
              std::string& error) {
    out = IndexedImage{};
    out.width = fitted.image.width;
    out.height = fitted.image.height;
    if (!exact_colours(fitted, out) && !quantize_with_liq(fitted, options, out, error)) return false;
    for (Rgb& c : out.palette) c = player_colour(c);

    // Colour 0: black under a border (the border is black), else the darkest colour in use.
    std::array<bool, 16> used{};
    for (uint8_t p : out.pixels) used[p & 15] = true;
    uint8_t zero = 0;
    bool found = false;
    for (uint8_t c = 0; c < 16; ++c) {
        if (!used[c]) continue;
        bool black = out.palette[c] == Rgb{};
        if (!found ||
            (fitted.has_border() ? black : luminance(out.palette[c]) < luminance(out.palette[zero]))) {
            zero = c;
            found = true;
        }
    }
    if (zero != 0) {
        std::swap(out.palette[0], out.palette[zero]);
        for (uint8_t& p : out.pixels) p = p == zero ? 0 : p == 0 ? zero : p;
    }
    order_colours(out);
    return true;
}

}  // namespace picture
