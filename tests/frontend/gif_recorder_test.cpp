// The GIF recording, read back with giflib and composited frame by frame as a browser does: it
// shows every picture the machine showed, for as long as the machine showed it, with no delay
// under 2 cs; a fade reuses one LZW encoding; a frame stores only what changed.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "frontend/recording/gif/gif_recorder.h"
#include "tests/frontend/test_pictures.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using frontend::GifRecorder;

using frontend_test::bands;
using frontend_test::H;
using frontend_test::W;

uint32_t rgb_at(const vpc::IndexedFrame& f, int x, int y) { return f.rgb(x, y) & 0xFFFFFF; }

struct Gif {
    GifFileType* file = nullptr;
    explicit Gif(const fs::path& path) {
        int error = 0;
        file = DGifOpenFileName(path.c_str(), &error);
        if (file != nullptr && DGifSlurp(file) != GIF_OK) {
            DGifCloseFile(file, &error);
            file = nullptr;
        }
    }
    ~Gif() {
        int error = 0;
        if (file != nullptr) DGifCloseFile(file, &error);
    }
    int count() const { return file->ImageCount; }
    int delay(int image) const {
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(file, image, &gcb);
        return gcb.DelayTime;
    }
    const GifImageDesc& desc(int image) const { return file->SavedImages[image].ImageDesc; }
    // The screen after frames 0..image, each drawn over the one before (no disposal).
    std::vector<uint32_t> composite(int image) const {
        std::vector<uint32_t> canvas(static_cast<size_t>(W) * H, 0xFF000000u);
        for (int i = 0; i <= image; ++i) {
            const SavedImage& s = file->SavedImages[i];
            const ColorMapObject* map = s.ImageDesc.ColorMap != nullptr ? s.ImageDesc.ColorMap : file->SColorMap;
            for (int y = 0; y < s.ImageDesc.Height; ++y)
                for (int x = 0; x < s.ImageDesc.Width; ++x) {
                    GifColorType c = map->Colors[s.RasterBits[y * s.ImageDesc.Width + x]];
                    canvas[static_cast<size_t>(s.ImageDesc.Top + y) * W + s.ImageDesc.Left + x] =
                        static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
                }
        }
        return canvas;
    }
};

void expect_shows(const Gif& gif, int image, const vpc::IndexedFrame& f) {
    std::vector<uint32_t> canvas = gif.composite(image);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) wrong += canvas[static_cast<size_t>(y) * W + x] != rgb_at(f, x, y);
    EXPECT_EQ(wrong, 0) << "GIF frame " << image;
}

class GifRecorderTest : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path path = scratch / "run.gif";
    GifRecorder r;

    void open(int loops = 0) {
        frontend::RecordSettings s;
        s.file = path;
        s.title = "intro";
        s.loops = loops;
        std::string error;
        ASSERT_TRUE(r.open(s, error)) << error;
    }
    // Frame `number`: `f`, its hash `hash` (equal pictures, equal hashes), `same` indices as before.
    void add(const vpc::IndexedFrame& f, uint64_t number, uint64_t hash, bool same) {
        std::string error;
        ASSERT_TRUE(r.add(frontend::DisplayedFrame{number, 0, &f, same, hash}, error)) << error;
    }
    void finish(uint64_t end) {
        std::string error;
        ASSERT_TRUE(r.finish(end, error)) << error;
    }
};

// A fade that changes every frame (1.67 cs): frames shorter than 2 cs are merged into the next,
// the total stays the machine's and the last picture is the one on show at the end.
TEST_F(GifRecorderTest, AFadeOfOneFrameStepsHasNoDelayUnder2csAndTheMachinesTotal) {
    open();
    const int steps = 64;
    std::vector<vpc::IndexedFrame> frames;
    for (int i = 0; i < steps; ++i) frames.push_back(bands(i));
    for (int i = 0; i < steps; ++i)
        add(frames[static_cast<size_t>(i)], 1 + static_cast<uint64_t>(i), 100 + static_cast<uint64_t>(i), i > 0);
    finish(1 + steps);

    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    int total = 0;
    for (int i = 0; i < gif.count(); ++i) {
        EXPECT_GE(gif.delay(i), 2) << i;
        total += gif.delay(i);
    }
    EXPECT_EQ(total, (steps * 1001 * 2 + 600) / 1200);  // 64 frames of 1001/60000 s: 107 cs
    EXPECT_GT(gif.count(), steps / 2);                  // most steps are still there
    EXPECT_LT(gif.count(), steps);
    expect_shows(gif, gif.count() - 1, frames.back());
    // One index image: encoded once, then written again with each step's colours; the dark
    // first steps, where most bands show the same colour, have an image of their own for each
    // set of equal colours.
    // (a reduction merged away before it was written is never encoded).
    EXPECT_LE(r.statistics().encodings, 1u + r.statistics().reductions);
    EXPECT_GE(r.statistics().reductions, 1u);
    EXPECT_LT(r.statistics().reductions, 16u);
    EXPECT_EQ(r.statistics().images_written, static_cast<uint64_t>(gif.count()));
}

