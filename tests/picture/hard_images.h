// Images that are hard to pack into the player's 153,600 bytes, made here so that tests and the
// benchmark see the same ones: every one is 640 x 480 of 8-bit RGB, deterministic.
//   noise    uniform random colour in every pixel: the worst case there is
//   granite  a speckled stone: grains of light quartz, pink feldspar and black mica on a mottled
//            ground, with fine grain everywhere
//   foliage  a photo of leaves: overlapping leaf shapes in many greens, lit from one side, sky
//            between them, camera grain on top
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hard_images {

constexpr int width = 640, height = 480;

struct Image {
    std::string name;
    std::vector<uint8_t> rgb;  // width * height * 3
};

inline uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Smooth random field in [0, 1): value noise of a few octaves.
class Field {
public:
    explicit Field(uint32_t seed) {
        std::mt19937 random(seed);
        for (float& v : grid_) v = std::uniform_real_distribution<float>(0, 1)(random);
    }
    double at(double x, double y, int octaves) const {
        double sum = 0, weight = 0, scale = 1;
        for (int o = 0; o < octaves; ++o, scale *= 2) {
            sum += one(x * scale, y * scale) / scale;
            weight += 1 / scale;
        }
        return sum / weight;
    }

private:
    static constexpr int size = 64;
    double one(double x, double y) const {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        auto g = [&](int gx, int gy) {
            return grid_[static_cast<size_t>(((gy & (size - 1)) * size) + (gx & (size - 1)))];
        };
        auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double a = g(x0, y0) + (g(x0 + 1, y0) - g(x0, y0)) * smooth(fx);
        const double b = g(x0, y0 + 1) + (g(x0 + 1, y0 + 1) - g(x0, y0 + 1)) * smooth(fx);
        return a + (b - a) * smooth(fy);
    }
    float grid_[size * size] = {};
};

inline Image noise() {
    Image image{"noise", std::vector<uint8_t>(width * height * 3)};
    std::mt19937 random(1);
    for (uint8_t& v : image.rgb) v = static_cast<uint8_t>(random() >> 24);
    return image;
}

inline Image granite() {
    Image image{"granite", std::vector<uint8_t>(width * height * 3)};
    const Field ground(2), grains(3);
    std::mt19937 random(4);
    std::normal_distribution<double> grain(0, 18);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double g = grains.at(x / 3.0, y / 3.0, 2);
            const double m = ground.at(x / 40.0, y / 40.0, 3);
            double r, gr, b;
            if (g < 0.3) {  // mica
                r = gr = b = 25 + 30 * m;
            } else if (g < 0.55) {  // feldspar
                r = 200 + 30 * m, gr = 140 + 20 * m, b = 130 + 20 * m;
            } else {  // quartz
                r = gr = b = 170 + 60 * m;
            }
            const double n = grain(random);
            uint8_t* p = &image.rgb[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 3];
            p[0] = clamp_byte(r + n), p[1] = clamp_byte(gr + n), p[2] = clamp_byte(b + n);
        }
    return image;
}

inline Image foliage() {
    Image image{"foliage", std::vector<uint8_t>(width * height * 3)};
    // Sky first, then leaves from back to front.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgb[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 3];
            p[0] = clamp_byte(150 + y * 0.1), p[1] = clamp_byte(190 + y * 0.05), p[2] = 235;
        }
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int leaf = 0; leaf < 9000; ++leaf) {
        const double cx = unit(random) * width, cy = unit(random) * height;
        const double length = 6 + 14 * unit(random), breadth = length * (0.3 + 0.2 * unit(random));
        const double angle = unit(random) * M_PI, ca = std::cos(angle), sa = std::sin(angle);
        const double depth = static_cast<double>(leaf) / 9000;  // front leaves are brighter
        const double hue = unit(random);
        const double base_r = 30 + 70 * hue * depth, base_g = 70 + 120 * depth + 30 * hue, base_b = 20 + 30 * hue;
        const int reach = static_cast<int>(length) + 1;
        for (int y = std::max(0, static_cast<int>(cy) - reach); y < std::min(height, static_cast<int>(cy) + reach); ++y)
            for (int x = std::max(0, static_cast<int>(cx) - reach); x < std::min(width, static_cast<int>(cx) + reach);
                 ++x) {
                const double u = ((x - cx) * ca + (y - cy) * sa) / length,
                             v = (-(x - cx) * sa + (y - cy) * ca) / breadth;
                if (u * u + v * v > 1) continue;
                const double light = 0.75 + 0.35 * u + 0.1 * (std::abs(v) < 0.08 ? 1 : 0);  // lit side, midrib
                uint8_t* p = &image.rgb[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 3];
                p[0] = clamp_byte(base_r * light), p[1] = clamp_byte(base_g * light), p[2] = clamp_byte(base_b * light);
            }
    }
    std::normal_distribution<double> grain(0, 5);
    for (uint8_t& v : image.rgb) v = clamp_byte(v + grain(random));
    return image;
}

inline std::vector<Image> all() { return {noise(), granite(), foliage()}; }

}  // namespace hard_images
