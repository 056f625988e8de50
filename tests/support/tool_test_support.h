// Shared by the picture tool's tests: a scratch folder, files in and out, running commands, and
// reading the PPM files netpbm writes.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "tests/support/scratch_folder.h"

namespace tool_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using ScratchFolder = test_support::ScratchFolder;

inline void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(("(" + command + ") 2>&1 </dev/null").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

inline std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A binary PPM (P6, maxval 255) as netpbm writes it; empty pixels when it is anything else.
struct Ppm {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

inline Ppm parse_ppm(const Bytes& bytes) {
    Ppm ppm;
    size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (isspace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
        std::string t;
        while (at < bytes.size() && !isspace(bytes[at])) t.push_back(static_cast<char>(bytes[at++]));
        return t;
    };
    if (token() != "P6") return ppm;
    int w = std::stoi(token()), h = std::stoi(token()), maxval = std::stoi(token());
    ++at;
    if (maxval != 255 || bytes.size() - at != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return ppm;
    ppm.width = w;
    ppm.height = h;
    ppm.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return ppm;
}

// --- the tool as a user runs it --------------------------------------------------------------

#ifdef INTRO_PICTURE
inline CommandResult picture_tool(const std::string& arguments) { return run(quote(INTRO_PICTURE) + " " + arguments); }
#endif

inline Bytes ppm_bytes(const Ppm& image) {
    std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), image.rgb.begin(), image.rgb.end());
    return out;
}

inline Ppm make_image(int width, int height, const std::function<picture::Rgb(int, int)>& colour) {
    Ppm image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            picture::Rgb c = colour(x, y);
            image.rgb.insert(image.rgb.end(), {c.r, c.g, c.b});
        }
    return image;
}

// Sixteen colours the player shows exactly (6-bit, widened).
inline picture::Rgb exact_colour(int i) {
    const uint8_t levels[4] = {0x00, 0x55, 0xAA, 0xFF};
    picture::Rgb c{levels[i & 3], levels[(i >> 2) & 3], static_cast<uint8_t>(i * 17)};
    return picture::player_colour(c);
}

// What a command writes on standard output, read as a PPM.
inline Ppm read_ppm_of(const std::string& command) {
    ScratchFolder folder;
    CommandResult r = run(command + " > " + quote(folder / "out.ppm"));
    if (r.status != 0) return {};
    return parse_ppm(read_file(folder / "out.ppm"));
}

inline Ppm netpbm_view(const fs::path& picture) { return read_ppm_of("ilbmtoppm " + quote(picture)); }
inline Ppm png_view(const fs::path& png) { return read_ppm_of("pngtopnm " + quote(png)); }

inline size_t files_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

inline picture::Rgb pixel(const Ppm& image, int x, int y) {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3;
    return {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
}

}  // namespace tool_test
