// The ILBM reader on the software PC: chunk search, stored and ByteRun1 bodies, the colour map,
// and the bounds of source, destination and palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/virtual_pc/machine.h"
#include "system/ilbm/ilbm.h"
#include "tests/system/ilbm/ilbm_file.h"

namespace {

using namespace ilbm_test;

constexpr uint16_t source_segment = 0x1000;
constexpr uint16_t destination_segment = 0x4000;
constexpr uint8_t untouched = 0x11;  // what the destination holds before a decode

class IlbmReader : public ::testing::Test {
protected:
    void SetUp() override {
        intro::plane_count = 0;
        intro::compressed = false;
    }

    // Given a file in the source and a destination of `room` bytes of `untouched`, when it is
    // decoded: the result, with the destination read back.
    bool decode(const Bytes& file, uint32_t room = 256, uint32_t source_size = UINT32_MAX) {
        source = place(machine, source_segment, file, source_size);
        destination = fill(machine, destination_segment, room, untouched);
        return intro::decode_ilbm(source.buffer(), destination.buffer(), body_end);
    }

    Bytes output(uint32_t count) { return read_back(machine, destination, count); }

    vpc::Machine machine;
    Region source;
    Region destination;
    uint32_t body_end = 0;
};

Bytes packed_file(const Bytes& body, uint8_t compression = 1) {
    Bytes chunks = bmhd(16, 1, 1, compression);
    append(chunks, chunk("BODY", body));
    return form(chunks);
}

Bytes with_untouched(Bytes bytes, size_t total) {
    bytes.resize(total, untouched);
    return bytes;
}

TEST_F(IlbmReader, PackedBodyDecodesAndStopsByTheBodyEndAlone) {
    const Bytes body = {0x02, 0x41, 0x42, 0x43, 0xFE, 0x44, 0x80, 0x00, 0x45};
    ASSERT_TRUE(decode(packed_file(body)));
    EXPECT_EQ(output(10), with_untouched({0x41, 0x42, 0x43, 0x44, 0x44, 0x44, 0x45}, 10));
    // BODY at 12 + 28 = 40, its data at 48.
    EXPECT_EQ(body_end, 48u + 9u);

    Bytes short_body = packed_file(body);
    short_body[44 + 3] = 7;  // the BODY length: decoding ends after the 80h
    ASSERT_TRUE(decode(short_body));
    EXPECT_EQ(output(10), with_untouched({0x41, 0x42, 0x43, 0x44, 0x44, 0x44}, 10));
    EXPECT_EQ(body_end, 48u + 7u);
}

TEST_F(IlbmReader, ControlBytesOfByteRun1) {
    struct Case {
        Bytes body;
        Bytes decoded;
    };
    Bytes literal128(128);
    for (size_t i = 0; i < literal128.size(); ++i) literal128[i] = static_cast<uint8_t>(i);
    Bytes literal_body = {0x7F};
    append(literal_body, literal128);
    const Case cases[] = {
        {{0x00, 0x61}, {0x61}},           {literal_body, literal128},   {{0xFF, 0x62}, {0x62, 0x62}},
        {{0x81, 0x63}, Bytes(128, 0x63)}, {{0x80, 0x00, 0x64}, {0x64}},  // 80h writes nothing; 00h is the next control
                                                                         // byte
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(decode(packed_file(c.body), 200));
        EXPECT_EQ(output(200), with_untouched(c.decoded, 200)) << "control byte " << int(c.body[0]);
    }
}

TEST_F(IlbmReader, OnlyCompressionZeroSelectsTheStoredBody) {
    const Bytes body = {0x01, 0x41, 0x42};
    for (uint8_t compression : {uint8_t{1}, uint8_t{2}, uint8_t{255}}) {
        ASSERT_TRUE(decode(packed_file(body, compression)));
        EXPECT_TRUE(intro::compressed);
        EXPECT_EQ(output(4), with_untouched({0x41, 0x42}, 4)) << int(compression);
    }
    ASSERT_TRUE(decode(packed_file(body, 0)));
    EXPECT_FALSE(intro::compressed);
    EXPECT_EQ(intro::plane_count, 1);
    EXPECT_EQ(output(4), with_untouched(body, 4));
}

TEST_F(IlbmReader, FormTypeIsNotExamined) {
    Bytes chunks = bmhd(8, 1, 1, 0);
    append(chunks, chunk("BODY", {0x5A}));
    ASSERT_TRUE(decode(form(chunks, "PBM ")));
    EXPECT_EQ(output(2), with_untouched({0x5A}, 2));
}

TEST_F(IlbmReader, FirstBmhdBytesWinEvenInsideAnotherChunk) {
    // "BMHD" inside an ANNO chunk: its planes and compression are the bytes 16 and 18 after it.
    Bytes anno = {'B', 'M', 'H', 'D'};
    anno.resize(20, 0);
    anno[16] = 7;
    anno[18] = 0;
    Bytes chunks = chunk("ANNO", anno);
    append(chunks, bmhd(8, 1, 4, 1));
    append(chunks, chunk("BODY", {0x02, 0x31, 0x32, 0x33}));
    ASSERT_TRUE(decode(form(chunks)));
    EXPECT_EQ(intro::plane_count, 7);
    EXPECT_FALSE(intro::compressed);
    EXPECT_EQ(output(5), with_untouched({0x02, 0x31, 0x32, 0x33}, 5));
}

TEST_F(IlbmReader, OddChunkBeforeTheBodyWithOrWithoutPad) {
    for (bool pad : {true, false}) {
        Bytes chunks = bmhd(8, 1, 1, 0);
        append(chunks, chunk("CRNG", {1, 2, 3}, pad));
        append(chunks, chunk("BODY", {0x77, 0x78}));
        ASSERT_TRUE(decode(form(chunks))) << pad;
        EXPECT_EQ(output(3), with_untouched({0x77, 0x78}, 3)) << pad;
    }
}

TEST_F(IlbmReader, SearchesStopAtTheFormEnd) {
    Bytes file = packed_file({0x00, 0x41});
    // FORM end = 8 + 4 = 12: the "BMHD" id at 12 lies at the end, not before it.
    file[7] = 4;
    EXPECT_FALSE(decode(file));
    EXPECT_EQ(intro::plane_count, 0);
    // FORM end = 40: the header is found, the "BODY" id at 40 is not.
    file[7] = 32;
    EXPECT_FALSE(decode(file));
    EXPECT_EQ(intro::plane_count, 1) << "set as soon as the header is found";
    EXPECT_EQ(output(4), Bytes(4, untouched)) << "a failed decode writes nothing";
    file[7] = 33;
    EXPECT_TRUE(decode(file));
}

TEST_F(IlbmReader, BodyIdInsideHeaderDataIsTakenAsTheBody) {
    Bytes header_data(20, 0);
    std::memcpy(header_data.data() + 12, "BODY", 4);
    header_data[19] = 2;  // the "length" of that body: the 4 bytes after it... partly the next id
    header_data[8] = 4;
    Bytes chunks = chunk("BMHD", header_data);
    append(chunks, chunk("BODY", {0x99}));
    Bytes file = form(chunks);
    ASSERT_TRUE(decode(file));
    // The found BODY is at 20 + 12 = 32; its length bytes are header_data[16..19] = 00 00 00 02.
    EXPECT_EQ(body_end, 32u + 8u + 2u);
    EXPECT_EQ(output(3), with_untouched({'B', 'O'}, 3));
}

TEST_F(IlbmReader, BodyBeforeTheHeaderIsNotFound) {
    Bytes chunks = chunk("BODY", {0x01});
    append(chunks, bmhd(8, 1, 3, 0));
    EXPECT_FALSE(decode(form(chunks)));
    EXPECT_EQ(intro::plane_count, 3);
    EXPECT_EQ(output(2), Bytes(2, untouched));
}

TEST_F(IlbmReader, NotAFormFailsAndChangesNothing) {
    Bytes file = packed_file({0x00, 0x41});
    file[0] = 'f';
    EXPECT_FALSE(decode(file));
    EXPECT_EQ(intro::plane_count, 0);
    EXPECT_FALSE(decode({'F', 'O', 'R'}));
    EXPECT_FALSE(decode({}, 16, 0));
}

TEST_F(IlbmReader, EmptyBodyWritesNothing) {
    for (uint8_t compression : {uint8_t{0}, uint8_t{1}}) {
        ASSERT_TRUE(decode(packed_file({}, compression)));
        EXPECT_EQ(body_end, 48u);
        EXPECT_EQ(output(4), Bytes(4, untouched));
    }
}

TEST_F(IlbmReader, RunReachingPastTheBodyEndIsWrittenWhole) {
    Bytes file = packed_file({0x03, 0x41, 0x42, 0x43, 0x44, 0xFD, 0x45});
    file[44 + 3] = 2;  // the body ends inside the first literal run
    ASSERT_TRUE(decode(file));
    EXPECT_EQ(output(5), with_untouched({0x41, 0x42, 0x43, 0x44}, 5));
}

// A 640 x 480 four-plane body: rows of planes 0-3, 80 bytes each.
Bytes picture_body() {
    Bytes body(153600);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    return body;
}

TEST_F(IlbmReader, FullPictureFillsTheDestinationExactly) {
    Bytes raw = picture_body();
    for (size_t i = 0; i < raw.size(); i += 1000) std::fill_n(raw.begin() + static_cast<long>(i), 300, 0x3C);
    for (uint8_t compression : {uint8_t{0}, uint8_t{1}}) {
        Bytes chunks = bmhd(640, 480, 4, compression);
        append(chunks, chunk("BODY", compression ? pack(raw) : raw));
        Bytes file = form(chunks);
        ASSERT_TRUE(decode(file, 153600, 153600 + 100)) << int(compression);
        EXPECT_EQ(output(153600), raw) << int(compression);
        EXPECT_TRUE(canaries_intact(machine, destination));
        EXPECT_EQ(intro::plane_count, 4);
    }
}

TEST_F(IlbmReader, ShortBodyLeavesTheRestOfTheDestination) {
    ASSERT_TRUE(decode(packed_file({0xF0, 0x12}), 153600));
    Bytes out = output(153600);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x12), 17);
    EXPECT_EQ(std::count(out.begin(), out.end(), untouched), 153600 - 17);
}

