// Picture output: show_picture's planes, map mask and colour map; read_picture_size;
// planar_to_chunky's planes, strides and its 64 KiB bounds.
#include <gtest/gtest.h>

#include "tests/system/ilbm/ilbm_file.h"
#include "tests/system/ilbm/picture_fixture.h"

namespace {

using namespace ilbm_test;
using picture_test::PictureMachine;

Bytes pattern(uint32_t size, uint32_t seed) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
    return b;
}

// A stored 640 x 480 four-plane picture with the given body and colour map.
Bytes stored_picture(const Bytes& body, const Bytes& colours) {
    Bytes chunks = bmhd(640, 480, 4, 0);
    append(chunks, chunk("CMAP", colours));
    append(chunks, chunk("BODY", body));
    return form(chunks);
}

struct ShowPicture : PictureMachine {};

TEST_F(ShowPicture, CopiesEveryPlaneRowWithItsOwnMapMaskAndLeavesPlane3Enabled) {
    // The file must fit load_buffer, so a stored body falls a little short of the whole buffer.
    Bytes body = pattern(intro::picture_bytes - 200, 1);
    Bytes colours(48);
    for (uint8_t i = 0; i < 48; ++i) colours[i] = static_cast<uint8_t>(i * 5);
    load(stored_picture(body, colours));
    machine.set_port_logging(true);
    intro::show_picture();
    // Index 02h then the mask before every row: 480 rows of plane 0 with mask 01h, then plane 1's
    // with 02h, plane 2's with 04h, plane 3's with 08h. A row-by-row copy (all planes of a row,
    // then the next row) gives the same count and the same screen, but not this order.
    std::vector<std::pair<uint16_t, uint8_t>> sequencer_writes;
    for (const vpc::PortAccess& a : machine.port_log()) {
        if (a.kind == vpc::PortAccess::Kind::write &&
            (a.port == pc::port::sequencer_index || a.port == pc::port::sequencer_data))
            sequencer_writes.push_back({a.port, a.value});
    }
    std::vector<std::pair<uint16_t, uint8_t>> expected;
    for (uint8_t p = 0; p < 4; ++p) {
        for (int r = 0; r < 480; ++r) {
            expected.push_back({pc::port::sequencer_index, 0x02});
            expected.push_back({pc::port::sequencer_data, static_cast<uint8_t>(1u << p)});
        }
    }
    ASSERT_EQ(sequencer_writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(sequencer_writes[i], expected[i])
            << "write " << i << ": plane " << i / 960 << ", row " << i % 960 / 2;
    EXPECT_EQ(vga.sequencer_register(0x02), 0x08);
    EXPECT_TRUE(screen_matches_picture_buffer());
    EXPECT_EQ(std::memcmp(picture_bytes(), body.data(), body.size()), 0);
    EXPECT_EQ(intro::picture_palette[47], (47 * 5) >> 2);
    // Pixel (9, 3) of plane 2: bit 6 of byte 3 * 320 + 2 * 80 + 1.
    EXPECT_EQ((vga.plane(2)[3 * 80 + 1] >> 6) & 1, (body[3 * 320 + 160 + 1] >> 6) & 1);
}

TEST_F(ShowPicture, FailedDecodeStillCopiesTheOldBufferAndKeepsThePalette) {
    Bytes old = pattern(intro::picture_bytes, 7);
    std::memcpy(picture_bytes(), old.data(), old.size());
    std::memset(intro::picture_palette, 9, sizeof intro::picture_palette);
    Bytes damaged = stored_picture(pattern(100, 3), Bytes(48, 0xFC));
    damaged[0] = 'X';  // no FORM: the colour map after it is not read either
    load(damaged);
    intro::show_picture();
    EXPECT_TRUE(screen_matches_picture_buffer());
    EXPECT_EQ(std::memcmp(picture_bytes(), old.data(), old.size()), 0);
    for (uint8_t c : intro::picture_palette) EXPECT_EQ(c, 9);
}

TEST_F(ShowPicture, ShortBodyAndShortColourMapLeaveTheRestAsThePreviousPictureHadIt) {
    Bytes old = pattern(intro::picture_bytes, 5);
    std::memcpy(picture_bytes(), old.data(), old.size());
    std::memset(intro::picture_palette, 9, sizeof intro::picture_palette);
    load(stored_picture(Bytes(1000, 0xEE), Bytes(24, 0x80)));
    intro::show_picture();
    EXPECT_EQ(picture_bytes()[999], 0xEE);
    EXPECT_EQ(picture_bytes()[1000], old[1000]);
    EXPECT_TRUE(screen_matches_picture_buffer());
    EXPECT_EQ(intro::picture_palette[23], 0x20);
    EXPECT_EQ(intro::picture_palette[24], 9);
}

struct PictureSize : PictureMachine {};

TEST_F(PictureSize, ReportsWidthAndHeightOfTheFirstBitmapHeader) {
    load(stored_picture(Bytes(10, 0), Bytes(3, 0)));
    uint16_t w = 1, h = 1;
    ASSERT_TRUE(intro::read_picture_size(intro::HugeBuffer{picture_test::load_segment, intro::picture_bytes},
                                         intro::picture_bytes, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

// The search starts at the buffer's first byte: a bare chunk, or "BMHD" anywhere before where a
// FORM's first chunk would be, is found.
TEST_F(PictureSize, ABitmapHeaderIsFoundFromTheFirstByteOn) {
    for (size_t at : {size_t{0}, size_t{3}, size_t{7}}) {
        Bytes file(at, 'x');
        Bytes header =
            chunk("BMHD", Bytes{0x01, 0x40, 0x00, 0xC8, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 1, 1, 1, 0x40, 0, 0xC8});
        file.insert(file.end(), header.begin(), header.end());
        load(file);
        uint16_t w = 0, h = 0;
        ASSERT_TRUE(
            intro::read_picture_size(intro::HugeBuffer{picture_test::load_segment, static_cast<uint32_t>(file.size())},
                                     static_cast<uint32_t>(file.size()), w, h))
            << "\"BMHD\" at offset " << at;
        EXPECT_EQ(w, 320) << at;
        EXPECT_EQ(h, 200) << at;
    }
}

TEST_F(PictureSize, WithoutABitmapHeaderFailsAndReportsZero) {
    Bytes file = form(chunk("BODY", Bytes(10, 0)));
    load(file);
    uint16_t w = 1, h = 1;
    EXPECT_FALSE(intro::read_picture_size(intro::HugeBuffer{picture_test::load_segment, intro::picture_bytes},
                                          intro::picture_bytes, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // A header whose fields would lie past the buffer's end is no header either.
    Bytes cut = {'B', 'M', 'H', 'D', 0, 0, 0, 20, 2, 0x80};
    load(cut);
    EXPECT_FALSE(intro::read_picture_size(intro::HugeBuffer{picture_test::load_segment, 10}, 10, w, h));
}

struct Chunky : PictureMachine {
    static constexpr uint16_t source_segment = 0x2000;
    static constexpr uint16_t out_segment = 0x3000;
    uint8_t* source() { return machine.memory().data() + source_segment * 16u; }
    uint8_t* out() { return machine.memory().data() + out_segment * 16u; }
    void convert(uint8_t planes, uint16_t rows) {
        intro::plane_count = planes;
        std::memset(out(), 0xCC, 0x10010);
        intro::planar_to_chunky({source_segment, 0}, {out_segment, 0}, rows);
    }
};

TEST_F(Chunky, PlanesAndStrideFollowPlaneCount) {
    Bytes src = pattern(0x10000, 11);
    std::memcpy(source(), src.data(), src.size());
    struct Case {
        uint8_t plane_count;
        uint8_t planes_read;
        uint32_t stride;
    };
    const Case cases[] = {{4, 4, 160}, {1, 1, 40}, {8, 8, 320}, {0, 8, 0}, {9, 8, 360}};
    for (const Case& c : cases) {
        convert(c.plane_count, 3);
        for (uint32_t row = 0; row < 3; ++row) {
            for (uint32_t x : {0u, 9u, 319u}) {
                uint8_t expected = 0;
                for (uint32_t k = 0; k < c.planes_read; ++k) {
                    if ((src[row * c.stride + 40 * k + x / 8] >> (7 - x % 8)) & 1)
                        expected |= static_cast<uint8_t>(1u << k);
                }
                EXPECT_EQ(out()[row * 320 + x], expected) << int(c.plane_count) << " row " << row << " x " << x;
            }
        }
        EXPECT_EQ(out()[960], 0xCC);
    }
}

TEST_F(Chunky, RowCountsAndTheSixtyFourKilobyteBound) {
    convert(4, 0);
    EXPECT_EQ(out()[0], 0xCC);
    convert(4, 200);
    EXPECT_NE(out()[63999], 0xCC);
    EXPECT_EQ(out()[64000], 0xCC);
    // 205 rows would write past 64 KiB: only the 204 whole rows that fit are converted.
    convert(4, 205);
    EXPECT_NE(out()[204 * 320 - 1], 0xCC);
    EXPECT_EQ(out()[204 * 320], 0xCC);
    EXPECT_EQ(out()[0x10000], 0xCC);
    // Nine planes: rows 360 bytes apart, 320 read from each; row 182 would read past 64 KiB.
    convert(9, 300);
    EXPECT_NE(out()[182 * 320 - 1], 0xCC);
    EXPECT_EQ(out()[182 * 320], 0xCC);
}

}  // namespace
