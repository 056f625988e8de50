#include "picture/image_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace picture {
namespace {

// The screen every picture is fitted to, as ints for the arithmetic below.
constexpr int screen_width = intro::picture_width;
constexpr int screen_height = intro::picture_height;

// A rectangle of the source (fractional, for cropping) drawn onto a rectangle of the screen.
struct Placement {
    double source_x = 0, source_y = 0, source_width = 0, source_height = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

Placement place(int width, int height, FitMode mode) {
    Placement p;
    p.source_width = width;
    p.source_height = height;
    p.width = screen_width;
    p.height = screen_height;
    const double scale_x = double(screen_width) / width;
    const double scale_y = double(screen_height) / height;
    if (mode == FitMode::fit) {
        double scale = std::min(scale_x, scale_y);
        p.width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, screen_width);
        p.height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, screen_height);
        p.x = (screen_width - p.width) / 2;
        p.y = (screen_height - p.height) / 2;
    } else if (mode == FitMode::crop) {
        double scale = std::max(scale_x, scale_y);
        p.source_width = std::min<double>(width, screen_width / scale);
        p.source_height = std::min<double>(height, screen_height / scale);
        p.source_x = (width - p.source_width) / 2;
        p.source_y = (height - p.source_height) / 2;
    }
    return p;
}

// Runs body(first, last) over [0, count) in slices on the machine's cores: shrinking a large
// photo is most of a conversion's time after decoding it.
template <typename Body>
void in_parallel(int count, const Body& body) {
    const int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    const int slice = (count + workers - 1) / workers;
    if (workers == 1 || count < 64) {
        body(0, count);
        return;
    }
    std::vector<std::thread> threads;
    for (int first = 0; first < count; first += slice)
        threads.emplace_back(body, first, std::min(first + slice, count));
    for (std::thread& t : threads) t.join();
}

struct Tap {
    int index;
    float weight;
};

// For each of `count` output positions, the source positions it draws from, weights summing to
// one. The output covers source [start, start + length) of a source `size` long.
std::vector<std::vector<Tap>> taps(double start, double length, int count, int size) {
    std::vector<std::vector<Tap>> all(static_cast<size_t>(count));
    const double step = length / count;  // source units per output pixel
    for (int i = 0; i < count; ++i) {
        std::vector<Tap>& t = all[static_cast<size_t>(i)];
        if (step > 1.0) {
            // Shrinking: every source pixel weighs by how much of it the output pixel covers.
            double from = start + i * step, to = from + step;
            int first = static_cast<int>(std::floor(from));
            int last = std::min(static_cast<int>(std::ceil(to)), size);
            for (int s = std::max(first, 0); s < last; ++s) {
                double cover = std::min<double>(to, s + 1) - std::max<double>(from, s);
                if (cover > 0) t.push_back({s, static_cast<float>(cover / step)});
            }
        } else {
            double u = start + (i + 0.5) * step - 0.5;
            int s0 = static_cast<int>(std::floor(u));
            double f = u - s0;
            int a = std::clamp(s0, 0, size - 1), b = std::clamp(s0 + 1, 0, size - 1);
            t.push_back({a, static_cast<float>(1 - f)});
            if (f > 0) t.push_back({b, static_cast<float>(f)});
        }
    }
    return all;
}

const std::array<float, 256>& to_linear() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            t[static_cast<size_t>(i)] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// Linear light back to sRGB through a fine table: exact enough that a pixel taken whole comes
// back as the byte it was.
uint8_t to_srgb(float linear) {
    constexpr int steps = 1 << 14;
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(steps + 1);
        for (int i = 0; i <= steps; ++i) {
            double l = double(i) / steps;
            double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(std::lround(c * 255), 0L, 255L));
        }
        return t;
    }();
    float clamped = std::clamp(linear, 0.0f, 1.0f);
    return table[static_cast<size_t>(std::lround(clamped * steps))];
}

// The border colour. Transparent parts are laid over it in sRGB values, as browsers composite by
// default, so that a picture looks as it did in one; resampling stays in linear light.
struct Backdrop {
    uint8_t srgb[3] = {};
    explicit Backdrop(const std::array<uint8_t, 3>& colour) {
        for (size_t c = 0; c < 3; ++c) {
            srgb[c] = colour[c];
        }
    }
};

