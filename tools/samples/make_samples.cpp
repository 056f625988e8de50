// Makes the two sample pictures from nothing but arithmetic: the first the intro shows, a
// fractal landscape at dusk, and the second, a title card in a bitmap font of our own.
//
// Deterministic: one integer random generator with fixed seeds, and only the floating-point
// operations that IEEE 754 defines exactly (+, -, *, /, sqrt), so the same source gives the same
// bytes everywhere. Flat areas are dithered with a horizontally periodic pattern, which ByteRun1
// packs as well as a plain colour; both files stay well under the bytes the player loads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "picture/ilbm_writer.h"
#include "picture/text.h"
#include "system/sequence/sequence.h"

namespace {

constexpr int width = intro::picture_width;
constexpr int height = intro::picture_height;

// Components are given as the VGA takes them (0-63) and widened to 8 bits as the screen does.
picture::Rgb vga(int r, int g, int b) {
    auto widen = [](int v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
    return {widen(r), widen(g), widen(b)};
}

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    // -1 .. 1
    double symmetric() { return static_cast<double>(next() % 20001) / 10000.0 - 1.0; }

private:
    uint64_t state_;
};

// 4 x 4 ordered dither: 0..15.
constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

struct Canvas {
    picture::IndexedImage image;
    Canvas() { image.pixels.assign(static_cast<size_t>(width) * height, 0); }
    void set(int x, int y, int colour) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            image.pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = static_cast<uint8_t>(colour);
    }
    int get(int x, int y) const { return image.pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; }
};

// Between colours `low` and `high`: `t` in 0..1 of the way, dithered at (x, y).
int blend(int low, int high, double t, int x, int y) {
    int level = static_cast<int>(t * 16.0);
    return level > bayer[y & 3][x & 3] ? high : low;
}

// ------------------------------------------------------------------------------------------
// The first picture: a fractal landscape at dusk

constexpr int map_size = 512;  // a power of two: the height map wraps at its edges

std::vector<double> fractal_heights(uint64_t seed) {
    std::vector<double> h(static_cast<size_t>(map_size) * map_size, 0.0);
    auto at = [&h](int x, int y) -> double& {
        return h[static_cast<size_t>(y & (map_size - 1)) * map_size + static_cast<size_t>(x & (map_size - 1))];
    };
    Random random(seed);
    double roughness = 1.0;
    for (int step = map_size; step > 1; step /= 2, roughness *= 0.52) {
        int half = step / 2;
        for (int y = 0; y < map_size; y += step)
            for (int x = 0; x < map_size; x += step)
                at(x + half, y + half) = (at(x, y) + at(x + step, y) + at(x, y + step) + at(x + step, y + step)) / 4 +
                                         random.symmetric() * roughness;
        for (int y = 0; y < map_size; y += half)
            for (int x = (y / half % 2 == 0) ? half : 0; x < map_size; x += step)
                at(x, y) = (at(x - half, y) + at(x + half, y) + at(x, y - half) + at(x, y + half)) / 4 +
                           random.symmetric() * roughness;
    }
    auto [lo, hi] = std::minmax_element(h.begin(), h.end());
    double low = *lo, range = *hi - *lo;
    for (double& v : h) v = (v - low) / range;
    return h;
}

enum Kelu : int {
    sky_top = 0,
    sky_1,
    sky_2,
    sky_3,
    sky_glow,
    sun,
    water_deep,
    water_light,
    sand,
    grass_dark,
    grass_light,
    rock_dark,
    rock_light,
    snow_shade,
    snow,
    night
};