TEST_F(GifRecorderTest, HeldFramesLengthenTheFrameOnShowAndEachPictureComesBackExactly) {
    open();
    vpc::IndexedFrame a = bands(63), b = bands(63);
    b.indices[5] = 15;  // one pixel of another index, at (5, 0)
    b.colours[3] = 0x123456;
    for (uint64_t n = 1; n <= 3; ++n) add(a, n, 1, n > 1);
    add(b, 4, 2, false);
    finish(5);

    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    ASSERT_EQ(gif.count(), 2);
    EXPECT_EQ(gif.delay(0), 5);  // 3 frames: 5.005 cs
    EXPECT_EQ(gif.delay(1), 2);  // 6.673 cs in all
    expect_shows(gif, 0, a);
    expect_shows(gif, 1, b);
    // The second frame covers what changed: band 3 (x 120..159) and the pixel at x = 5.
    EXPECT_EQ(gif.desc(1).Left, 5);
    EXPECT_EQ(gif.desc(1).Left + gif.desc(1).Width, 160);
    EXPECT_EQ(gif.desc(1).Height, H);
}

TEST_F(GifRecorderTest, AChangeInOneCornerStoresThatRectangleOnly) {
    open();
    vpc::IndexedFrame a = bands(63), b = bands(63);
    for (int y = 400; y < 410; ++y)
        for (int x = 600; x < 620; ++x) b.indices[static_cast<size_t>(y) * W + x] = 0;
    add(a, 1, 1, false);
    add(b, 10, 2, false);
    add(a, 20, 1, false);  // back to the first picture
    finish(30);
    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    ASSERT_EQ(gif.count(), 3);
    EXPECT_EQ(gif.desc(1).Left, 600);
    EXPECT_EQ(gif.desc(1).Top, 400);
    EXPECT_EQ(gif.desc(1).Width, 20);
    EXPECT_EQ(gif.desc(1).Height, 10);
    for (int i = 0; i < 3; ++i) expect_shows(gif, i, i == 1 ? b : a);
}

TEST_F(GifRecorderTest, AShortLastPictureEndsTheFrameBeforeSoTheTotalHolds) {
    open();
    vpc::IndexedFrame a = bands(63), black = bands(0);
    add(a, 1, 1, false);
    add(black, 11, 2, true);  // on show for one frame: 16.68 cs rounds to 17, 18.35 to 18
    finish(12);
    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    ASSERT_EQ(gif.count(), 1);
    EXPECT_EQ(gif.delay(0), 18);  // 11 frames
    expect_shows(gif, 0, black);
}

TEST_F(GifRecorderTest, ARecordingWithoutFramesIsStillAValidPicture) {
    open();
    finish(0);
    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    EXPECT_EQ(gif.count(), 1);
}

TEST_F(GifRecorderTest, TheFileGetsTheModeOfTheOtherOutputs) {
    mode_t old = umask(022);
    open();
    umask(old);
    add(bands(63), 1, 1, false);
    finish(2);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(GifRecorderTest, AFileThatCannotBeCreatedIsReportedAtOpen) {
    frontend::RecordSettings s;
    s.file = path / "no" / "such.gif";
    std::string error;
    EXPECT_FALSE(r.open(s, error));
    EXPECT_NE(error.find("--record"), std::string::npos);
}

}  // namespace

namespace {

// A picture drawn while every colour is black hashes as the black frame before it: the recorder
// skips it as a repeat. The fade-in after it says "same indices" of that skipped frame; the
// recorder must take the new index image then, not fade in the old one.
TEST_F(GifRecorderTest, APictureDrawnInBlackFadesInWithItsOwnIndices) {
    open();
    vpc::IndexedFrame old_picture = bands(63), black_old = bands(0), black_new = bands(0), lit_new = bands(63);
    black_old.colours.fill(0);
    black_new.colours.fill(0);
    for (auto* f : {&black_new, &lit_new})
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) f->indices[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(15 - x / 40);
    add(old_picture, 1, 1, false);
    add(black_old, 10, 2, true);
    add(black_new, 20, 2, false);  // a repeat of the black frame, with new indices
    add(lit_new, 30, 3, true);
    finish(40);
    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    expect_shows(gif, gif.count() - 1, lit_new);
}

}  // namespace

namespace {

// The plays a viewer gives the file, as browsers read it: the NETSCAPE2.0 block's count is of the
// plays after the first (0: for ever); without the block it plays once. -1: a block of another
// shape.
int plays(const fs::path& path) {
    Gif gif(path);
    if (gif.file == nullptr || gif.count() == 0) return -1;
    const SavedImage& first = gif.file->SavedImages[0];
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& b = first.ExtensionBlocks[i];
        if (b.Function != APPLICATION_EXT_FUNC_CODE || b.ByteCount != 11 ||
            std::memcmp(b.Bytes, "NETSCAPE2.0", 11) != 0)
            continue;
        const ExtensionBlock& count = first.ExtensionBlocks[i + 1];
        if (count.ByteCount != 3 || count.Bytes[0] != 1) return -1;
        int again = count.Bytes[1] | count.Bytes[2] << 8;
        return again == 0 ? 0 : again + 1;
    }
    return 1;
}

}  // namespace

// --loop: for ever unless told; once is no loop block at all; the largest count still fits.
TEST(GifLoops, TheFileSaysHowOftenItPlays) {
    for (int loops : {0, 1, 2, 3, 65535}) {
        SCOPED_TRACE(loops);
        fs::path path = fs::temp_directory_path() / ("intro_gif_loops_" + std::to_string(getpid()) + ".gif");
        GifRecorder r;
        frontend::RecordSettings s;
        s.file = path;
        s.loops = loops;
        std::string error;
        ASSERT_TRUE(r.open(s, error)) << error;
        vpc::IndexedFrame f = bands(1);
        ASSERT_TRUE(r.add(frontend::DisplayedFrame{1, 0, &f, false, 1}, error)) << error;
        ASSERT_TRUE(r.finish(10, error)) << error;
        EXPECT_EQ(plays(path), loops);
        fs::remove(path);
    }
}
