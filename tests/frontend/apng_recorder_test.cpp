// The animated PNG writer, read back chunk by chunk (every CRC checked, every frame inflated and
// drawn over the one before as a browser does): it shows every picture the machine showed for as
// long as the machine showed it, in whole milliseconds; a frame stores only the rectangle that
// changed; a held picture is no frame.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "frontend/recording/apng/apng_recorder.h"
#include "frontend/recording/formats.h"
#include "tests/frontend/test_pictures.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using frontend_test::bands;
using frontend_test::H;
using frontend_test::W;

uint32_t be32(const std::string& b, size_t at) {
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
    return u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3);
}

struct Frame {
    uint32_t width = 0, height = 0, x = 0, y = 0, delay_ms = 0;
    int dispose = -1, blend = -1;
    std::string data;  // zlib
};

struct Apng {
    bool valid = false;  // signature, IHDR first, IEND last, every CRC right, sequence numbers in order
    uint32_t width = 0, height = 0, frame_count = 0, plays = 0;
    std::vector<Frame> frames;
    std::vector<std::pair<std::string, std::string>> texts;  // chunk type, body

    explicit Apng(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string b((std::istreambuf_iterator<char>(in)), {});
        if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return;
        uint32_t sequence = 0;
        bool ended = false;
        for (size_t at = 8; at + 12 <= b.size() && !ended;) {
            uint32_t length = be32(b, at);
            if (at + 12 + length > b.size()) return;
            std::string type = b.substr(at + 4, 4), body = b.substr(at + 8, length);
            auto crc = libdeflate_crc32(0, b.data() + at + 4, 4 + length);
            if (crc != be32(b, at + 8 + length)) return;
            if (at == 8 && type != "IHDR") return;
            if (type == "IHDR") width = be32(body, 0), height = be32(body, 4);
            if (type == "acTL") frame_count = be32(body, 0), plays = be32(body, 4);
            if (type == "tEXt" || type == "iTXt") texts.emplace_back(type, body);
            if (type == "fcTL" || type == "fdAT") {
                if (be32(body, 0) != sequence++) return;
            }
            if (type == "fcTL") {
                Frame f;
                f.width = be32(body, 4), f.height = be32(body, 8), f.x = be32(body, 12), f.y = be32(body, 16);
                auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(body[i])); };
                uint32_t num = u(20) << 8 | u(21), den = u(22) << 8 | u(23);
                if (den != 1000) return;  // whole milliseconds
                f.delay_ms = num;
                f.dispose = static_cast<int>(u(24)), f.blend = static_cast<int>(u(25));
                frames.push_back(f);
            }
            if (type == "IDAT" && !frames.empty()) frames.back().data += body;
            if (type == "fdAT" && !frames.empty()) frames.back().data += body.substr(4);
            ended = type == "IEND";
            at += 12 + length;
            if (ended && at != b.size()) return;
        }
        valid = ended && frame_count == frames.size();
    }

    // The canvas after frames 0..last, each rectangle replacing what was there.
    std::vector<uint32_t> composite(size_t last) const {
        std::vector<uint32_t> canvas(static_cast<size_t>(width) * height, 0);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        for (size_t i = 0; i <= last; ++i) {
            const Frame& f = frames[i];
            size_t row = static_cast<size_t>(f.width) * 3 + 1;
            std::string raw(row * f.height, '\0');
            size_t got = 0;
            if (libdeflate_zlib_decompress(d, f.data.data(), f.data.size(), raw.data(), raw.size(), &got) !=
                    LIBDEFLATE_SUCCESS ||
                got != raw.size())
                ADD_FAILURE() << "frame " << i << " does not inflate to its rectangle";
            for (uint32_t y = 0; y < f.height; ++y) {
                EXPECT_EQ(raw[y * row], 0) << "frame " << i << " row " << y << ": the writer uses no filter";
                for (uint32_t x = 0; x < f.width; ++x) {
                    auto c = [&](int k) {
                        return static_cast<uint32_t>(static_cast<unsigned char>(raw[y * row + 1 + x * 3 + k]));
                    };
                    canvas[static_cast<size_t>(f.y + y) * width + f.x + x] = c(0) << 16 | c(1) << 8 | c(2);
                }
            }
        }
        libdeflate_free_decompressor(d);
        return canvas;
    }
};

