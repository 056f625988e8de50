// Golden frames: a picture that netpbm's ppmtoilbm writes, shown with show_picture in mode 12h,
// renders pixel for pixel what ilbmtoppm decodes from the same file, colours compared at 6 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/virtual_pc/renderer.h"
#include "system/display/display.h"
#include "tests/support/scratch_folder.h"
#include "tests/system/ilbm/picture_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int width = 640;
constexpr int height = 480;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PPM's samples scaled to 8 bits; empty when the file is not one.
Bytes read_ppm(const fs::path& path, int& w, int& h) {
    Bytes bytes = read_file(path);
    std::istringstream header(std::string(bytes.begin(), bytes.end()));
    std::string magic;
    int maxval = 0;
    header >> magic >> w >> h >> maxval;
    if (magic != "P6" || maxval <= 0 || maxval > 255) return {};
    size_t start = static_cast<size_t>(header.tellg()) + 1;
    size_t size = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    if (bytes.size() < start + size) return {};
    Bytes rgb(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + size));
    for (uint8_t& s : rgb) s = static_cast<uint8_t>(s * 255 / maxval);
    return rgb;
}

// Sixteen colours with uneven low bits, drawn as bands, blocks and single-pixel detail so that
// every plane, byte edge and run length gets exercised.
void write_test_image(const fs::path& path, unsigned seed) {
    uint8_t palette[16][3];
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned c = 0; c < 3; ++c)
            palette[i][c] = static_cast<uint8_t>((i * 53 + c * 97 + seed * 31 + i * c * 7) & 0xFF);
    }
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned v;
            if (y < 160) {
                v = static_cast<unsigned>(x / 40 + seed) % 16;  // long runs
            } else if (y < 320) {
                v = static_cast<unsigned>((x / 7) ^ (y / 5)) % 16;  // blocks off byte edges
            } else {
                v = (static_cast<unsigned>(x) * 2654435761u + static_cast<unsigned>(y) * 40503u + seed) >> 28;  // noise
            }
            out.write(reinterpret_cast<const char*>(palette[v]), 3);
        }
    }
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct GoldenFrame : picture_test::PictureMachine, ::testing::WithParamInterface<unsigned> {};

TEST_P(GoldenFrame, ShownPictureRendersWhatIlbmtoppmDecodes) {
    if (!run("command -v ppmtoilbm >/dev/null && command -v ilbmtoppm >/dev/null")) GTEST_SKIP() << "netpbm missing";
    test_support::ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    fs::path ppm = dir / "in.ppm", ilbm = dir / "picture.iff", decoded = dir / "decoded.ppm";
    write_test_image(ppm, GetParam());
    // A stored 640 x 480 body alone fills load_buffer, so the pictures shown are packed.
    ASSERT_TRUE(
        run("ppmtoilbm -maxplanes 4 -fixplanes 4 -compress " + ppm.string() + " > " + ilbm.string() + " 2>/dev/null"));
    ASSERT_TRUE(run("ilbmtoppm " + ilbm.string() + " > " + decoded.string() + " 2>/dev/null"));
    Bytes file = read_file(ilbm);
    ASSERT_LE(file.size(), intro::picture_bytes);
    int w = 0, h = 0;
    Bytes expected = read_ppm(decoded, w, h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);

    load(file);
    intro::show_picture();
    intro::set_dac(0, 16, intro::picture_palette);
    vpc::Frame frame;
    vpc::render(vga, frame);
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, height);
    int wrong = 0;
    for (size_t i = 0; i < frame.pixels.size() && wrong < 5; ++i) {
        uint32_t p = frame.pixels[i];
        uint8_t got[3] = {static_cast<uint8_t>(p >> 18), static_cast<uint8_t>((p >> 10) & 0x3F),
                          static_cast<uint8_t>((p >> 2) & 0x3F)};
        for (int c = 0; c < 3; ++c) {
            if (got[c] != expected[i * 3 + static_cast<size_t>(c)] >> 2) {
                ADD_FAILURE() << "pixel " << i % width << "," << i / width << " component " << c;
                ++wrong;
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GoldenFrame, ::testing::Values(1u, 2u, 3u));

}  // namespace