// An sRGB value of coverage `a` over the border's sRGB value.
uint8_t over_border(float value, float a, uint8_t border) {
    a = std::clamp(a, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(std::clamp(value * a + border * (1 - a), 0.0f, 255.0f)));
}

void put(RgbaImage& out, int x, int y, const uint8_t* rgba, const Backdrop& backdrop) {
    uint8_t* d = &out.rgba[(static_cast<size_t>(y) * screen_width + static_cast<size_t>(x)) * 4];
    if (rgba[3] == 255) {
        std::copy(rgba, rgba + 3, d);
    } else if (rgba[3] == 0) {
        std::copy(backdrop.srgb, backdrop.srgb + 3, d);
    } else {
        for (int c = 0; c < 3; ++c) d[c] = over_border(rgba[c], rgba[3] / 255.0f, backdrop.srgb[c]);
    }
    d[3] = 255;
}

// Each screen pixel from the source pixel under its centre: no colour that the source lacks.
void nearest(const RgbaImage& source, const Placement& p, const Backdrop& backdrop, RgbaImage& out) {
    auto index = [](double start, double length, int count, int i, int size) {
        int s = static_cast<int>(std::floor(start + (i + 0.5) * length / count));
        return std::clamp(s, 0, size - 1);
    };
    for (int y = 0; y < p.height; ++y) {
        const int sy = index(p.source_y, p.source_height, p.height, y, source.height);
        for (int x = 0; x < p.width; ++x) {
            const int sx = index(p.source_x, p.source_width, p.width, x, source.width);
            put(out, p.x + x, p.y + y,
                &source
                     .rgba[(static_cast<size_t>(sy) * static_cast<size_t>(source.width) + static_cast<size_t>(sx)) * 4],
                backdrop);
        }
    }
}

// Whole-number enlargement of the whole image: each source pixel becomes a block.
bool repeat_pixels(const RgbaImage& source, const Placement& p, const Backdrop& backdrop, RgbaImage& out) {
    if (p.source_x != 0 || p.source_y != 0 || p.source_width != source.width || p.source_height != source.height)
        return false;
    if (p.width % source.width != 0 || p.height % source.height != 0) return false;
    const int kx = p.width / source.width, ky = p.height / source.height;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            put(out, p.x + x, p.y + y,
                &source.rgba[(static_cast<size_t>(y / ky) * static_cast<size_t>(source.width) +
                              static_cast<size_t>(x / kx)) *
                             4],
                backdrop);
    return true;
}

void resample(const RgbaImage& source, const Placement& p, const Backdrop& backdrop, RgbaImage& out) {
    const auto columns = taps(p.source_x, p.source_width, p.width, source.width);
    const auto rows = taps(p.source_y, p.source_height, p.height, source.height);
    const auto& lin = to_linear();

    // Which source rows any output row reads, so a crop passes over only those.
    int first_row = source.height, last_row = 0;
    for (const auto& r : rows)
        for (const Tap& t : r) {
            first_row = std::min(first_row, t.index);
            last_row = std::max(last_row, t.index + 1);
        }

    // Horizontal pass: premultiplied linear red, green, blue and alpha per kept row.
    const size_t row_floats = static_cast<size_t>(p.width) * 4;
    std::vector<float> across(static_cast<size_t>(std::max(last_row - first_row, 0)) * row_floats);
    in_parallel(last_row - first_row, [&](int first, int last) {
        for (int y = first_row + first; y < first_row + last; ++y) {
            const uint8_t* in = &source.rgba[static_cast<size_t>(y) * static_cast<size_t>(source.width) * 4];
            float* o = &across[static_cast<size_t>(y - first_row) * row_floats];
            for (int x = 0; x < p.width; ++x) {
                float r = 0, g = 0, b = 0, a = 0;
                for (const Tap& t : columns[static_cast<size_t>(x)]) {
                    const uint8_t* s = in + static_cast<size_t>(t.index) * 4;
                    float wa = t.weight * (s[3] * (1.0f / 255));
                    r += lin[s[0]] * wa;
                    g += lin[s[1]] * wa;
                    b += lin[s[2]] * wa;
                    a += wa;
                }
                o[x * 4] = r;
                o[x * 4 + 1] = g;
                o[x * 4 + 2] = b;
                o[x * 4 + 3] = a;
            }
        }
    });

    // Vertical pass, then over the border colour: premultiplied colour plus what shows through.
    in_parallel(p.height, [&](int first, int last) {
        std::vector<float> sum(row_floats);
        for (int y = first; y < last; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (const Tap& t : rows[static_cast<size_t>(y)]) {
                const float* in = &across[static_cast<size_t>(t.index - first_row) * row_floats];
                for (size_t i = 0; i < row_floats; ++i) sum[i] += in[i] * t.weight;
            }
            uint8_t* d = &out.rgba[(static_cast<size_t>(p.y + y) * screen_width + static_cast<size_t>(p.x)) * 4];
            for (int x = 0; x < p.width; ++x) {
                const float a = std::clamp(sum[static_cast<size_t>(x * 4 + 3)], 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c) {
                    // The resampled colour, no longer premultiplied, back in sRGB, then over the border.
                    const float colour = a > 1e-6f ? to_srgb(sum[static_cast<size_t>(x * 4 + c)] / a) : 0.0f;
                    d[x * 4 + c] = a >= 1.0f ? to_srgb(sum[static_cast<size_t>(x * 4 + c)])
                                             : over_border(colour, a, backdrop.srgb[c]);
                }
                d[x * 4 + 3] = 255;
            }
        }
    });
}

}  // namespace

