// Conformance with netpbm: pictures that ppmtoilbm writes decode, planes and colour map, to the
// pixels that ilbmtoppm reads from the same file (its 8-bit colours shifted to 6 bits).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/virtual_pc/machine.h"
#include "system/ilbm/ilbm.h"
#include "tests/support/scratch_folder.h"
#include "tests/system/ilbm/ilbm_file.h"

namespace {

namespace fs = std::filesystem;
using namespace ilbm_test;

// Real-mode segments count 16-byte units, so 0x1000 and 0x4000 lie 0x30000 bytes apart. The source
// file has to fit in that gap.
constexpr uint16_t source_segment = 0x1000;
constexpr uint16_t destination_segment = 0x4000;
// 640 x 480 pixels at four planes: 80 bytes per plane row x 4 x 480 = 153600.
constexpr uint32_t picture_buffer_bytes = 153600;
constexpr uint8_t untouched = 0x5C;

// `rgb` holds width x height x 3 bytes, rows from the top, so pixel (x, y) starts at (y * width +
// x) * 3.
struct Image {
    int width = 0;
    int height = 0;
    Bytes rgb;  // 8-bit samples
};

// A file that cannot be opened yields empty bytes; read_ppm then finds no "P6" and returns false.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the picture is complete on disk before ppmtoilbm is started on
// it.
void write_ppm(const fs::path& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
}

// A binary PPM as ilbmtoppm writes it, samples scaled to 8 bits.
bool read_ppm(const fs::path& path, Image& image) {
    Bytes bytes = read_file(path);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream header(text);
    std::string magic;
    // Stays 0 if an earlier header field fails to parse, which the check below then rejects.
    int maxval = 0;
    header >> magic >> image.width >> image.height >> maxval;
    if (magic != "P6" || maxval <= 0 || maxval > 255) return false;
    // Extraction stops right behind maxval; the + 1 skips the single whitespace byte that
    // separates it from the samples.
    size_t start = static_cast<size_t>(header.tellg()) + 1;
    size_t size = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
    if (bytes.size() < start + size) return false;
    image.rgb.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + size));
    // With maxval 15, a sample of 15 becomes 255 and 7 becomes 119.
    for (uint8_t& s : image.rgb) s = static_cast<uint8_t>(s * 255 / maxval);
    return true;
}

// True only for exit status 0. The redirection is appended to the end, so in a list joined by &&
// it covers the last command alone.
bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

enum class Content { noise, bands, flat };

// An image of `colours` distinct colours (at most 16, or ppmtoilbm writes 24 planes).
Image make_image(int width, int height, int colours, Content content) {
    Image image{width, height, Bytes(static_cast<size_t>(width * height * 3))};
    // The fixed seed gives the same noise in every run.
    uint32_t random = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            random = random * 1103515245u + 12345u;
            // Noise takes bits from 16 upwards because the low bits of this kind of generator
            // repeat after short periods. Bands change every 37 columns and 29 rows, out of step
            // with byte and word boundaries.
            int index = content == Content::noise   ? static_cast<int>((random >> 16) % static_cast<uint32_t>(colours))
                        : content == Content::bands ? (x / 37 + y / 29) % colours
                                                    : colours - 1;
            uint8_t* p = &image.rgb[static_cast<size_t>((y * width + x) * 3)];
            // Red alone tells the indices 0 to 15 apart, even after the shift to 6 bits: 0, 4, 8,
            // 12, 17 and so on up to 63. A wrong index therefore shows as a wrong colour.
            p[0] = static_cast<uint8_t>(index * 17);
            p[1] = static_cast<uint8_t>(255 - index * 16);
            p[2] = static_cast<uint8_t>((index * 73 + 5) & 0xFF);
        }
    }
    return image;
}

struct Case {
    const char* name;
    int width;
    int height;
    int colours;
    Content content;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " (" << c.width << " x " << c.height << ", " << c.colours << " colours)";
}

class NetpbmConformance : public ::testing::TestWithParam<Case> {
protected:
    test_support::ScratchFolder scratch;
    // Members are initialised in declaration order, so `scratch` must stay declared before
    // `folder`.
    fs::path folder = scratch.path();
};