std::vector<uint32_t> pixels(const vpc::IndexedFrame& f, int scale = 1) {
    std::vector<uint32_t> out(static_cast<size_t>(W) * scale * H * scale);
    for (int y = 0; y < H * scale; ++y)
        for (int x = 0; x < W * scale; ++x)
            out[static_cast<size_t>(y) * W * scale + x] = f.rgb(x / scale, y / scale) & 0xFFFFFF;
    return out;
}

uint64_t hash_of(const vpc::IndexedFrame& f) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t i : f.indices) h = (h ^ i) * 1099511628211ull;
    for (uint32_t c : f.colours) h = (h ^ c) * 1099511628211ull;
    return h;
}

class ApngRecorderTest : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path dir = scratch.path();

    std::unique_ptr<frontend::Recorder> open(const fs::path& file, int scale = 1, std::string title = "",
                                             std::string comment = "", int loops = 0) {
        frontend::RecordSettings s;
        s.file = file;
        s.loops = loops;
        frontend::format_from_extension(".apng", s.format);
        s.scale = scale;
        s.title = std::move(title);
        s.comment = std::move(comment);
        std::string error;
        auto r = frontend::open_apng_recorder(s, error);
        EXPECT_NE(r, nullptr) << error;
        return r;
    }
    static void add(frontend::Recorder& r, uint64_t number, const vpc::IndexedFrame& f) {
        frontend::DisplayedFrame d;
        d.number = number;
        d.time = static_cast<vpc::Nanoseconds>(number * 16683333);
        d.picture = &f;
        d.hash = hash_of(f);
        std::string error;
        ASSERT_TRUE(r.add(d, error)) << error;
    }
};

double machine_ms(uint64_t frames) { return static_cast<double>(frames) * 1001.0 / 60.0; }

// A fade of 40 steps, one a frame, then a hold, a change in one corner, a hold, and the end, at
// scales 1 and 2: every picture comes back exactly at its time, holds are no frames, and a
// change in a corner stores that rectangle only.
TEST_F(ApngRecorderTest, EveryPictureComesBackExactlyAtItsTimeHoldsLengthenTheFrameAndACornerIsItsRectangle) {
    for (int scale : {1, 2}) {
        fs::path file = dir / ("run" + std::to_string(scale) + ".apng");
        auto r = open(file, scale);
        ASSERT_NE(r, nullptr);
        std::vector<vpc::IndexedFrame> pictures;
        std::vector<uint64_t> starts;  // machine frames since the first, of each change
        uint64_t n = 5;
        for (int level = 23; level <= 63; ++level, ++n) {
            pictures.push_back(bands(level));
            starts.push_back(n - 5);
            add(*r, n, pictures.back());
        }
        for (int i = 0; i < 100; ++i, ++n) add(*r, n, pictures.back());  // a hold: the same picture
        vpc::IndexedFrame corner = pictures.back();
        for (int y = 400; y < 420; ++y)
            for (int x = 600; x < 610; ++x) corner.indices[static_cast<size_t>(y) * W + x] = 3;
        pictures.push_back(corner);
        starts.push_back(n - 5);
        add(*r, n++, corner);
        for (int i = 0; i < 30; ++i, ++n) add(*r, n, corner);
        std::string error;
        ASSERT_TRUE(r->finish(n, error)) << error;
        EXPECT_EQ(r->frames_recorded(), n - 5);
        starts.push_back(n - 5);

        Apng a(file);
        ASSERT_TRUE(a.valid);
        EXPECT_EQ(a.width, static_cast<uint32_t>(W * scale));
        ASSERT_EQ(a.frames.size(), pictures.size());
        double total = 0;
        for (size_t i = 0; i < a.frames.size(); ++i) {
            EXPECT_EQ(a.frames[i].dispose, 0);
            EXPECT_EQ(a.frames[i].blend, 0);
            total += a.frames[i].delay_ms;
            EXPECT_NEAR(total, machine_ms(starts[i + 1]), 0.5) << "frame " << i;
            EXPECT_EQ(a.composite(i), pixels(pictures[i], scale)) << "frame " << i << " at scale " << scale;
        }
        const Frame& last = a.frames.back();
        EXPECT_EQ(last.x, 600u * scale);
        EXPECT_EQ(last.y, 400u * scale);
        EXPECT_EQ(last.width, 10u * scale);
        EXPECT_EQ(last.height, 20u * scale);
    }
}