picture::IndexedImage make_kelu() {
    Canvas canvas;
    picture::IndexedImage& image = canvas.image;
    image.palette = {vga(2, 2, 12),   vga(6, 8, 24),   vga(16, 14, 34), vga(38, 22, 34),
                     vga(60, 38, 24), vga(63, 60, 44), vga(4, 10, 22),  vga(12, 26, 40),
                     vga(44, 38, 22), vga(6, 20, 8),   vga(16, 36, 12), vga(22, 16, 14),
                     vga(40, 34, 30), vga(40, 44, 54), vga(63, 63, 63), vga(1, 1, 6)};

    const int horizon = 250;
    const double sun_x = 452, sun_y = 214, sun_r = 26;
    // The sky: bands from the night above to the glow at the horizon, and a setting sun.
    for (int y = 0; y < horizon; ++y) {
        double t = static_cast<double>(y) / horizon;
        for (int x = 0; x < width; ++x) {
            int c;
            if (t < 0.18)
                c = blend(night, sky_top, t / 0.18, x, y);
            else if (t < 0.45)
                c = blend(sky_top, sky_1, (t - 0.18) / 0.27, x, y);
            else if (t < 0.70)
                c = blend(sky_1, sky_2, (t - 0.45) / 0.25, x, y);
            else if (t < 0.88)
                c = blend(sky_2, sky_3, (t - 0.70) / 0.18, x, y);
            else
                c = blend(sky_3, sky_glow, (t - 0.88) / 0.12, x, y);
            double dx = x - sun_x, dy = (y - sun_y) * 1.0;
            double d = std::sqrt(dx * dx + dy * dy);
            if (d < sun_r)
                c = sun;
            else if (d < sun_r + 10 && c != sky_glow)
                c = blend(c, sky_glow, (sun_r + 10 - d) / 10, x, y);
            canvas.set(x, y, c);
        }
    }
    // A few stars in the night part.
    Random stars(7);
    for (int i = 0; i < 90; ++i) {
        int x = static_cast<int>(stars.next() % width), y = static_cast<int>(stars.next() % 70);
        canvas.set(x, y, stars.next() % 5 == 0 ? snow : snow_shade);
    }
    for (int y = horizon; y < height; ++y)
        for (int x = 0; x < width; ++x) canvas.set(x, y, water_deep);

    // The land, ray-cast column by column from the front to the back (voxel space).
    std::vector<double> map = fractal_heights(0x6B656C75);
    auto height_at = [&map](double x, double y) {
        int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        double fx = x - ix, fy = y - iy;
        auto h = [&map](int a, int b) {
            return map[static_cast<size_t>(b & (map_size - 1)) * map_size + static_cast<size_t>(a & (map_size - 1))];
        };
        double top = h(ix, iy) * (1 - fx) + h(ix + 1, iy) * fx;
        double bottom = h(ix, iy + 1) * (1 - fx) + h(ix + 1, iy + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    // Heights in the same units as distances: a map cell is one unit.
    const double amplitude = 90, sea = 0.40 * amplitude;
    const double camera_x = 100, camera_y = 20, camera_height = 70, focal = 320;
    const double far = 700;
    for (int column = 0; column < width; ++column) {
        double ray = (column - width / 2.0) / (width / 2.0) * 0.8;  // horizontal field of view
        int lowest_free = height;                                   // rows above this are still unpainted in the column
        for (double z = 2; z < far && lowest_free > 0; z += 0.25 + z * 0.006) {
            double wx = camera_x + ray * z, wy = camera_y + z;
            double land = height_at(wx, wy) * amplitude;
            double surface = std::max(land, sea);
            int screen_y = static_cast<int>((camera_height - surface) / z * focal + horizon);
            if (screen_y >= lowest_free) continue;
            // Light comes from the sun, ahead and to the right.
            double slope =
                (height_at(wx + 1, wy) - height_at(wx - 1, wy) - height_at(wx, wy + 1) + height_at(wx, wy - 1)) *
                amplitude;
            double light = 0.5 + slope * 0.5;
            double level = land / amplitude;
            int colour;
            if (land <= sea) {
                colour = water_deep;
            } else if (level < 0.415) {
                colour = sand;
            } else if (level < 0.58) {
                colour = light > 0.55 ? grass_light : grass_dark;
            } else if (level < 0.74) {
                colour = light > 0.5 ? rock_light : rock_dark;
            } else {
                colour = light > 0.4 ? snow : snow_shade;
            }
            for (int y = std::max(screen_y, 0); y < lowest_free; ++y) {
                int c = colour;
                // Distance haze: far land takes the colour of the sky at the horizon.
                if (z > far * 0.5 && land > sea)
                    c = blend(colour, sky_3, (z - far * 0.5) / (far * 0.5) * 0.9, column, y);
                canvas.set(column, y, c);
            }
            lowest_free = std::max(screen_y, 0);
        }
    }
    // Ripples on the water, and the sun's reflection: streaks of light that widen towards the
    // viewer.
    Random ripples(0x7761);
    for (int y = horizon; y < height; ++y) {
        uint32_t row = ripples.next();
        double spread = 1.0 + (y - horizon) * 0.02;
        double half_width = (6 + static_cast<double>(row % 28)) * spread;
        double centre = sun_x + static_cast<double>(static_cast<int>(row >> 8) % 9 - 4) * spread;
        int streak_start = static_cast<int>(ripples.next() % width),
            streak_length = static_cast<int>(8 + ripples.next() % 40);
        for (int x = 0; x < width; ++x) {
            if (canvas.get(x, y) != water_deep) continue;
            double d = std::abs(x - centre);
            bool near_sun = y < horizon + 110 - static_cast<int>(row % 40);
            if (d < half_width * 0.45 && near_sun)
                canvas.set(x, y, row % 3 == 0 ? sun : sky_glow);
            else if (d < half_width && near_sun && row % 2 == 0)
                canvas.set(x, y, sky_3);
            else if (y % 3 == 0 && x >= streak_start && x < streak_start + streak_length)
                canvas.set(x, y, water_light);
        }
    }
    return image;
}

// ------------------------------------------------------------------------------------------
// The second picture: a title card

// 5 x 7 capitals, digits and a few signs, one string of 7 rows of 5 cells each.
struct Glyph {
    char c;
    const char* rows[7];
};

constexpr Glyph font[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
};

const Glyph* glyph(char c) {
    for (const Glyph& g : font)
        if (g.c == c) return &g;
    return nullptr;
}

constexpr int glyph_advance = 6;  // cells, with one blank column

int text_width(std::string_view text, int scale) {
    return static_cast<int>(text.size()) * glyph_advance * scale - scale;
}

// Draws `text` with its top left at (x, y), each font cell `scale` pixels square; `colour_at`
// gives the colour of a pixel from its row within the glyph (0 .. 7 * scale - 1).
template <typename ColourAt>
void draw_text(Canvas& canvas, std::string_view text, int x, int y, int scale, ColourAt colour_at) {
    for (char c : text) {
        if (const Glyph* g = glyph(c)) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row][col] == '#')
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                canvas.set(x + col * scale + dx, y + row * scale + dy, colour_at(row * scale + dy));
        }
        x += glyph_advance * scale;
    }
}