TEST_P(NetpbmConformance, DecodesToWhatIlbmtoppmReads) {
    const Case& c = GetParam();
    ASSERT_TRUE(run("command -v ppmtoilbm >/dev/null && command -v ilbmtoppm >/dev/null"))
        << "netpbm is missing: run scripts/install-deps.sh";
    write_ppm(folder / "in.ppm", make_image(c.width, c.height, c.colours, c.content));

    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "-compress" : "-nocompress");
        fs::path ilbm = folder / (pack ? "packed.ilbm" : "stored.ilbm");
        fs::path back = folder / (pack ? "packed.ppm" : "stored.ppm");
        // Four planes are forced even for one-colour pictures, because the layout and index
        // arithmetic below assume exactly four.
        ASSERT_TRUE(run("ppmtoilbm -maxplanes 4 -fixplanes 4 " + std::string(pack ? "-compress " : "-nocompress ") +
                        "'" + (folder / "in.ppm").string() + "' > '" + ilbm.string() + "'"));
        ASSERT_TRUE(run("ilbmtoppm '" + ilbm.string() + "' > '" + back.string() + "'"));
        Image expected;
        ASSERT_TRUE(read_ppm(back, expected));
        // The comparison indexes `expected.rgb` by the case's own size, so the sizes must agree
        // first.
        ASSERT_EQ(expected.width, c.width);
        ASSERT_EQ(expected.height, c.height);

        vpc::Machine machine;
        Bytes file = read_file(ilbm);
        ASSERT_LE(file.size(), 0x30000u);
        Region source = place(machine, source_segment, file);
        Region destination = fill(machine, destination_segment, picture_buffer_bytes, untouched);
        uint32_t body_end = 0;
        ASSERT_TRUE(intro::decode_ilbm(source.buffer(), destination.buffer(), body_end));
        EXPECT_EQ(intro::plane_count, 4) << "ppmtoilbm wrote another depth: more than 16 colours?";
        EXPECT_EQ(intro::compressed, pack);
        uint8_t palette[48];
        // Expected components are at most 63, so an entry that read_cmap leaves at 0xFF cannot
        // match one.
        std::fill(std::begin(palette), std::end(palette), 0xFF);
        // `body_end` comes from decode_ilbm, which must run first; it bounds the search for the
        // colour map.
        ASSERT_TRUE(intro::read_cmap(source.buffer(), palette, sizeof palette, body_end));

        // Each plane row is padded to a 16-bit word: 17 pixels take 4 bytes, 333 take 42. The 17 x
        // 5 picture thus has a body of 4 x 4 x 5 = 80 bytes.
        const size_t row_bytes = static_cast<size_t>((c.width + 15) / 16 * 2);
        const size_t body_bytes = row_bytes * 4 * static_cast<size_t>(c.height);
        ASSERT_LE(body_bytes, picture_buffer_bytes);
        Bytes planes = read_back(machine, destination, picture_buffer_bytes);
        // Only the tail is counted, since picture data may itself contain 0x5C. For 640 x 480 the
        // tail is empty and the canaries alone show an overrun.
        EXPECT_EQ(std::count(planes.begin() + static_cast<long>(body_bytes), planes.end(), untouched),
                  static_cast<long>(picture_buffer_bytes - body_bytes))
            << "the body decodes to exactly its rows";
        EXPECT_TRUE(canaries_intact(machine, destination));

        // Limits the output for a badly decoded picture. The component loop still finishes its
        // pixel, so up to seven failures can be reported.
        int mismatches = 0;
        for (int y = 0; y < c.height && mismatches < 5; ++y) {
            for (int x = 0; x < c.width && mismatches < 5; ++x) {
                int index = 0;
                for (int p = 0; p < 4; ++p) {
                    // Rows are interleaved by plane, and the leftmost pixel is the top bit. With
                    // 4-byte rows, x = 10, y = 2, plane 1 is bit 5 of byte (2 * 4 + 1) * 4 + 1 =
                    // 37. Bits set in planes 0 and 3 give index 9.
                    uint8_t byte = planes[(static_cast<size_t>(y) * 4 + static_cast<size_t>(p)) * row_bytes +
                                          static_cast<size_t>(x / 8)];
                    index |= ((byte >> (7 - x % 8)) & 1) << p;
                }
                for (int k = 0; k < 3; ++k) {
                    // read_cmap already delivers 6-bit components, so only ilbmtoppm's sample is
                    // shifted: 255 becomes 63.
                    int want = expected.rgb[static_cast<size_t>((y * c.width + x) * 3 + k)] >> 2;
                    int got = palette[index * 3 + k];
                    if (want != got) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " component " << k << ": " << got << " (colour "
                                      << index << "), ilbmtoppm " << want;
                        ++mismatches;
                    }
                }
            }
        }
    }
}

// The full-size cases fill the buffer exactly; the narrow ones end in padding bits. Case names
// become test names, so they may hold only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Pictures, NetpbmConformance,
                         ::testing::Values(Case{"full_noise", 640, 480, 16, Content::noise},
                                           Case{"full_bands", 640, 480, 16, Content::bands},
                                           Case{"full_flat", 640, 480, 1, Content::flat},
                                           Case{"odd_width", 17, 5, 16, Content::noise},
                                           Case{"three_colours", 333, 7, 3, Content::bands},
                                           Case{"one_pixel", 1, 1, 1, Content::flat}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