// A delay holds 65,535 ms at most: a longer hold goes on in one-pixel frames that change nothing.
// A recording without frames is one black frame; the title and comment are text chunks (iTXt
// where they are not ASCII).
TEST_F(ApngRecorderTest, ALongHoldNoFramesAndTheTitleAndCommentMakeAValidAnimation) {
    fs::path file = dir / "long.apng";
    auto r = open(file, 1, "Intro", "K\xc3\xa4lu");
    ASSERT_NE(r, nullptr);
    vpc::IndexedFrame a = bands(63), b = bands(40);
    add(*r, 1, a);
    add(*r, 2, b);
    const uint64_t hold = 10000;  // 166.8 s
    std::string error;
    ASSERT_TRUE(r->finish(2 + hold, error)) << error;
    Apng long_hold(file);
    ASSERT_TRUE(long_hold.valid);
    ASSERT_EQ(long_hold.frames.size(), 4u);  // a, b, and b's hold in two more frames
    uint64_t total = 0;
    for (const Frame& f : long_hold.frames) total += f.delay_ms;
    EXPECT_NEAR(static_cast<double>(total), machine_ms(hold + 1), 0.5);
    EXPECT_EQ(long_hold.frames[1].delay_ms, 65535u);
    EXPECT_EQ(long_hold.frames[3].width, 1u);
    EXPECT_EQ(long_hold.composite(3), pixels(b));
    ASSERT_EQ(long_hold.texts.size(), 2u);
    EXPECT_EQ(long_hold.texts[0], (std::pair<std::string, std::string>{"tEXt", std::string("Title\0Intro", 11)}));
    EXPECT_EQ(long_hold.texts[1],
              (std::pair<std::string, std::string>{"iTXt", std::string("Comment\0\0\0\0\0K\xc3\xa4lu", 17)}));

    fs::path empty = dir / "empty.apng";
    auto e = open(empty);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->finish(1, error)) << error;
    Apng none(empty);
    ASSERT_TRUE(none.valid);
    ASSERT_EQ(none.frames.size(), 1u);
    EXPECT_GT(none.frames[0].delay_ms, 0u);
    EXPECT_EQ(none.composite(0), std::vector<uint32_t>(static_cast<size_t>(W) * H, 0));
}

// Written through a FIFO (no seeking back to the frame count), the file is the same as on disk;
// a folder that does not exist is an error at open and leaves nothing.
TEST_F(ApngRecorderTest, AFifoGetsTheSameFileAndAMissingFolderIsAClearError) {
    auto record = [&](const fs::path& file) {
        auto r = open(file);
        ASSERT_NE(r, nullptr);
        vpc::IndexedFrame a = bands(20), b = bands(50);
        add(*r, 1, a);
        add(*r, 2, a);
        add(*r, 3, b);
        std::string error;
        ASSERT_TRUE(r->finish(10, error)) << error;
    };
    fs::path disk = dir / "disk.apng", fifo = dir / "fifo.apng", copy = dir / "copy.apng";
    record(disk);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string command = "cat '" + fifo.string() + "' > '" + copy.string() + "'";
    FILE* reader = popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    record(fifo);
    pclose(reader);
    std::ifstream d(disk, std::ios::binary), c(copy, std::ios::binary);
    std::string a((std::istreambuf_iterator<char>(d)), {}), b((std::istreambuf_iterator<char>(c)), {});
    EXPECT_TRUE(Apng(copy).valid);
    EXPECT_EQ(a, b);

    frontend::RecordSettings s;
    s.file = dir / "missing" / "x.apng";
    frontend::format_from_extension(".apng", s.format);
    std::string error;
    EXPECT_EQ(frontend::open_apng_recorder(s, error), nullptr);
    EXPECT_NE(error.find("--record: cannot write '" + s.file.string() + "'"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace

// --loop: the acTL's plays, 0 (for ever) unless told, into a file and into a FIFO alike (the
// frame count is patched in place or held until the end).
TEST_F(ApngRecorderTest, TheFileSaysHowOftenItPlays) {
    for (int loops : {0, 1, 7}) {
        SCOPED_TRACE(loops);
        fs::path file = dir / ("run" + std::to_string(loops) + ".apng");
        auto r = open(file, 1, "", "", loops);
        ASSERT_NE(r, nullptr);
        vpc::IndexedFrame f = bands(1);
        add(*r, 1, f);
        std::string error;
        ASSERT_TRUE(r->finish(10, error)) << error;
        Apng apng(file);
        ASSERT_TRUE(apng.valid);
        EXPECT_EQ(apng.plays, static_cast<uint32_t>(loops));
    }
}
