#include "picture/quantize.h"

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

uint32_t key(const uint8_t* rgba) { return uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2]; }

int luminance(Rgb c) { return 299 * c.r + 587 * c.g + 114 * c.b; }

int distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

uint8_t nearest_in(const std::vector<Rgb>& palette, Rgb c) {
    uint8_t best = 0;
    for (size_t i = 1; i < palette.size(); ++i)
        if (distance(palette[i], c) < distance(palette[best], c)) best = static_cast<uint8_t>(i);
    return best;
}

Rgb border_of(const FittedImage& fitted) {
    return player_colour({fitted.border[0], fitted.border[1], fitted.border[2]});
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

// Every colour of the picture is one of a fixed palette's (as the player shows both).
bool exact_in_palette(const FittedImage& fitted, const std::vector<Rgb>& palette, IndexedImage& out) {
    std::unordered_map<uint32_t, uint8_t> index;
    for (size_t i = palette.size(); i-- > 0;) {
        const Rgb c = player_colour(palette[i]);
        index[uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b] = static_cast<uint8_t>(i);
    }
    const auto& rgba = fitted.image.rgba;
    out.pixels.resize(rgba.size() / 4);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const Rgb c = player_colour({rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]});
        auto it = index.find(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
        if (it == index.end()) return false;
        out.pixels[i] = it->second;
    }
    std::copy(palette.begin(), palette.end(), out.palette.begin());
    return true;
}

// Colour 0: the border's colour under a border, else the darkest colour in use; then colours
// 1 to 15 numbered to pack small.
void number_colours(const FittedImage& fitted, IndexedImage& out) {
    std::array<bool, 16> used{};
    for (uint8_t p : out.pixels) used[p & 15] = true;
    const Rgb border = border_of(fitted);
    uint8_t zero = 0;
    bool found = false;
    for (uint8_t c = 0; c < 16; ++c) {
        if (!used[c]) continue;
        const bool better = fitted.has_border() ? distance(out.palette[c], border) < distance(out.palette[zero], border)
                                                : luminance(out.palette[c]) < luminance(out.palette[zero]);
        if (!found || better) {
            zero = c;
            found = true;
        }
    }
    if (zero != 0) {
        std::swap(out.palette[0], out.palette[zero]);
        for (uint8_t& p : out.pixels) p = p == zero ? 0 : p == 0 ? zero : p;
    }
    order_colours(out);
}

}  // namespace

struct Quantizer::State {
    const FittedImage* fitted = nullptr;
    QuantizeOptions options;
    bool exact = false;
    IndexedImage exact_image;
    LiqPtr<liq_attr> attr;
    LiqPtr<liq_image> image;
    LiqPtr<liq_result> result;
    std::vector<void*> rows;
};

Quantizer::Quantizer() : state_(std::make_unique<State>()) {}
Quantizer::~Quantizer() = default;

bool Quantizer::exact() const { return state_->exact; }

bool Quantizer::prepare(const FittedImage& fitted, const QuantizeOptions& options, std::string& error) {
    State& s = *state_;
    s = State{};
    s.fitted = &fitted;
    s.options = options;
    if (s.options.palette.size() > palette_colours) s.options.palette.resize(palette_colours);
    const std::vector<Rgb>& fixed = s.options.palette;
    IndexedImage& exact = s.exact_image;
    exact.width = fitted.image.width;
    exact.height = fitted.image.height;
    if (!fixed.empty() ? exact_in_palette(fitted, fixed, exact) : exact_colours(fitted, exact)) {
        for (Rgb& c : exact.palette) c = player_colour(c);
        if (fixed.empty()) number_colours(fitted, exact);
        s.exact = true;
        return true;
    }

#if PICTURE_TOOL_OPENMP
    // A 640 x 480 picture is too small to share: on a busy machine OpenMP's spinning workers made
    // quantizing three times slower, and two or four threads gained little over one.
    omp_set_num_threads(1);
#endif
    s.attr.reset(liq_attr_create());
    if (!s.attr) {
        error = "the colour quantizer could not start";
        return false;
    }
    liq_set_max_colors(s.attr.get(), fixed.empty() ? palette_colours : static_cast<int>(fixed.size()));
    liq_set_speed(s.attr.get(), std::clamp(options.speed, 1, 10));
    // The player keeps 6 bits of each component: colours that differ only below that are one.
    if (fixed.empty()) liq_set_min_posterization(s.attr.get(), 2);

    // Only the picture itself: error diffused into the border would speckle it.
    const int width = fitted.image.width;
    s.rows.resize(static_cast<size_t>(fitted.height));
    for (int y = 0; y < fitted.height; ++y)
        s.rows[static_cast<size_t>(y)] =
            const_cast<uint8_t*>(&fitted.image.rgba[(static_cast<size_t>(fitted.y + y) * static_cast<size_t>(width) +
                                                     static_cast<size_t>(fitted.x)) *
                                                    4]);
    s.image.reset(liq_image_create_rgba_rows(s.attr.get(), s.rows.data(), fitted.width, fitted.height, 0));
    if (!s.image) {
        error = "the colour quantizer refused the picture";
        return false;
    }
    if (!fixed.empty()) {
        for (Rgb c : fixed) {
            c = player_colour(c);
            liq_image_add_fixed_color(s.image.get(), liq_color{c.r, c.g, c.b, 255});
        }
    } else if (fitted.has_border()) {
        const Rgb b = border_of(fitted);
        liq_image_add_fixed_color(s.image.get(), liq_color{b.r, b.g, b.b, 255});
    }
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(s.image.get(), s.attr.get(), &raw_result) != LIQ_OK || !raw_result) {
        error = "the colour quantizer found no palette";
        return false;
    }
    s.result.reset(raw_result);
    return true;
}

