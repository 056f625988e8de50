// The recording: read back with giflib, it shows every distinct frame for as long as the
// machine showed it, to the centisecond on average.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <unistd.h>

#include <filesystem>

#include "host/frame_hash.h"
#include "host/gif_recorder.h"

namespace {

constexpr vpc::Nanoseconds frame_period = 16'683'350;  // 59.94 Hz

vpc::Frame solid(uint32_t colour) {
    vpc::Frame f;
    f.width = 640;
    f.height = 480;
    f.pixels.assign(640 * 480, colour);
    return f;
}

struct Gif {
    GifFileType* file = nullptr;
    explicit Gif(const std::filesystem::path& path) {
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
    int delay(int image) const {
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(file, image, &gcb);
        return gcb.DelayTime;
    }
    uint32_t pixel(int image, int x, int y) const {
        const SavedImage& s = file->SavedImages[image];
        const ColorMapObject* map = s.ImageDesc.ColorMap != nullptr ? s.ImageDesc.ColorMap : file->SColorMap;
        GifColorType c = map->Colors[s.RasterBits[y * s.ImageDesc.Width + x]];
        return static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
    }
};

class GifRecorderTest : public ::testing::Test {
protected:
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("intro_gif_" + std::to_string(getpid()) + ".gif");
    ~GifRecorderTest() override { std::filesystem::remove(path); }

    void add(player::GifRecorder& r, const vpc::Frame& f, vpc::Nanoseconds t) {
        std::string error;
        ASSERT_TRUE(r.add(f, player::frame_hash(f), t, error)) << error;
    }
};

TEST_F(GifRecorderTest, DelaysCarryTheRoundingSoTheTotalMatchesTheMachine) {
    player::GifRecorder r;
    std::string error;
    ASSERT_TRUE(r.open(path, error)) << error;
    const int frames = 120;
    for (int i = 0; i < frames; ++i) add(r, solid(static_cast<uint32_t>(i) * 0x010101), i * frame_period);
    ASSERT_TRUE(r.finish(frames * frame_period, error)) << error;

    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    ASSERT_EQ(gif.file->ImageCount, frames);
    int total = 0;
    for (int i = 0; i < frames; ++i) {
        EXPECT_TRUE(gif.delay(i) == 1 || gif.delay(i) == 2) << i;
        total += gif.delay(i);
        // After every frame the file is within half a centisecond of the machine.
        double machine = static_cast<double>((i + 1) * frame_period) / 1e7;
        EXPECT_LE(std::abs(total - machine), 0.5 + 1e-9) << i;
    }
}

TEST_F(GifRecorderTest, RepeatedFramesAreMergedIntoOneLongerFrame) {
    player::GifRecorder r;
    std::string error;
    ASSERT_TRUE(r.open(path, error)) << error;
    vpc::Frame a = solid(0x102030), b = solid(0xFFFFFF);
    b.pixels[639] = 0xFF0000;
    for (int i = 0; i < 3; ++i) add(r, a, i * frame_period);
    add(r, b, 3 * frame_period);
    ASSERT_TRUE(r.finish(4 * frame_period, error)) << error;

    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    ASSERT_EQ(gif.file->ImageCount, 2);
    EXPECT_EQ(gif.delay(0), 5);  // 3 frames: 5.005 cs
    EXPECT_EQ(gif.delay(1), 2);  // 6.673 cs in all
    EXPECT_EQ(gif.pixel(0, 100, 100), 0x102030u);
    EXPECT_EQ(gif.pixel(1, 639, 0), 0xFF0000u);
    EXPECT_EQ(gif.pixel(1, 0, 0), 0xFFFFFFu);
}

TEST_F(GifRecorderTest, SixteenColoursComeBackExactly) {
    player::GifRecorder r;
    std::string error;
    ASSERT_TRUE(r.open(path, error)) << error;
    vpc::Frame f = solid(0);
    for (int x = 0; x < 640; ++x)
        for (int y = 0; y < 480; ++y) f.pixels[static_cast<size_t>(y) * 640 + x] = vpc::widen_colour(
            static_cast<uint8_t>(x / 40 * 4), static_cast<uint8_t>(63 - x / 40), static_cast<uint8_t>(x / 40));
    add(r, f, 0);
    ASSERT_TRUE(r.finish(frame_period, error)) << error;
    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    for (int x = 0; x < 640; x += 40) EXPECT_EQ(gif.pixel(0, x, 479), f.pixels[479 * 640 + x]) << x;
}

TEST_F(GifRecorderTest, ARecordingWithoutFramesIsStillAValidPicture) {
    player::GifRecorder r;
    std::string error;
    ASSERT_TRUE(r.open(path, error)) << error;
    ASSERT_TRUE(r.finish(0, error)) << error;
    Gif gif(path);
    ASSERT_NE(gif.file, nullptr);
    EXPECT_EQ(gif.file->ImageCount, 1);
}

TEST_F(GifRecorderTest, AFileThatCannotBeCreatedIsReportedAtOpen) {
    player::GifRecorder r;
    std::string error;
    EXPECT_FALSE(r.open(path / "no" / "such.gif", error));
    EXPECT_NE(error.find("--record"), std::string::npos);
}

}  // namespace