enum Ra07 : int {
    back_0 = 0,
    back_1,
    back_2,
    back_3,
    floor_dark,
    floor_light,
    shadow,
    gold_0,
    gold_1,
    gold_2,
    gold_3,
    gold_4,
    gold_5,
    cyan,
    grey,
    white
};

picture::IndexedImage make_ra07() {
    Canvas canvas;
    picture::IndexedImage& image = canvas.image;
    image.palette = {vga(0, 0, 0),    vga(8, 0, 14),   vga(18, 2, 26),  vga(30, 6, 34),
                     vga(6, 4, 20),   vga(20, 10, 44), vga(3, 0, 6),    vga(40, 12, 4),
                     vga(56, 24, 6),  vga(63, 40, 10), vga(63, 54, 24), vga(63, 63, 46),
                     vga(48, 20, 30), vga(16, 52, 60), vga(36, 36, 44), vga(63, 63, 63)};

    const int horizon = 300;
    // Above: a dusk gradient; below: a checkerboard floor running to the horizon.
    for (int y = 0; y < horizon; ++y) {
        double t = static_cast<double>(y) / horizon;
        for (int x = 0; x < width; ++x) {
            int c;
            if (t < 0.4)
                c = blend(back_0, back_1, t / 0.4, x, y);
            else if (t < 0.8)
                c = blend(back_1, back_2, (t - 0.4) / 0.4, x, y);
            else
                c = blend(back_2, back_3, (t - 0.8) / 0.2, x, y);
            canvas.set(x, y, c);
        }
    }
    for (int y = horizon; y < height; ++y) {
        double depth = 4000.0 / (y - horizon + 8);  // distance of the row
        for (int x = 0; x < width; ++x) {
            double across = (x - width / 2.0) * depth / 400.0;
            int u = static_cast<int>(std::floor(across / 16.0)), v = static_cast<int>(std::floor(depth / 16.0));
            int c = ((u + v) & 1) != 0 ? floor_light : floor_dark;
            if (y < horizon + 14) c = blend(back_3, c, (y - horizon) / 14.0, x, y);
            canvas.set(x, y, c);
        }
    }
    // A row of stars above.
    Random stars(0x7261);
    for (int i = 0; i < 120; ++i) {
        int x = static_cast<int>(stars.next() % width), y = static_cast<int>(stars.next() % 200);
        canvas.set(x, y, stars.next() % 3 == 0 ? white : grey);
    }

    // The title, in gold bands from dark at the top to light at the bottom, with a shadow.
    const std::string_view title = "INTRO";
    const int title_scale = 16;
    int title_x = (width - text_width(title, title_scale)) / 2, title_y = 84;
    draw_text(canvas, title, title_x + 8, title_y + 8, title_scale, [](int) { return shadow; });
    draw_text(canvas, title, title_x, title_y, title_scale, [](int row) {
        static constexpr int bands[] = {gold_5, gold_4, gold_3, gold_2, gold_1, gold_0, gold_1};
        return bands[row / 16];
    });
    // A thin highlight line through each letter band edge.
    for (int x = 0; x < width; ++x)
        for (int y = title_y; y < title_y + 7 * title_scale; ++y)
            if (canvas.get(x, y) >= gold_0 && canvas.get(x, y) <= gold_5 && (y - title_y) % 16 == 0)
                canvas.set(x, y, white);

    auto centred = [&canvas](std::string_view text, int y, int scale, int colour) {
        draw_text(canvas, text, (width - text_width(text, scale)) / 2, y, scale, [colour](int) { return colour; });
    };
    centred(picture::screen_size_text() + " - SIXTEEN COLOURS", 222, 3, cyan);
    centred("KELU & RA07", 256, 2, grey);
    centred("PRESS ANY KEY", 440, 2, white);
    return image;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\nwrites FOLDER/%s and FOLDER/%s\n", intro::picture_files[0],
                     intro::picture_files[1]);
        return 2;
    }
    std::string folder = argv[1];
    struct Output {
        const char* name;
        picture::IndexedImage image;
    } outputs[] = {{intro::picture_files[0], make_kelu()}, {intro::picture_files[1], make_ra07()}};
    for (const Output& o : outputs) {
        std::vector<uint8_t> bytes = picture::encode_ilbm(o.image);
        if (bytes.size() > intro::picture_bytes) {
            std::fprintf(stderr, "make_samples: %s is %zu bytes, more than the player's %zu\n", o.name, bytes.size(),
                         std::size_t{intro::picture_bytes});
            return 1;
        }
        std::string path = folder + "/" + o.name;
        if (!write_file(path, bytes)) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    }
    return 0;
}