TEST_F(IlbmReader, DecodeWritesAtMostTheDestinationSize) {
    struct Case {
        const char* name;
        uint8_t compression;
        Bytes body;
    };
    const Case cases[] = {
        {"stored", 0, Bytes(40, 0x21)},
        {"literal run across the end", 1,
         [] {
             Bytes b{0x27};
             b.resize(41, 0x22);
             return b;
         }()},
        {"repeat run across the end", 1, {0x81, 0x23, 0x81, 0x24}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(decode(packed_file(c.body, c.compression), 30)) << c.name;
        Bytes out = output(30);
        EXPECT_EQ(out, Bytes(30, out[0])) << c.name;
        EXPECT_NE(out[0], untouched) << c.name;
        EXPECT_TRUE(canaries_intact(machine, destination)) << c.name;
    }
}

// The reader's rules for a packed body, byte by byte over host memory: runs clipped to the
// source's `source_size` bytes and to `room` bytes of output, as the reader clips them.
Bytes byterun1_by_the_rules(const Bytes& file, uint32_t source_size, uint32_t body_data, uint32_t body_end,
                            uint32_t room) {
    Bytes out(room, untouched);
    uint32_t end = std::min(body_end, source_size);
    uint32_t position = body_data;
    uint32_t o = 0;
    while (position < end && o < room) {
        uint8_t control = file[position++];
        if (control < 0x80) {
            for (uint32_t i = 0; i <= control; ++i, ++position) {
                if (position < source_size && o < room) out[o++] = file[position];
            }
        } else if (control > 0x80) {
            if (position >= source_size) break;
            uint8_t value = file[position++];
            for (uint32_t i = 0; i < 257u - control && o < room; ++i) out[o++] = value;
        }
    }
    return out;
}

TEST_F(IlbmReader, LongPackedBodiesDecodeByTheRulesAcrossEveryBufferEdge) {
    // Runs of every length at every alignment against the reader's 2 KiB input and 4 KiB output
    // blocks: a stream of literal and repeat runs, shifted by 0 to 130 leading 80h bytes; the
    // whole output, and outputs and sources cut at and around block sizes.
    Bytes runs;
    uint32_t random = 7;
    auto next = [&](uint32_t n) {
        random = random * 1103515245u + 12345u;
        return (random >> 8) % n;
    };
    // Half the lengths are the extremes, where an edge is most often met exactly.
    const uint32_t edge_lengths[] = {1, 2, 3, 126, 127, 128, 128, 128};
    auto length = [&](uint32_t shortest) {
        uint32_t n = next(2) == 0 ? edge_lengths[next(8)] : shortest + next(129 - shortest);
        return n < shortest ? shortest : n;
    };
    while (runs.size() < 12000) {
        if (next(2) == 0) {
            uint32_t count = length(1);
            runs.push_back(static_cast<uint8_t>(count - 1));
            for (uint32_t i = 0; i < count; ++i) runs.push_back(static_cast<uint8_t>(next(256)));
        } else {
            uint32_t count = length(2);
            runs.push_back(static_cast<uint8_t>(257 - count));
            runs.push_back(static_cast<uint8_t>(next(256)));
        }
    }
    for (uint32_t shift = 0; shift <= 130; ++shift) {
        Bytes body(shift, 0x80);
        append(body, runs);
        Bytes file = packed_file(body);
        const uint32_t body_data = 48;
        const uint32_t body_end = body_data + static_cast<uint32_t>(body.size());
        const uint32_t rooms[] = {0x10000, 1, 4095, 4096, 4097, 4096 + 128, 8191, 12345};
        for (uint32_t room : rooms) {
            ASSERT_TRUE(decode(file, room)) << shift << " " << room;
            ASSERT_EQ(output(room), byterun1_by_the_rules(file, body_end, body_data, body_end, room))
                << shift << " " << room;
            ASSERT_TRUE(canaries_intact(machine, destination)) << shift << " " << room;
        }
        if (shift < 3) {
            // Every room near the output block's size and at the start.
            for (uint32_t room = 1; room < 4400; room += room < 300 || room > 3900 ? 1 : 97) {
                ASSERT_TRUE(decode(file, room)) << shift << " " << room;
                ASSERT_EQ(output(room), byterun1_by_the_rules(file, body_end, body_data, body_end, room))
                    << shift << " " << room;
                ASSERT_TRUE(canaries_intact(machine, destination)) << shift << " " << room;
            }
        }
        if (shift % 13 != 0) continue;
        // The source ends inside the body, where the file says it goes on.
        const uint32_t cuts[] = {1, 2, 50, 128, 129, 2048, 2049};
        for (uint32_t cut : cuts) {
            uint32_t source_size = body_end - cut;
            ASSERT_TRUE(decode(file, 0x10000, source_size)) << shift << " cut " << cut;
            ASSERT_EQ(output(0x10000), byterun1_by_the_rules(file, source_size, body_data, body_end, 0x10000))
                << shift << " cut " << cut;
            ASSERT_TRUE(canaries_intact(machine, destination)) << shift << " cut " << cut;
        }
    }
}

TEST_F(IlbmReader, ReadsStopAtTheEndOfTheSource) {
    // The file claims far more than is there: the FORM and BODY lengths both run past the
    // source, whose end is followed by canary bytes that must not be decoded.
    struct Case {
        const char* name;
        uint8_t compression;
        Bytes body;
        Bytes decoded;
    };
    const Case cases[] = {
        {"stored", 0, {1, 2, 3}, {1, 2, 3}},
        {"literal run", 1, {0x05, 0x41, 0x42}, {0x41, 0x42}},
        {"repeat run without its byte", 1, {0x00, 0x41, 0xFE}, {0x41}},
    };
    for (const Case& c : cases) {
        Bytes file = packed_file(c.body, c.compression);
        file.resize(48 + c.body.size());  // drop the pad byte: the source ends with the body
        // FORM end 8 + FFFFFFF7h and BODY end 48 + FFFFFFCFh: both FFFFFFFFh, the last position.
        put_u32(file, 4, 0xFFFFFFF7u);
        put_u32(file, 44, 0xFFFFFFCFu);
        ASSERT_TRUE(decode(file)) << c.name;
        EXPECT_EQ(body_end, 0xFFFFFFFFu) << c.name;
        EXPECT_EQ(output(8), with_untouched(c.decoded, 8)) << c.name;
    }
}

TEST_F(IlbmReader, FormAndBodyEndsWrapAsThirtyTwoBitPositions) {
    // BMHD at 12, CMAP at 40 (3 bytes and a pad), BODY at 52 with its data at 60.
    Bytes chunks = bmhd(16, 1, 1, 1);
    append(chunks, chunk("CMAP", {0xFC, 0x04, 0x03}));
    append(chunks, chunk("BODY", {0x01, 0x41, 0x42}));
    const Bytes file = form(chunks);
    struct Case {
        const char* name;
        uint32_t form_length;
        uint32_t body_length;
        bool decoded;
        uint32_t body_end;
        Bytes output;
    };
    const Case cases[] = {
        {"FORM end FFFFFFFFh, the last position", 0xFFFFFFF7u, 3, true, 63, {0x41, 0x42}},
        {"FORM end wraps to 0", 0xFFFFFFF8u, 3, false, 0, {}},
        {"FORM end wraps to 7", 0xFFFFFFFFu, 3, false, 0, {}},
        {"BODY end FFFFFFFFh", 0xFFFFFFF7u, 0xFFFFFFFFu - 60, true, 0xFFFFFFFFu, {0x41, 0x42}},
        {"BODY end wraps to the data's start - 1", 0xFFFFFFF7u, 0xFFFFFFFFu, true, 59, {}},
        {"BODY end wraps to the BODY id", 0xFFFFFFF7u, 0xFFFFFFF8u, true, 52, {}},
    };
    for (const Case& c : cases) {
        Bytes f = file;
        put_u32(f, 4, c.form_length);
        put_u32(f, 56, c.body_length);
        intro::plane_count = 0;
        body_end = 0;
        EXPECT_EQ(decode(f, 8), c.decoded) << c.name;
        EXPECT_EQ(output(8), with_untouched(c.output, 8)) << c.name;
        EXPECT_TRUE(canaries_intact(machine, destination)) << c.name;
        if (!c.decoded) {
            EXPECT_EQ(intro::plane_count, 0) << c.name << ": no header is searched for";
            continue;
        }
        EXPECT_EQ(body_end, c.body_end) << c.name;
        // read_cmap bounded by a wrapped end still finds the colour map that lies before it.
        uint8_t palette[4] = {9, 9, 9, 9};
        EXPECT_TRUE(intro::read_cmap(source.buffer(), palette, 3, body_end)) << c.name;
        EXPECT_EQ(Bytes(palette, palette + 4), (Bytes{63, 1, 0, 9})) << c.name;
    }
}

TEST_F(IlbmReader, ChunkCutOffByTheSourceEndIsNoChunk) {
    Bytes file = packed_file({0x00, 0x41});
    // The id "BODY" fits, its length does not.
    EXPECT_FALSE(decode(file, 16, 46));
    EXPECT_EQ(intro::plane_count, 1);
    intro::plane_count = 0;
    // The header's id fits, its compression byte does not: nothing is recorded.
    EXPECT_FALSE(decode(file, 16, 12 + 8 + 10));
    EXPECT_EQ(intro::plane_count, 0);
}

TEST_F(IlbmReader, MatchChunkIdIsExactAndStaysInside) {
    Region r = place(machine, source_segment, {'x', 'B', 'O', 'D', 'Y'}, 5);
    EXPECT_TRUE(intro::match_chunk_id(r.buffer(), 1, "BODY"));
    EXPECT_FALSE(intro::match_chunk_id(r.buffer(), 1, "Body"));
    EXPECT_FALSE(intro::match_chunk_id(r.buffer(), 0, "BODY"));
    // Only "BOD" lies inside when the buffer is one byte shorter; the "Y" is past its end.
    Region shorter{source_segment, 4};
    EXPECT_FALSE(intro::match_chunk_id(shorter.buffer(), 1, "BODY"));
    EXPECT_FALSE(intro::match_chunk_id(shorter.buffer(), 0xFFFFFFFE, "BODY"));
    uint32_t found = 0;
    EXPECT_FALSE(intro::find_chunk(shorter.buffer(), 0, 0xFFFFFFFF, "BODY", found));
    EXPECT_TRUE(intro::find_chunk(r.buffer(), 0, 2, "BODY", found));
    EXPECT_EQ(found, 1u);
    EXPECT_FALSE(intro::find_chunk(r.buffer(), 0, 1, "BODY", found)) << "the end is not examined";
    EXPECT_FALSE(intro::find_chunk(r.buffer(), 2, 2, "BODY", found));
}

class ColourMap : public ::testing::Test {
protected:
    // Given a file and a palette of 48 bytes of 0x3F framed by canaries, when read_cmap runs.
    bool read(const Bytes& file, uint32_t limit = 0xFFFFFFFF, uint32_t source_size = UINT32_MAX) {
        Region r = place(machine, source_segment, file, source_size);
        std::memset(frame, 0xEE, sizeof frame);
        std::memset(frame + 8, 0x3F, 48);
        return intro::read_cmap(r.buffer(), frame + 8, 48, limit);
    }
    Bytes palette() const { return Bytes(frame + 8, frame + 56); }
    bool frame_intact() const {
        for (int i = 0; i < 8; ++i)
            if (frame[i] != 0xEE || frame[56 + i] != 0xEE) return false;
        return true;
    }

    vpc::Machine machine;
    uint8_t frame[64] = {};
};

Bytes colour_file(const Bytes& cmap_chunk) {
    Bytes chunks = bmhd(8, 1, 4, 0);
    append(chunks, cmap_chunk);
    append(chunks, chunk("BODY", {0}));
    return form(chunks);
}

TEST_F(ColourMap, ComponentsBecomeSixBitsAndOnlyCountBytesAreWritten) {
    Bytes colours = {255, 252, 4, 3, 128, 0};
    colours.resize(24, 8);  // 8 colours
    ASSERT_TRUE(read(colour_file(chunk("CMAP", colours))));
    Bytes expected = {63, 63, 1, 0, 32, 0};
    expected.resize(24, 2);
    expected.resize(48, 0x3F);
    EXPECT_EQ(palette(), expected);
}

TEST_F(ColourMap, CountIsTheLowHalfOfTheLengthCappedByThePalette) {
    Bytes colours(64, 0x40);
    // 1 in the high half, 48 in the low: 48 bytes.
    ASSERT_TRUE(read(colour_file(chunk_with_length("CMAP", 0x00010030, colours))));
    EXPECT_EQ(palette(), Bytes(48, 0x10));
    // 64 bytes for a palette of 48: the palette takes 48, nothing beyond it changes.
    ASSERT_TRUE(read(colour_file(chunk("CMAP", colours))));
    EXPECT_EQ(palette(), Bytes(48, 0x10));
    EXPECT_TRUE(frame_intact());
    // A length that runs past the source: only the bytes that are there.
    Bytes cut = colour_file(chunk_with_length("CMAP", 48, {0x80, 0x80, 0x80}));
    ASSERT_TRUE(read(cut, 0xFFFFFFFF, 12 + 28 + 8 + 3));
    Bytes expected(48, 0x3F);
    std::fill_n(expected.begin(), 3, 0x20);
    EXPECT_EQ(palette(), expected);
}

TEST_F(ColourMap, EmptyMapSucceedsAndMissingMapFails) {
    ASSERT_TRUE(read(colour_file(chunk("CMAP", {}))));
    EXPECT_EQ(palette(), Bytes(48, 0x3F));

    Bytes file = colour_file(chunk("CMAP", Bytes(3, 0)));
    EXPECT_FALSE(read(file, 40)) << "an id at the limit is not examined";
    EXPECT_TRUE(read(file, 41));
    EXPECT_FALSE(read(file, 0xFFFFFFFF, 46)) << "the length is cut off by the source end";
    EXPECT_EQ(palette(), Bytes(48, 0x3F));
}

TEST_F(ColourMap, MapAfterTheBodyIsNotReadWhenBoundedByTheBodyEnd) {
    Bytes chunks = bmhd(8, 1, 4, 0);
    append(chunks, chunk("BODY", {1, 2}));
    append(chunks, chunk("CMAP", {200, 200, 200}));
    Bytes file = form(chunks);
    Region src = place(machine, source_segment, file);
    Region dst = fill(machine, destination_segment, 16, 0);
    uint32_t body_end = 0;
    ASSERT_TRUE(intro::decode_ilbm(src.buffer(), dst.buffer(), body_end));
    uint8_t colours[48] = {};
    EXPECT_FALSE(intro::read_cmap(src.buffer(), colours, 48, body_end));
    EXPECT_TRUE(intro::read_cmap(src.buffer(), colours, 48, static_cast<uint32_t>(file.size())));
    EXPECT_EQ(colours[0], 50);
}

}  // namespace