bool Quantizer::map(float dither, IndexedImage& out, std::string& error) {
    State& s = *state_;
    if (!s.fitted) {
        error = "the colour quantizer was not prepared";
        return false;
    }
    if (s.exact) {
        out = s.exact_image;
        return true;
    }
    const FittedImage& fitted = *s.fitted;
    out = IndexedImage{};
    out.width = fitted.image.width;
    out.height = fitted.image.height;
    liq_set_dithering_level(s.result.get(), std::clamp(dither, 0.0f, 1.0f));
    std::vector<uint8_t> remapped(static_cast<size_t>(fitted.width) * static_cast<size_t>(fitted.height));
    if (liq_write_remapped_image(s.result.get(), s.image.get(), remapped.data(), remapped.size()) != LIQ_OK) {
        error = "the colour quantizer could not map the picture";
        return false;
    }
    const liq_palette* palette = liq_get_palette(s.result.get());
    std::vector<Rgb> chosen;
    for (unsigned i = 0; i < palette->count && i < palette_colours; ++i) {
        const liq_color& c = palette->entries[i];
        chosen.push_back(player_colour({c.r, c.g, c.b}));
    }
    if (chosen.empty()) chosen.push_back(Rgb{});
    // libimagequant numbers the colours its own way; a fixed palette gets its own numbers back.
    std::vector<Rgb> fixed;
    for (Rgb c : s.options.palette) fixed.push_back(player_colour(c));
    std::array<uint8_t, 256> number{};
    for (size_t i = 0; i < chosen.size(); ++i) {
        number[i] = fixed.empty() ? static_cast<uint8_t>(i) : nearest_in(fixed, chosen[i]);
        if (fixed.empty()) out.palette[i] = chosen[i];
    }
    std::copy(fixed.begin(), fixed.end(), out.palette.begin());
    const uint8_t border_number = nearest_in(fixed.empty() ? chosen : fixed, border_of(fitted));
    const int width = fitted.image.width;
    out.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(fitted.image.height), border_number);
    for (int y = 0; y < fitted.height; ++y) {
        const uint8_t* from = &remapped[static_cast<size_t>(y) * static_cast<size_t>(fitted.width)];
        uint8_t* to =
            &out.pixels[static_cast<size_t>(fitted.y + y) * static_cast<size_t>(width) + static_cast<size_t>(fitted.x)];
        for (int x = 0; x < fitted.width; ++x) to[x] = number[from[x]];
    }
    if (fixed.empty()) number_colours(fitted, out);
    return true;
}

bool quantize(const FittedImage& fitted, const QuantizeOptions& options, IndexedImage& out, std::string& error) {
    Quantizer quantizer;
    return quantizer.prepare(fitted, options, error) && quantizer.map(options.dither, out, error);
}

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
    // Stable, and the shuffles below our own: std::sort's order of equals and std::shuffle's
    // draws differ between standard libraries, and the page's converter (libc++) must number the
    // colours as the tool (libstdc++) does.
    std::stable_sort(start.begin() + 1, start.end(),
                     [&](uint8_t a, uint8_t b) { return luminance(image.palette[a]) < luminance(image.palette[b]); });
    std::array<uint8_t, 16> by_brightness{};  // colour -> number
    for (int n = 0; n < 16; ++n) by_brightness[start[static_cast<size_t>(n)]] = static_cast<uint8_t>(n);

    std::array<uint8_t, 16> best = by_brightness;
    uint64_t best_cost = cost(best);
    std::mt19937 random(16);
    for (int attempt = 0; attempt < 12; ++attempt) {
        std::array<uint8_t, 16> number = by_brightness;
        if (attempt > 0) {
            // Fisher-Yates on the engine's own outputs, which the standard fixes.
            for (size_t i = number.size() - 1; i > 1; --i) std::swap(number[i], number[1 + random() % i]);
        }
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

}  // namespace picture
