#include "picture/palette_file.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "picture/image_load.h"
#include "picture/text.h"

namespace picture {
namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool read_gpl(const std::string& text, const std::string& name, std::vector<Rgb>& palette,
              std::vector<std::string>& notes, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // "GIMP Palette"
    size_t number = 1, entries = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (starts_with(line, "Name:") || starts_with(line, "Columns:")) continue;
        std::istringstream fields(line);
        int r = -1, g = -1, b = -1;
        if (!(fields >> r >> g >> b) || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
            error = name + ", line " + with_commas(number) + ": a colour is three numbers from 0 to 255, then a name";
            return false;
        }
        if (++entries <= palette_colours)
            palette.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    }
    if (palette.empty()) {
        error = name + " is a GIMP palette without colours";
        return false;
    }
    if (entries > palette_colours)
        notes.push_back(name + " has " + with_commas(entries) + " colours; the first 16 are used");
    return true;
}

}  // namespace

bool read_palette(const std::vector<uint8_t>& bytes, const std::string& name, std::vector<Rgb>& palette,
                  std::vector<std::string>& notes, std::string& error, OtherFormats other) {
    palette.clear();
    const std::string text(bytes.begin(), bytes.end());
    if (starts_with(text, "GIMP Palette")) return read_gpl(text, name, palette, notes, error);
    LoadedImage image;
    std::string why;
    if (!decode_image(bytes, name, image, why, image_pixel_limit, other)) {
        // An image that does not read says why; anything else is no palette at all.
        error = sniff_format(bytes).empty()
                    ? "cannot read the palette " + name + ": it is neither a GIMP palette (.gpl) nor an image"
                    : "--palette: " + why;
        return false;
    }
    std::set<uint32_t> seen;
    const auto& rgba = image.image.rgba;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] == 0) continue;  // transparent pixels are not colours
        const uint32_t key = uint32_t{rgba[i]} << 16 | uint32_t{rgba[i + 1]} << 8 | rgba[i + 2];
        if (!seen.insert(key).second) continue;
        if (seen.size() > palette_colours) {
            error = "the palette image " + name + " has more than 16 colours";
            return false;
        }
        palette.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    if (palette.empty()) {
        error = "the palette image " + name + " has no opaque pixel";
        return false;
    }
    return true;
}

}  // namespace picture
