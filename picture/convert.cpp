#include "picture/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "picture/text.h"

namespace picture {
namespace {

// Smoothing radii tried, in pixels, once even no dithering is too large.
constexpr float smoothing_steps[] = {0.4f, 0.5f,  0.6f, 0.7f, 0.85f, 1.0f, 1.25f,
                                     1.5f, 1.75f, 2.0f, 2.5f, 3.0f,  4.0f, 6.0f};

uint32_t key(Rgb c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

struct SourceColours {
    std::set<uint32_t> opaque;  // up to 17
    bool transparent = false;   // some pixel lets the border colour through
    bool blended = false;       // some pixel is neither opaque nor fully transparent
    bool pixel_art() const { return opaque.size() <= palette_colours && !blended; }
};

SourceColours colours_of(const RgbaImage& image) {
    SourceColours s;
    const auto& p = image.rgba;
    for (size_t i = 0; i < p.size(); i += 4) {
        if (p[i + 3] == 255) {
            if (s.opaque.size() <= palette_colours) s.opaque.insert(key({p[i], p[i + 1], p[i + 2]}));
        } else {
            s.transparent = true;
            s.blended = s.blended || p[i + 3] != 0;
        }
    }
    return s;
}

// The opaque colour most common on the image's outermost rows and columns (colours the player
// shows alike count as one); when every edge pixel is transparent, the most common opaque colour
// of all, and black when there is none.
Rgb edge_colour(const RgbaImage& image) {
    std::unordered_map<uint32_t, std::pair<size_t, Rgb>> count;
    auto look = [&](int x, int y) {
        const uint8_t* p =
            &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
        if (p[3] != 255) return;
        const Rgb c{p[0], p[1], p[2]};
        auto [it, added] = count.try_emplace(key(player_colour(c)), 0, c);
        ++it->second.first;
    };
    for (int x = 0; x < image.width; ++x) {
        look(x, 0);
        if (image.height > 1) look(x, image.height - 1);
    }
    for (int y = 1; y + 1 < image.height; ++y) {
        look(0, y);
        if (image.width > 1) look(image.width - 1, y);
    }
    if (count.empty())
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) look(x, y);
    Rgb best{};
    size_t most = 0;
    for (const auto& [k, entry] : count)
        if (entry.first > most || (entry.first == most && key(entry.second) < key(best))) {
            most = entry.first;
            best = entry.second;
        }
    return best;
}

int distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// Dithering levels below `start`, in steps of 0.1 down to none.
std::vector<float> lower_levels(float start) {
    std::vector<float> levels;
    for (int tenth = static_cast<int>(std::ceil(start * 10 - 1e-3f)) - 1; tenth >= 0; --tenth)
        levels.push_back(static_cast<float>(tenth) / 10);
    return levels;
}

// `fits`: the most dithering below the one asked for that was tried and fits, when --strict
// asked; a suggestion is only ever a setting seen to pass.
std::string too_large(size_t size, const ConvertOptions& options, std::optional<float> fits) {
    std::string error = "the picture would be " + with_commas(size) + " bytes, " +
                        with_commas(size - intro::picture_bytes) + " more than the " +
                        with_commas(intro::picture_bytes) + " bytes the player loads; nothing was written. ";
    if (options.strict) {
        if (fits)
            error += "--dither " + level_text(*fits) +
                     " fits (the most dithering that does), or leave out --strict to have the dithering lowered "
                     "until it fits.";
        else
            error += "Leave out --strict to have the picture smoothed until it fits.";
    } else {
        error += "It has too much fine detail to fit even smoothed: blur the image first.";
    }
    return error;
}

// One attempt: map, pack and measure.
bool attempt(Quantizer& quantizer, float dither, std::vector<uint8_t>& file, std::string& error) {
    IndexedImage indexed;
    if (!quantizer.map(dither, indexed, error)) return false;
    file = encode_ilbm(indexed);
    return true;
}

}  // namespace

std::string colour_text(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

bool parse_colour(const std::string& text, Rgb& colour) {
    static const std::map<std::string, Rgb> names = {
        {"black", {0, 0, 0}},      {"white", {255, 255, 255}}, {"red", {255, 0, 0}},    {"green", {0, 255, 0}},
        {"blue", {0, 0, 255}},     {"yellow", {255, 255, 0}},  {"cyan", {0, 255, 255}}, {"magenta", {255, 0, 255}},
        {"grey", {128, 128, 128}}, {"gray", {128, 128, 128}},
    };
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (auto it = names.find(lower); it != names.end()) {
        colour = it->second;
        return true;
    }
    std::string hex = !lower.empty() && lower[0] == '#' ? lower.substr(1) : lower;
    if ((hex.size() != 6 && hex.size() != 3) || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    const unsigned long v = std::stoul(hex, nullptr, 16);
    colour = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return true;
}

std::string level_text(float level) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", std::round(level * 100) / 100);
    return text;
}

bool convert_image(const RgbaImage& image, const ConvertOptions& options, std::vector<uint8_t>& file,
                   ConvertReport& report, std::string& error) {
    report = ConvertReport{};
    file.clear();
    const SourceColours colours = colours_of(image);
    report.pixel_art = colours.pixel_art();
    const std::vector<Rgb>& palette = options.quantize.palette;

    // The border, and what transparent parts lie on.
    const FittedImage placed = place_on_screen(image.width, image.height, options.fit);
    const bool backdrop = placed.has_border() || colours.transparent;
    Rgb border{};
    if (options.border == BorderChoice::given) {
        border = options.border_colour;
    } else if (options.border == BorderChoice::automatic) {
        border = edge_colour(image);
    } else if (backdrop && palette.empty() && report.pixel_art && colours.opaque.size() == palette_colours &&
               !colours.opaque.count(0)) {
        border = edge_colour(image);
        report.notes.push_back("the border is " + colour_text(border) +
                               ", the most common colour at the image's edges: black would make 17 colours");
    }
    if (!palette.empty()) {
        Rgb nearest = palette.front();
        for (Rgb c : palette)
            if (distance(c, border) < distance(nearest, border)) nearest = c;
        if (backdrop && player_colour(nearest) != player_colour(border))
            report.notes.push_back("the border is " + colour_text(nearest) + ", the palette's colour nearest to " +
                                   colour_text(border));
        border = nearest;
    }
    report.border = border;
    if (colours.transparent)
        report.notes.push_back("the image has transparent parts; they are laid over the border colour " +
                               colour_text(border));

    FitOptions fit;
    fit.mode = options.fit;
    fit.filter = options.filter.value_or(report.pixel_art ? ScaleFilter::nearest : ScaleFilter::smooth);
    fit.border = {border.r, border.g, border.b};
    const FittedImage fitted = fit_to_screen(image, fit);

    QuantizeOptions quantize = options.quantize;
    if (report.pixel_art && !palette.empty() && !options.dither_given) quantize.dither = 0;
    Quantizer quantizer;
    if (!quantizer.prepare(fitted, quantize, error)) return false;
    report.exact = quantizer.exact();
    if (report.pixel_art && !report.exact && palette.empty() && fit.filter == ScaleFilter::nearest &&
        options.border == BorderChoice::given)
        report.notes.push_back("the border colour " + colour_text(border) +
                               " makes 17 colours: the picture's colours are chosen again");
    report.dither = report.exact ? 0 : quantize.dither;
    if (!attempt(quantizer, quantize.dither, file, error)) return false;
    if (file.size() <= intro::picture_bytes) return true;
    if (options.strict) {
        // What would fit is tried before it is suggested: less dithering, as the lowering would.
        std::optional<float> fits;
        if (!report.exact)
            for (float level : lower_levels(quantize.dither)) {
                std::vector<uint8_t> trial;
                if (!attempt(quantizer, level, trial, error)) return false;
                if (trial.size() <= intro::picture_bytes) {
                    fits = level;
                    break;
                }
            }
        error = too_large(file.size(), options, fits);
        file.clear();
        return false;
    }

    if (!report.exact)
        for (float level : lower_levels(quantize.dither)) {
            if (!attempt(quantizer, level, file, error)) return false;
            if (file.size() <= intro::picture_bytes) {
                report.dither = level;
                report.notes.push_back("dithering lowered to " + level_text(level) + " to fit " +
                                       with_commas(intro::picture_bytes) + " bytes");
                return true;
            }
        }

    // Too much fine detail even undithered: smooth it a little at a time, choosing the colours
    // again each time (a fixed palette stays).
    size_t last = file.size();
    for (float radius : smoothing_steps) {
        FittedImage smoothed = fitted;
        smooth(smoothed, radius);
        Quantizer again;
        QuantizeOptions undithered = quantize;
        undithered.dither = 0;
        if (!again.prepare(smoothed, undithered, error) || !attempt(again, 0, file, error)) return false;
        last = file.size();
        if (file.size() <= intro::picture_bytes) {
            report.dither = 0;
            report.smoothing = radius;
            report.exact = false;
            const std::string smoothed_text = "the picture smoothed (radius " + level_text(radius) + " pixels)";
            const std::string limit = with_commas(intro::picture_bytes) + " bytes";
            if (quantizer.exact())
                report.notes.push_back("its own colours do not fit " + limit + ": " + smoothed_text +
                                       " and its colours chosen again to fit");
            else if (quantize.dither > 0)
                report.notes.push_back("dithering lowered to 0 and " + smoothed_text + " to fit " + limit);
            else
                report.notes.push_back(smoothed_text + " to fit " + limit);
            return true;
        }
    }
    error = too_large(last, options, std::nullopt);
    file.clear();
    return false;
}

}  // namespace picture
