// The ILBM writer: what netpbm reads back, and the packing rules the player and netpbm need.
#include "picture/ilbm_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/tool_test_support.h"

namespace {

using picture::IndexedImage;
using picture::Rgb;
using tool_test::Bytes;

// Unpacks ByteRun1 row by row, failing on 80h and on a run that crosses a plane row.
bool unpack_rows(const uint8_t* data, size_t size, size_t row_bytes, Bytes& out, std::string& why) {
    size_t at = 0;
    while (at < size) {
        Bytes row;
        while (row.size() < row_bytes) {
            if (at >= size) {
                why = "body ends inside a row";
                return false;
            }
            uint8_t n = data[at++];
            if (n == 0x80) {
                why = "80h control byte";
                return false;
            }
            if (n < 0x80) {
                if (at + n + 1 > size) {
                    why = "literal past the end";
                    return false;
                }
                row.insert(row.end(), data + at, data + at + n + 1);
                at += n + 1u;
            } else {
                if (at >= size) {
                    why = "repeat past the end";
                    return false;
                }
                row.insert(row.end(), 257u - n, data[at++]);
            }
        }
        if (row.size() != row_bytes) {
            why = "a run crosses a plane row";
            return false;
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return true;
}

IndexedImage random_image(int width, int height, uint32_t seed, int run_chance_percent) {
    std::mt19937 random(seed);
    IndexedImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint8_t colour = 0;
    for (uint8_t& p : image.pixels) {
        if (static_cast<int>(random() % 100) >= run_chance_percent) colour = static_cast<uint8_t>(random() % 16);
        p = colour;
    }
    for (Rgb& c : image.palette)
        c = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    return image;
}

TEST(PackRow, TableOfRowsDecodesBackWithNoForbiddenByteAndNothingLongerThanNeeded) {
    struct Case {
        const char* name;
        Bytes row;
        size_t best_size;
    };
    std::vector<Case> cases = {
        {"one byte", {7}, 2},
        {"pair repeats", {5, 5}, 2},
        {"128 equal bytes in one repeat", Bytes(128, 9), 2},
        {"129 equal bytes need two runs", Bytes(129, 9), 4},
        {"128 distinct bytes in one literal", {}, 129},
        {"pair inside literals stays literal", {1, 2, 3, 3, 4, 5}, 7},
        {"triple pays off", {1, 2, 2, 2, 2, 3}, 6},
    };
    for (int i = 0; i < 128; ++i) cases[4].row.push_back(static_cast<uint8_t>(i));
    for (const Case& c : cases) {
        Bytes packed;
        picture::pack_row(c.row.data(), c.row.size(), packed);
        Bytes unpacked;
        std::string why;
        ASSERT_TRUE(unpack_rows(packed.data(), packed.size(), c.row.size(), unpacked, why)) << c.name << ": " << why;
        EXPECT_EQ(unpacked, c.row) << c.name;
        EXPECT_EQ(packed.size(), c.best_size) << c.name;
    }
}

TEST(EncodeIlbm, LayoutIsWhatThePlayerSearchesForWithColoursAsItShowsThem) {
    IndexedImage image = random_image(640, 480, 1, 90);
    image.palette[1] = {0xFF, 0x42, 0x4F};  // 'B' 'O' would spell ids; cut to 6 bits they cannot
    Bytes file = picture::encode_ilbm(image);

    ASSERT_GE(file.size(), 12u + 28 + 56 + 8);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
    uint32_t form_length = (uint32_t{file[4]} << 24) | (uint32_t{file[5]} << 16) | (uint32_t{file[6]} << 8) | file[7];
    EXPECT_EQ(form_length + 8, file.size());
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "ILBM");
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "BMHD");
    const uint8_t* bmhd = file.data() + 20;
    EXPECT_EQ(bmhd[0] * 256 + bmhd[1], 640);
    EXPECT_EQ(bmhd[2] * 256 + bmhd[3], 480);
    EXPECT_EQ(bmhd[8], 4);      // planes
    EXPECT_EQ(bmhd[9], 0);      // no mask
    EXPECT_EQ(bmhd[10], 1);     // ByteRun1
    EXPECT_EQ(bmhd[11], 0x80);  // colour map is 8-bit
    EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 44), "CMAP");
    EXPECT_EQ(file[47], 48);
    EXPECT_EQ(file[48 + 3], 0xFF);
    EXPECT_EQ(file[48 + 4], 0x41);  // 42h cut to 6 bits, widened
    EXPECT_EQ(file[48 + 5], 0x4D);
    EXPECT_EQ(std::string(file.begin() + 96, file.begin() + 100), "BODY");

    // The only ids are the real chunks: the player's byte search finds nothing else first.
    for (const char* id : {"FORM", "BMHD", "CMAP", "BODY"}) {
        std::string text(file.begin(), file.begin() + 104);
        EXPECT_EQ(text.find(id), text.rfind(id)) << id;
    }

    uint32_t body_length =
        (uint32_t{file[100]} << 24) | (uint32_t{file[101]} << 16) | (uint32_t{file[102]} << 8) | file[103];
    Bytes planes;
    std::string why;
    ASSERT_TRUE(unpack_rows(file.data() + 104, body_length, 80, planes, why)) << why;
    ASSERT_EQ(planes.size(), 153600u);
    // Pixel (x, y) in plane p: bit 7 - x % 8 of byte y * 320 + p * 80 + x / 8.
    for (int y : {0, 1, 240, 479})
        for (int x : {0, 7, 8, 333, 639}) {
            int v = 0;
            for (int p = 0; p < 4; ++p)
                v |= ((planes[static_cast<size_t>(y * 320 + p * 80 + x / 8)] >> (7 - x % 8)) & 1) << p;
            EXPECT_EQ(v, image.pixels[static_cast<size_t>(y * 640 + x)]) << x << "," << y;
        }
}

// netpbm is the independent reader: what it decodes must be our pixels in our colours.
TEST(EncodeIlbm, IlbmtoppmReadsBackEveryPixelExactly) {
    struct Case {
        int width, height, runs;
    };
    for (Case c : {Case{640, 480, 0}, Case{640, 480, 95}, Case{37, 5, 50}}) {
        IndexedImage image = random_image(c.width, c.height, 7, c.runs);
        tool_test::ScratchFolder folder;
        tool_test::write_file(folder / "p.iff", picture::encode_ilbm(image));
        auto result = tool_test::run("ilbmtoppm " + tool_test::quote(folder / "p.iff") + " > " +
                                     tool_test::quote(folder / "p.ppm"));
        ASSERT_EQ(result.status, 0) << result.output;
        tool_test::Ppm ppm = tool_test::parse_ppm(tool_test::read_file(folder / "p.ppm"));
        ASSERT_EQ(ppm.width, c.width);
        ASSERT_EQ(ppm.height, c.height);
        size_t mismatches = 0;
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            Rgb want = picture::player_colour(image.palette[image.pixels[i]]);
            if (ppm.rgb[i * 3] != want.r || ppm.rgb[i * 3 + 1] != want.g || ppm.rgb[i * 3 + 2] != want.b) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << c.width << "x" << c.height;
    }
}

}  // namespace