FittedImage place_on_screen(int width, int height, FitMode mode) {
    FittedImage fitted;
    fitted.image.width = screen_width;
    fitted.image.height = screen_height;
    if (width <= 0 || height <= 0) return fitted;
    const Placement p = place(width, height, mode);
    fitted.x = p.x;
    fitted.y = p.y;
    fitted.width = p.width;
    fitted.height = p.height;
    return fitted;
}

FittedImage fit_to_screen(const RgbaImage& source, const FitOptions& options) {
    FittedImage fitted = place_on_screen(source.width, source.height, options.mode);
    fitted.border = options.border;
    RgbaImage& out = fitted.image;
    out.rgba.resize(static_cast<size_t>(screen_width) * screen_height * 4);
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        std::copy(options.border.begin(), options.border.end(), &out.rgba[i]);
        out.rgba[i + 3] = 255;
    }
    if (source.width <= 0 || source.height <= 0) return fitted;
    const Placement p = place(source.width, source.height, options.mode);
    const Backdrop backdrop(options.border);
    if (options.filter == ScaleFilter::nearest)
        nearest(source, p, backdrop, out);
    else if (!repeat_pixels(source, p, backdrop, out))
        resample(source, p, backdrop, out);
    return fitted;
}

void smooth(FittedImage& fitted, float radius) {
    if (radius <= 0 || fitted.width <= 0 || fitted.height <= 0) return;
    const int reach = std::max(1, static_cast<int>(std::ceil(radius * 3)));
    std::vector<float> kernel(static_cast<size_t>(2 * reach + 1));
    float total = 0;
    for (int i = -reach; i <= reach; ++i)
        total += kernel[static_cast<size_t>(i + reach)] = std::exp(-0.5f * float(i * i) / (radius * radius));
    for (float& k : kernel) k /= total;

    const auto& lin = to_linear();
    const int w = fitted.width, h = fitted.height;
    std::vector<float> picture(static_cast<size_t>(w) * static_cast<size_t>(h) * 3), pass(picture.size());
    auto at = [&](int x, int y) {
        return (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    };
    auto screen = [&](int x, int y) {
        return &fitted.image
                    .rgba[(static_cast<size_t>(fitted.y + y) * screen_width + static_cast<size_t>(fitted.x + x)) * 4];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) picture[at(x, y) + static_cast<size_t>(c)] = lin[screen(x, y)[c]];
    // Edges are repeated, so the border's colour never bleeds into the picture.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int i = -reach; i <= reach; ++i)
                    sum += kernel[static_cast<size_t>(i + reach)] *
                           picture[at(std::clamp(x + i, 0, w - 1), y) + static_cast<size_t>(c)];
                pass[at(x, y) + static_cast<size_t>(c)] = sum;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int i = -reach; i <= reach; ++i)
                    sum += kernel[static_cast<size_t>(i + reach)] *
                           pass[at(x, std::clamp(y + i, 0, h - 1)) + static_cast<size_t>(c)];
                screen(x, y)[c] = to_srgb(sum);
            }
}

}  // namespace picture
