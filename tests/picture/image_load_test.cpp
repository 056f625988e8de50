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

// The library's own Netpbm and ILBM readers show what netpbm's own programs decode, for each
// variant netpbm writes.
TEST(LoadImage, NetpbmAndIlbmFilesDecodeAsNetpbmDecodesThem) {
    ScratchFolder folder;
    // 37 x 21: odd sizes, so that row padding (to bytes, to 16-bit words) shows.
    const tool_test::Ppm source = tool_test::make_image(37, 21, [](int x, int y) {
        return picture::Rgb{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 12),
                            static_cast<uint8_t>((x ^ y) * 9)};
    });
    tool_test::write_file(folder / "source.ppm", tool_test::ppm_bytes(source));
    const std::string in = quote(folder / "source.ppm");
    struct Case {
        const char* what;
        std::string make;       // writes the file from source.ppm
        std::string reference;  // netpbm's decode of it, to standard output as PPM
    };
    const std::string few = "pnmquant 16 " + in + " 2>/dev/null";
    const std::vector<Case> cases = {
        {"P6", "cat " + in, "cat"},
        {"P3 (plain)", "pnmtoplainpnm " + in, "ppmtoppm"},
        {"P5", "ppmtopgm " + in, "ppmtoppm"},
        {"P5 with 16-bit samples", "ppmtopgm " + in + " | pamdepth 65535", "pamdepth 255 | ppmtoppm"},
        {"P2 (plain)", "ppmtopgm " + in + " | pnmtoplainpnm", "ppmtoppm"},
        {"P4", "ppmtopgm " + in + " | pgmtopbm", "ppmtoppm"},
        {"P1 (plain)", "ppmtopgm " + in + " | pgmtopbm | pnmtoplainpnm", "ppmtoppm"},
        {"P7 (PAM)", "pamtopam < " + in, "pamtopnm"},
        {"ILBM, 4 planes, ByteRun1", few + " | ppmtoilbm 2>/dev/null", "ilbmtoppm"},
        {"ILBM, 4 planes, stored", few + " | ppmtoilbm -nocompress 2>/dev/null", "ilbmtoppm"},
        {"ILBM, 24 planes", "ppmtoilbm -24force " + in + " 2>/dev/null", "ilbmtoppm"},
        {"ILBM, HAM6", "ppmtoilbm -hamforce -hambits 4 " + in + " 2>/dev/null", "ilbmtoppm"},
        {"ILBM, HAM8", "ppmtoilbm -hamforce -hambits 6 " + in + " 2>/dev/null", "ilbmtoppm"},
        {"ILBM, 8 planes", "pnmquant 200 " + in + " 2>/dev/null | ppmtoilbm -maxplanes 8 2>/dev/null", "ilbmtoppm"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / ("case" + std::to_string(n++));
        run_ok(c.make + " > " + quote(file));
        const tool_test::Ppm reference = tool_test::read_ppm_of("(" + c.reference + ") < " + quote(file));
        ASSERT_EQ(reference.width, 37) << "netpbm could not decode it";
        const picture::LoadedImage image = load(file);
        EXPECT_TRUE(image.damage.empty());
        ASSERT_EQ(image.image.width, 37);
        ASSERT_EQ(image.image.height, 21);
        int wrong = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x) wrong += at(image.image, x, y) == tool_test::pixel(reference, x, y) ? 0 : 1;
        EXPECT_EQ(wrong, 0) << "pixels that differ from netpbm's decode";
    }
}

// A header's size is checked before anything of that size is allocated: a few bytes that claim
// gigapixels are refused at once, whatever the format (a PPM, a PAM, an ILBM's BMHD).
TEST(LoadImage, NetpbmAndIlbmHeadersClaimingTooManyPixelsAreRefusedFirst) {
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    Bytes ilbm = text("FORM");
    ilbm.insert(ilbm.end(), {0, 0, 0, 40});
    for (uint8_t c : text("ILBMBMHD")) ilbm.push_back(c);
    ilbm.insert(ilbm.end(), {0, 0, 0, 20, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0});
    for (uint8_t c : text("BODY")) ilbm.push_back(c);
    ilbm.insert(ilbm.end(), {0, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    for (const Case& c :
         {Case{"P6", text("P6\n60000 60000\n255\n")}, Case{"P3", text("P3 60000 60000 255 1 2 3")},
          Case{"P4", text("P4\n# big\n70000 70000\n")},
          Case{"P7", text("P7\nWIDTH 60000\nHEIGHT 60000\nDEPTH 3\nMAXVAL 255\nENDHDR\n")}, Case{"ILBM", ilbm}}) {
        picture::LoadedImage image;
        std::string error;
        EXPECT_FALSE(picture::decode_image(c.bytes, "huge", image, error)) << c.what;
        EXPECT_NE(error.find("pixels, more than the 134,217,728"), std::string::npos) << c.what << ": " << error;
    }
}

// Damage is named and the rest of the file read: a header that ends, a plane count no ILBM has
// (a null pointer in other readers), a BODY that stops short.
TEST(LoadImage, DamagedNetpbmAndIlbmFilesSayWhat) {
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    auto ilbm_of = [&](uint8_t planes, size_t body_bytes) {
        Bytes b = text("FORM");
        b.insert(b.end(), {0, 0, 0, 0});
        for (uint8_t c : text("ILBMBMHD")) b.push_back(c);
        b.insert(b.end(), {0, 0, 0, 20, 0, 16, 0, 2, 0, 0, 0, 0, planes, 0, 0, 0, 0, 0, 1, 1, 0, 16, 0, 2});
        for (uint8_t c : text("BODY")) b.push_back(c);
        b.insert(b.end(), {0, 0, 0, static_cast<uint8_t>(body_bytes)});
        b.insert(b.end(), body_bytes, 0xFF);
        const auto length = static_cast<uint32_t>(b.size() - 8);
        for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool loads;
        std::string said;
    };
    for (const Case& c : {Case{"a PPM header that ends", text("P6\n12"), false, "Netpbm header is damaged"},
                          Case{"a maxval of 0", text("P5 2 2 0\n"), false, "maximum sample value 0"},
                          Case{"a PPM that ends in its pixels", text("P6 2 2 255\nabcdef"), true,
                               "Netpbm data: the file ends before the last pixel"},
                          Case{"9 planes", ilbm_of(9, 36), false, "says 9 planes"},
                          Case{"31 planes", ilbm_of(31, 36), false, "says 31 planes"},
                          Case{"63 planes", ilbm_of(63, 36), false, "says 63 planes"},
                          Case{"a BODY that ends in the first row", ilbm_of(4, 5), true,
                               "ILBM data: the BODY ends before the last row"}}) {
        SCOPED_TRACE(c.what);
        picture::LoadedImage image;
        std::string error;
        EXPECT_EQ(picture::decode_image(c.bytes, "bad", image, error), c.loads) << error;
        const std::string said = c.loads ? (image.damage.empty() ? "" : image.damage.front()) : error;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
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
