// Reading images: EXIF orientation as ImageMagick's -auto-orient honours it, damage named and the
// readable part kept, the first frame of an animation, the format told by the bytes.
#include "picture/image_load.h"
#include "picture/image_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/support/tool_test_support.h"

namespace {

using tool_test::Bytes;
using tool_test::CommandResult;
using tool_test::quote;
using tool_test::ScratchFolder;
namespace fs = std::filesystem;

void run_ok(const std::string& command) {
    CommandResult r = tool_test::run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

picture::Rgb at(const picture::RgbaImage& image, int x, int y) {
    const uint8_t* p =
        &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2]};
}

bool near(picture::Rgb a, picture::Rgb b) {
    return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

picture::LoadedImage load(const fs::path& path) {
    picture::LoadedImage image;
    std::string error;
    EXPECT_TRUE(picture::load_image(path.string(), image, error)) << error;
    return image;
}

TEST(LoadImage, EveryExifOrientationTurnsThePhotoAsImageMagickDoes) {
    ScratchFolder folder;
    // 96 x 48, quadrants red, green / blue, white: every turn and mirror looks different.
    run_ok("convert -size 48x24 xc:red xc:lime +append \\( -size 48x24 xc:blue xc:white +append \\) -append " +
           quote(folder / "plain.ppm"));
    run_ok("pnmtojpeg -quality=95 " + quote(folder / "plain.ppm") + " > " + quote(folder / "plain.jpg"));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path jpeg = folder / ("turned" + std::to_string(orientation) + ".jpg");
        fs::copy_file(folder / "plain.jpg", jpeg);
        run_ok("exiv2 -M'set Exif.Image.Orientation Short " + std::to_string(orientation) + "' " + quote(jpeg));
        const tool_test::Ppm reference = tool_test::read_ppm_of("convert " + quote(jpeg) + " -auto-orient ppm:-");
        const picture::LoadedImage image = load(jpeg);
        EXPECT_EQ(image.orientation, orientation);
        ASSERT_EQ(image.image.width, reference.width) << "orientation " << orientation;
        ASSERT_EQ(image.image.height, reference.height) << "orientation " << orientation;
        const int w = reference.width, h = reference.height;
        for (auto [x, y] : {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}})
            EXPECT_TRUE(near(at(image.image, x, y), tool_test::pixel(reference, x, y)))
                << "orientation " << orientation << " at " << x << "," << y;
    }
}

TEST(LoadImage, DamagedFilesLoadAsFarAsTheyReadWithTheDamageNamed) {
    ScratchFolder folder;
    run_ok("convert -size 640x480 gradient:skyblue-darkgreen -seed 3 -attenuate 0.3 +noise Gaussian " +
           quote(folder / "photo.ppm"));
    run_ok("pnmtojpeg -quality=90 " + quote(folder / "photo.ppm") + " > " + quote(folder / "photo.jpg"));
    run_ok("pnmtopng " + quote(folder / "photo.ppm") + " > " + quote(folder / "photo.png"));
    run_ok("convert " + quote(folder / "photo.ppm") + " -colors 64 " + quote(folder / "photo.gif"));
    struct Case {
        const char* file;
        std::string damage;  // in the message
    };
    for (const Case& c : {Case{"photo.jpg", "Premature end of JPEG file"}, Case{"photo.png", "PNG data: "},
                          Case{"photo.gif", "GIF data: "}}) {
        Bytes whole = tool_test::read_file(folder / c.file);
        ASSERT_TRUE(load(folder / c.file).damage.empty()) << c.file;
        const fs::path cut = folder / (std::string("cut-") + c.file);
        tool_test::write_file(cut,
                              Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10)));
        const picture::LoadedImage image = load(cut);
        std::string said;
        for (const std::string& d : image.damage) said += d + "\n";
        EXPECT_NE(said.find(c.damage), std::string::npos) << c.file << ": " << said;
        EXPECT_EQ(image.image.width, 640);
        EXPECT_EQ(image.image.height, 480);
        // The top was read: sky blue, not grey or transparent.
        const picture::Rgb top = at(image.image, 320, 10);
        EXPECT_GT(top.b, top.r + 40) << c.file;
        EXPECT_EQ(image.image.rgba[(10 * 640 + 320) * 4 + 3], 255);

        CommandResult r = tool_test::picture_tool("convert " + quote(cut) + " " + quote(folder / "out.iff"));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("warning: " + cut.string() + " is damaged ("), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("transparent"), std::string::npos) << r.output;
        fs::remove(folder / "out.iff");
        r = tool_test::picture_tool("convert --strict " + quote(cut) + " " + quote(folder / "out.iff"));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("is damaged"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(folder / "out.iff"));
    }
}

TEST(LoadImage, AnAnimationGivesItsFirstFrameAndSaysSo) {
    ScratchFolder folder;
    run_ok("convert -delay 10 -size 64x48 xc:red xc:blue xc:lime " + quote(folder / "three.gif"));
    const picture::LoadedImage image = load(folder / "three.gif");
    EXPECT_EQ(image.frames, 3);
    EXPECT_EQ(at(image.image, 32, 24), (picture::Rgb{255, 0, 0}));
    CommandResult r =
        tool_test::picture_tool("convert " + quote(folder / "three.gif") + " " + quote(folder / "out.iff"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("an animated GIF of 3 frames; the first frame is used"), std::string::npos) << r.output;
}

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST(LoadImage, AnAnimatedPngSaysItsFrameCount) {
    ScratchFolder folder;
    run_ok("convert -size 64x48 xc:red " + quote(folder / "red.png"));
    Bytes png = tool_test::read_file(folder / "red.png");
    // An animation control chunk after the header: 5 frames, played once.
    Bytes chunk{0, 0, 0, 8, 'a', 'c', 'T', 'L', 0, 0, 0, 5, 0, 0, 0, 1};
    const uint32_t crc = crc32(chunk.data() + 4, chunk.size() - 4);
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
    tool_test::write_file(folder / "five.png", png);
    const picture::LoadedImage image = load(folder / "five.png");
    EXPECT_EQ(image.frames, 5);
    EXPECT_EQ(at(image.image, 32, 24), (picture::Rgb{255, 0, 0}));
}

TEST(LoadImage, AnImageTooLargeToHoldIsRefusedBeforeDecoding) {
    // A PNG header of 20,000 x 20,000 pixels (1.6 GB decoded) and empty data.
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header{0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 2, 0, 0, 0};
    const uint32_t crc = crc32(header.data() + 4, header.size() - 4);
    for (int i = 3; i >= 0; --i) header.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    png.insert(png.end(), header.begin(), header.end());
    Bytes data{0, 0, 0, 0, 'I', 'D', 'A', 'T'};  // libpng reads the header up to the first data
    const uint32_t data_crc = crc32(data.data() + 4, 4);
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<uint8_t>(data_crc >> (8 * i)));
    png.insert(png.end(), data.begin(), data.end());
    picture::LoadedImage image;
    std::string error;
    EXPECT_FALSE(picture::decode_image(png, "huge.png", image, error));
    EXPECT_NE(error.find("20,000 x 20,000 pixels, more than the 134,217,728"), std::string::npos) << error;
}

// A decoder that stands for the caller's: a 2 x 1 image, red then blue, as stored.
bool two_pixels(const Bytes&, const std::string&, picture::LoadedImage& out, std::string&, uint64_t) {
    out.image = picture::RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
    return true;
}

TEST(LoadImage, FormatsTheLibraryDoesNotReadGoToTheCallersDecoder) {
    const Bytes bmp{'B', 'M', 0, 0};
    picture::LoadedImage image;
    std::string error;
    EXPECT_FALSE(picture::decode_image(bmp, "art.bmp", image, error));
    EXPECT_EQ(error, "cannot read image art.bmp: a BMP image needs a decoder this program does not have");
    EXPECT_FALSE(picture::decode_image({'n', 'o', 'p', 'e'}, "x", image, error));
    EXPECT_EQ(error, "cannot read image x: it is not an image format the tool reads");

    ASSERT_TRUE(picture::decode_image(bmp, "art.bmp", image, error, picture::image_pixel_limit, two_pixels)) << error;
    EXPECT_EQ(image.format, "BMP");
    EXPECT_EQ(at(image.image, 1, 0), (picture::Rgb{0, 0, 255}));
}

TEST(LoadImage, TheFormatIsToldByTheBytesNotTheName) {
    ScratchFolder folder;
    run_ok("convert -size 8x8 xc:red " + quote(folder / "red.png"));
    fs::copy_file(folder / "red.png", folder / "really-a-png.jpg");
    const picture::LoadedImage image = load(folder / "really-a-png.jpg");
    EXPECT_EQ(image.format, "PNG");
    EXPECT_EQ(at(image.image, 4, 4), (picture::Rgb{255, 0, 0}));
    struct Case {
        Bytes bytes;
        std::string format;
    };
    for (const Case& c : {Case{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "PNG"},
                          Case{{0xFF, 0xD8, 0xFF, 0xE0}, "JPEG"}, Case{{'G', 'I', 'F', '8', '9', 'a'}, "GIF"},
                          Case{{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, "IFF ILBM"},
                          Case{{'B', 'M', 0}, "BMP"}, Case{{'n', 'o', 'p', 'e'}, ""}})
        EXPECT_EQ(picture::sniff_format(c.bytes), c.format);
}

}  // namespace

// Semi-transparent pixels lie over the border as a browser lays them by default, in sRGB values:
// 60% red over black is 153, not the 203 of linear light; resampled edges follow the same rule.
namespace {
TEST(FitToScreen, SemiTransparentPixelsLieOverTheBorderInSrgb) {
    for (int width : {640, 500, 1280}) {
        picture::RgbaImage source;
        source.width = width;
        source.height = width * 3 / 4;
        source.rgba.resize(static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 4);
        for (size_t i = 0; i < source.rgba.size(); i += 4) {
            source.rgba[i] = 255;
            source.rgba[i + 3] = 153;  // 60%
        }
        picture::FitOptions options;
        options.border = {0, 0, 255};
        picture::FittedImage fitted = picture::fit_to_screen(source, options);
        const uint8_t* centre = &fitted.image.rgba[(240u * intro::picture_width + 320u) * 4];
        EXPECT_NEAR(centre[0], 153, 1) << width;
        EXPECT_EQ(centre[1], 0) << width;
        EXPECT_NEAR(centre[2], 102, 1) << width;  // 40% of the blue border
    }
}
}  // namespace
