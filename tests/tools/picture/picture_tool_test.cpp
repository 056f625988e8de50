// intro-picture as a user runs it: convert, export and info, their messages and exit statuses,
// and what netpbm and the player's own code make of the files it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "picture/ilbm_writer.h"
#include "tests/support/tool_test_support.h"

namespace {

using tool_test::Bytes;
using tool_test::CommandResult;
using tool_test::Ppm;
using tool_test::quote;
using tool_test::ScratchFolder;
namespace fs = std::filesystem;

using tool_test::exact_colour;
using tool_test::files_in;
using tool_test::make_image;
using tool_test::netpbm_view;
using tool_test::picture_tool;
using tool_test::pixel;
using tool_test::png_view;
using tool_test::ppm_bytes;

// A smooth, photo-like image with some fine texture.
picture::Rgb photo_like(int x, int y) {
    // Maps a sine's -1..1 onto 0..255: a sine of 0 gives 127.5, cut to 127, and a sine of 1 gives
    // 255. The clamp keeps the value inside what uint8_t holds before the cast.
    auto wave = [](double v) { return static_cast<uint8_t>(std::clamp(127.5 + 127.5 * std::sin(v), 0.0, 255.0)); };
    // Colours depend on nothing but the coordinates, so a test can ask for the source's colour at
    // a point without decoding a file. Red repeats after about 1,571 pixels across (2 pi / 0.004);
    // blue's phase also wobbles with a period of about 42 pixels, which is the fine texture.
    return {wave(x * 0.004 + y * 0.002), wave(y * 0.006 + 1), wave((x + y) * 0.003 + 2 + 0.2 * std::sin(x * 0.15))};
}

// Sends a photo through a JPEG and the converter, then judges the result three ways: by its size,
// by what `info` says of it, and by the pixels netpbm decodes. Those are compared with photo_like
// itself and not with the JPEG, so the tolerance also covers the JPEG's own loss.
TEST(PictureTool, ConvertsAJpegPhotoToAPictureTheWayNetpbmAndThePlayerBothAccept) {
    ScratchFolder folder;
    Ppm photo = make_image(1600, 1200, photo_like);
    tool_test::write_file(folder / "photo.ppm", ppm_bytes(photo));
    ASSERT_EQ(
        tool_test::run("pnmtojpeg -quality=95 " + quote(folder / "photo.ppm") + " > " + quote(folder / "photo.jpg"))
            .status,
        0);

    CommandResult r = picture_tool("convert " + quote(folder / "photo.jpg") + " " + quote(folder / "photo.iff"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_LE(fs::file_size(folder / "photo.iff"), intro::picture_bytes);
    CommandResult info = picture_tool("info " + quote(folder / "photo.iff"));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("The player shows this picture correctly."), std::string::npos) << info.output;

    Ppm shown = netpbm_view(folder / "photo.iff");
    // These must stop the test on failure: the loops below index a full 640 x 480 picture and
    // would read outside a smaller one.
    ASSERT_EQ(shown.width, 640);
    ASSERT_EQ(shown.height, 480);
    std::set<uint32_t> colours;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            picture::Rgb c = pixel(shown, x, y);
            // player_colour must leave the colour as it is; a component that it changes holds
            // detail the player cannot show, so the two programs would show different colours.
            ASSERT_EQ(c, picture::player_colour(c)) << "colour beyond 6 bits at " << x << "," << y;
            // Packs the colour into one number, as {0x12, 0x34, 0x56} into 0x123456, so that the
            // set counts distinct colours.
            colours.insert(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
        }
    // Dithered pixels stray far from the source one by one; what the eye sees is their average
    // over a small area, and that must stay close. This rainbow is hard for 16 colours (about 14
    // per component on average); a wrong palette, colour order or layout is off by 50 and more.
    double error = 0;
    // Ends at 80 x 60 = 4,800 blocks of 8 x 8 pixels, so the average below is taken over 14,400
    // block components.
    int blocks = 0;
    for (int by = 0; by < 480; by += 8)
        for (int bx = 0; bx < 640; bx += 8, ++blocks) {
            double got[3] = {}, want[3] = {};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    picture::Rgb c = pixel(shown, x, y);
                    // 1600 / 640 and 1200 / 480 are both 2.5. Multiplying before dividing keeps
                    // the half: x = 3 gives 15 / 2 + 1 = 8, inside the source span 7.5 to 10 that
                    // this pixel covers, and x = 639 gives 1,598, still inside the photo.
                    picture::Rgb w = photo_like(x * 5 / 2 + 1, y * 5 / 2 + 1);  // 2.5 source pixels a screen pixel
                    got[0] += c.r, got[1] += c.g, got[2] += c.b;
                    want[0] += w.r, want[1] += w.g, want[2] += w.b;
                }
            // The difference is taken after summing the 64 pixels, so dithered pixels that are too
            // bright and too dark cancel out. Taking it pixel by pixel would measure the dithering
            // instead of the colour the eye sees.
            for (int i = 0; i < 3; ++i) error += std::abs(got[i] - want[i]) / 64;
        }
    EXPECT_LT(error / (blocks * 3), 20.0);
    EXPECT_LE(colours.size(), 16u);
    EXPECT_GE(colours.size(), 12u) << "a smooth photo should use most of the 16 colours";
}

// Uses an image with hard vertical colour edges at known places, so that each way of placing it
// gives a result that can be written down as a function of x and y.
TEST(PictureTool, FitCropAndStretchPlaceTheImageAsAsked) {
    // 1280 x 480: red, green, green, blue quarters. Twice as wide as the screen's shape.
    Ppm wide = make_image(1280, 480, [](int x, int) {
        // The edges at 320 and 960 fall at 160 and 480 once the width is halved, which are the
        // limits the expectations below use.
        return x < 320 ? picture::Rgb{0xFF, 0, 0} : x < 960 ? picture::Rgb{0, 0xFF, 0} : picture::Rgb{0, 0, 0xFF};
    });
    struct Case {
        const char* option;
        // Expected colour at (x, y) of the 640 x 480 result.
        std::function<picture::Rgb(int, int)> expect;
    };
    const picture::Rgb black{}, red{0xFF, 0, 0}, green{0, 0xFF, 0}, blue{0, 0, 0xFF};
    // By default the image shrinks to 640 x 240 and is centred, leaving 120 black rows above and
    // below. --crop keeps the full height and cuts the width to the middle 640 columns, 320 to
    // 959, which are exactly the green part. --stretch halves the width alone, so the colours
    // reach the top and bottom.
    std::vector<Case> cases = {
        {"", [&](int x, int y) { return y < 120 || y >= 360 ? black
                                        : x < 160           ? red
                                        : x < 480           ? green
                                                            : blue; }},
        {"--crop", [&](int, int) { return green; }},
        {"--stretch", [&](int x, int) { return x < 160   ? red
                                               : x < 480 ? green
                                                         : blue; }},
    };
    ScratchFolder folder;
    tool_test::write_file(folder / "wide.ppm", ppm_bytes(wide));
    for (const Case& c : cases) {
        CommandResult r = picture_tool(std::string("convert ") + c.option + " " + quote(folder / "wide.ppm") + " " +
                                       quote(folder / "wide.iff"));
        ASSERT_EQ(r.status, 0) << c.option << r.output;
        Ppm shown = netpbm_view(folder / "wide.iff");
        ASSERT_EQ(shown.width, 640);
        int wrong = 0;
        // Every third pixel each way is enough for areas this large. The sampled rows include 117,
        // 120, 357 and 360, so the upper and lower edges of the black bars are still checked
        // exactly; just the colour edges near x = 160 and 480 are skipped.
        for (int y = 0; y < 480; y += 3)
            for (int x = 0; x < 640; x += 3) {
                // Away from the edges, where shrinking mixes neighbours.
                if (std::abs(x - 160) < 3 || std::abs(x - 480) < 3) continue;
                // Mismatches are counted and reported once after the loops, as one misplaced area
                // would otherwise print thousands of failures.
                if (pixel(shown, x, y) != c.expect(x, y)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "option '" << c.option << "'";
    }
}

// A source that already has at most 16 colours, each one the player can show, leaves the converter
// nothing to approximate, so the comparison is exact where the photo test needs a tolerance.
TEST(PictureTool, SixteenColourImageSurvivesConvertAndExportExactly) {
    struct Case {
        int width, height;
        int block;  // a source pixel covers block x block screen pixels
    };
    // The first size fills the screen pixel for pixel. The second is half of it each way, so it
    // has to be enlarged by whole pixels, with no blended colours between neighbours.
    for (Case c : {Case{640, 480, 1}, Case{320, 240, 2}}) {
        ScratchFolder folder;
        // The steps of 7 and 5 pixels and the product term change the colour at short, uneven
        // distances, so smoothing or a shift by one pixel shows up as wrong pixels. The mask keeps
        // the colour number in 0..15.
        Ppm drawing = make_image(c.width, c.height,
                                 [](int x, int y) { return exact_colour((x / 7 + y / 5 + (x * y) % 3) & 15); });
        tool_test::write_file(folder / "drawing.ppm", ppm_bytes(drawing));
        ASSERT_EQ(
            tool_test::run("pnmtopng " + quote(folder / "drawing.ppm") + " > " + quote(folder / "drawing.png")).status,
            0);

        CommandResult r =
            picture_tool("convert " + quote(folder / "drawing.png") + " " + quote(folder / "drawing.iff"));
        ASSERT_EQ(r.status, 0) << r.output;
        r = picture_tool("export " + quote(folder / "drawing.iff") + " " + quote(folder / "shown.png"));
        ASSERT_EQ(r.status, 0) << r.output;
        Ppm shown = png_view(folder / "shown.png");
        Ppm netpbm = netpbm_view(folder / "drawing.iff");
        ASSERT_EQ(shown.width, 640);
        ASSERT_EQ(shown.height, 480);
        int wrong = 0;
        // Integer division finds the source pixel behind each screen pixel: with a block of 2,
        // screen columns 4 and 5 both come from column 2 of the drawing.
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (pixel(shown, x, y) != pixel(drawing, x / c.block, y / c.block)) ++wrong;
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
        EXPECT_EQ(shown.rgb, netpbm.rgb) << "the player and netpbm disagree";
    }
}

// 900 x 700 is a little narrower than the screen's 4:3 shape, so it also brings side borders into
// the picture. Both views are decoded from the same converted file and must match byte for byte;
// the loss against the source plays no part here.
TEST(PictureTool, ExportShowsWhatNetpbmShowsForAConvertedPhoto) {
    ScratchFolder folder;
    tool_test::write_file(folder / "photo.ppm", ppm_bytes(make_image(900, 700, photo_like)));
    ASSERT_EQ(picture_tool("convert " + quote(folder / "photo.ppm") + " " + quote(folder / "photo.iff")).status, 0);
    CommandResult r = picture_tool("export " + quote(folder / "photo.iff") + " " + quote(folder / "photo.png"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(png_view(folder / "photo.png").rgb, netpbm_view(folder / "photo.iff").rgb);
}

// Random 4-bit pixels do not compress: 640 x 480 of them take 153,600 bytes, which is the whole
// limit before any header is added. The conversion must then fail both for a new output and for
// one that already exists.
TEST(PictureTool, StrictTooLargeResultFailsWithTheExcessAndLeavesNoFile) {
    ScratchFolder folder;
    // A fixed start value makes the same noise on every run, so a failure can be repeated.
    uint32_t state = 12345;
    Ppm noise = make_image(640, 480, [&](int, int) {
        state = state * 1103515245u + 12345u;
        // Takes bits 20 to 23 of the state. The low bits of such a generator repeat quickly (the
        // lowest one just alternates), which would give a pattern that packs well.
        return exact_colour(static_cast<int>(state >> 20) & 15);
    });
    tool_test::write_file(folder / "noise.ppm", ppm_bytes(noise));
    // Stands for a file the user already has; its three bytes must survive the failed conversions
    // into it.
    tool_test::write_file(folder / "kept.iff", Bytes{'o', 'l', 'd'});
    for (const char* dither : {"--strict", "--strict --dither 0"}) {
        CommandResult r = picture_tool(std::string("convert ") + dither + " " + quote(folder / "noise.ppm") + " " +
                                       quote(folder / "new.iff"));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("more than the 153,600 bytes the player loads"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("nothing was written"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Leave out --strict"), std::string::npos) << r.output;
        r = picture_tool(std::string("convert ") + dither + " " + quote(folder / "noise.ppm") + " " +
                         quote(folder / "kept.iff"));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(fs::exists(folder / "new.iff"));
    EXPECT_EQ(tool_test::read_file(folder / "kept.iff"), (Bytes{'o', 'l', 'd'}));
    // The two are noise.ppm and kept.iff, so a third entry would be something a failed run left.
    EXPECT_EQ(files_in(folder.path()), 2u) << "a temporary file was left behind";
}

// --strict suggests only a setting it has tried and seen fit: here less dithering for a picture
// whose dithered flat part does not pack, and nothing but leaving out --strict for one that fits
// at no dithering level.
TEST(PictureTool, StrictSuggestsOnlySettingsThatFit) {
    ScratchFolder folder;
    // Makes a picture with `noise_rows` rows of random colours above a nearly flat grey area. The
    // state starts afresh on each call, so the picture depends on the row count alone.
    auto noisy = [](int noise_rows) {
        uint32_t state = 777;
        auto next = [&state](int range) {
            state = state * 1103515245u + 12345u;
            return static_cast<int>((state >> 16) % static_cast<uint32_t>(range));
        };
        return make_image(640, 480, [&, noise_rows](int, int y) {
            auto jitter = [&](int v, int by) {
                // Shifts v by a random amount from -by to by: with by = 3, next(7) gives 0..6,
                // less 3. The clamp comes before the cast because 255 + 3 would otherwise wrap
                // round to 2.
                return static_cast<uint8_t>(std::clamp(v + next(2 * by + 1) - by, 0, 255));
            };
            if (y < noise_rows) {
                picture::Rgb c = exact_colour(next(16));
                // Braces evaluate their elements from left to right, so the three draws happen in
                // the same order with any compiler. Function arguments have no such order, and the
                // picture could then differ between builds.
                return picture::Rgb{jitter(c.r, 3), jitter(c.g, 3), jitter(c.b, 3)};
            }
            return picture::Rgb{jitter(120, 20), jitter(130, 20), jitter(140, 20)};
        });
    };
    struct Case {
        const char* what;
        int noise_rows;
        bool suggests_dither;
    };
    // At 320 bytes a row, 470 rows of noise take 150,400 bytes unpacked and leave 3,200, just what
    // the last 10 rows take unpacked, with no room for headers. The picture can fit only if the
    // flat rows pack, which dithering prevents. With 480 rows of noise there is nothing left to
    // pack.
    for (const Case& c : {Case{"a flat part that packs undithered", 470, true}, Case{"noise everywhere", 480, false}}) {
        SCOPED_TRACE(c.what);
        tool_test::write_file(folder / "in.ppm", ppm_bytes(noisy(c.noise_rows)));
        CommandResult r =
            picture_tool("convert --strict " + quote(folder / "in.ppm") + " " + quote(folder / "out.iff"));
        ASSERT_EQ(r.status, 1) << r.output;
        const size_t at = r.output.find("--dither ");
        EXPECT_EQ(at != std::string::npos, c.suggests_dither) << r.output;
        if (at == std::string::npos) {
            EXPECT_NE(r.output.find("Leave out --strict"), std::string::npos) << r.output;
            continue;
        }
        // Skips the 9 characters of "--dither " and takes the text up to the next space. If no
        // space follows, the length becomes very large and substr stops at the end of the output.
        const std::string level = r.output.substr(at + 9, r.output.find(' ', at + 9) - at - 9);
        // Follows the suggestion literally with --strict still on, so a level that was printed
        // without being tried would fail here.
        CommandResult tried = picture_tool("convert --strict --dither " + level + " " + quote(folder / "in.ppm") + " " +
                                           quote(folder / "out.iff"));
        EXPECT_EQ(tried.status, 0) << "suggested --dither " << level << ": " << tried.output;
        fs::remove(folder / "out.iff");
    }
}

// Each failure here comes from a file and not from the command line, so the status is 1; a wrong
// command line gives 2, as the next test expects.
TEST(PictureTool, UnreadableInputsAndOutputsFailClearlyWithNothingWritten) {
    ScratchFolder folder;
    tool_test::write_file(folder / "text.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    tool_test::write_file(folder / "tiny.ppm", ppm_bytes(make_image(4, 4, [](int, int) {
                              return picture::Rgb{9, 9, 9};
                          })));
    fs::create_directories(folder / "a folder");
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The messages are fragments that tell the causes apart: a missing file, a file whose content
    // is not what its name says, an output folder that does not exist, and an output path that is
    // itself a folder.
    const std::vector<Case> cases = {
        {"convert " + quote(folder / "missing.png") + " " + quote(folder / "out.iff"), "cannot read"},
        {"convert " + quote(folder / "text.png") + " " + quote(folder / "out.iff"), "cannot read image"},
        {"convert " + quote(folder / "tiny.ppm") + " " + quote(folder / "no such folder" / "out.iff"), "cannot write"},
        {"convert " + quote(folder / "tiny.ppm") + " " + quote(folder / "a folder"), "it is a folder"},
        {"export " + quote(folder / "missing.iff") + " " + quote(folder / "out.png"), "cannot read"},
        {"export " + quote(folder / "text.png") + " " + quote(folder / "out.png"), "is not an ILBM picture"},
        {"info " + quote(folder / "missing.iff"), "cannot read"},
    };
    for (const Case& c : cases) {
        CommandResult r = picture_tool(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
    // The three entries are text.png, tiny.ppm and the folder made above, which counts as one.
    EXPECT_EQ(files_in(folder.path()), 3u);
}

// No case creates the files a and b, so status 2 with these messages also shows that the arguments
// are judged before any file is opened.
TEST(PictureTool, WrongCommandLinesSayWhatIsWrongInOneLineAndPointToHelp) {
    struct Case {
        const char* arguments;
        const char* message;
        const char* help;  // where the pointer sends the user
    };
    // The first entry has to name Case: the list's element type is deduced from it, and the bare
    // braces after it are then converted to that type.
    for (Case c :
         {Case{"", "no command given", "intro-picture --help"},
          {"paint x y", "unknown command paint", "intro-picture --help"},
          {"help paint", "no command paint", "intro-picture --help"},
          {"convert only-one", "convert takes an image and an output file", "intro-picture convert --help"},
          {"convert --dither 2 a b", "--dither takes a level from 0 to 1", "intro-picture convert --help"},
          {"convert --dither", "--dither needs a value", "intro-picture convert --help"},
          {"convert --crop --stretch a b", "choose one of", "intro-picture convert --help"},
          {"convert --speed 0 a b", "--speed takes a whole number", "intro-picture convert --help"},
          // What strtod reads as a number is no plain number on a command line.
          {"convert --speed=0x1 a b", "--speed takes a whole number", "intro-picture convert --help"},
          {"convert --speed=1e0 a b", "--speed takes a whole number", "intro-picture convert --help"},
          {"convert --speed=+3 a b", "--speed takes a whole number", "intro-picture convert --help"},
          {"convert --speed ' 3' a b", "--speed takes a whole number", "intro-picture convert --help"},
          {"convert --dither=0x1 a b", "--dither takes a level from 0 to 1", "intro-picture convert --help"},
          {"convert --dither=1e-1 a b", "--dither takes a level from 0 to 1", "intro-picture convert --help"},
          {"convert --dither=-0 a b", "--dither takes a level from 0 to 1", "intro-picture convert --help"},
          {"convert --dither=nan a b", "--dither takes a level from 0 to 1", "intro-picture convert --help"},
          {"convert --palette= a b", "--palette takes a file, not an empty name", "intro-picture convert --help"},
          {"convert --palette '' a b", "--palette takes a file, not an empty name", "intro-picture convert --help"},
          {"convert --scale-filter cubic a b", "--scale-filter takes nearest or smooth",
           "intro-picture convert --help"},
          {"convert --border mauve a b", "--border takes auto, #RRGGBB", "intro-picture convert --help"},
          {"convert --bogus a b", "unknown option --bogus", "intro-picture convert --help"},
          {"export a", "export takes a picture and an output PNG file", "intro-picture export --help"},
          {"info", "info takes one picture file", "intro-picture info --help"},
          {"info a b", "info takes one picture file", "intro-picture info --help"}}) {
        CommandResult r = picture_tool(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        // rfind with position 0 looks for a match at the very start, so this checks a prefix and
        // leaves the rest of the line free.
        EXPECT_EQ(r.output.rfind(std::string("intro-picture: ") + c.message, 0), 0u) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("Try '") + c.help + "' for more information.\n"), std::string::npos)
            << c.arguments << "\n"
            << r.output;
        // Two line ends are the message and the pointer to help; a usage text printed along with
        // them would raise the count.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << c.arguments << "\n" << r.output;
    }
    CommandResult version = picture_tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("intro-picture ", 0), 0u) << version.output;
    for (const char* command : {"convert", "export", "info"}) {
        CommandResult by_help = picture_tool(std::string("help ") + command);
        EXPECT_EQ(by_help.status, 0) << command;
        EXPECT_EQ(by_help.output, picture_tool(std::string(command) + " --help").output) << command;
    }
    CommandResult help = picture_tool("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"convert [OPTIONS] IMAGE OUT", "export PICTURE OUT.png", "info PICTURE"})
        EXPECT_NE(help.output.find(command), std::string::npos) << command;
    for (const char* command : {"convert", "export", "info"}) {
        CommandResult r = picture_tool(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.output.find(std::string("Usage: intro-picture ") + command), std::string::npos) << r.output;
    }
}

// Each header is cut off where pixel data would begin, so an error about missing data instead of
// the size would mean that decoding had started.
TEST(PictureTool, HeadersOfFormatsReadThroughSdlImageAreCheckedBeforeDecoding) {
    // Headers that claim more pixels than the tool reads, with no pixel data behind them: refused
    // by their size before SDL2_image allocates a surface of that size (gigabytes).
    ScratchFolder folder;
    Bytes tga(18, 0);
    tga[2] = 2;                                    // true colour
    tga[12] = tga[13] = tga[14] = tga[15] = 0xFF;  // 65,535 x 65,535
    tga[16] = 24;
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[14] = 40;
    // The width is stored low byte first from byte 18, so 0x4E in the second byte is 78 x 256 =
    // 19,968. The pixel count with the height below is 78 x 2^32, which would come out as 0 in 32
    // bits and pass the limit, so this case needs a wider product.
    bmp[19] = 0x4E;  // width 19,968
    bmp[25] = 0xFF;  // height -16,777,216 (stored top-down)
    bmp[26] = 1;
    bmp[28] = 24;
    Bytes pcx(128, 0);
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    // These are the last column and row, counted from 0, and the first ones stay 0 in bytes 4 to
    // 7: 65,535 - 0 + 1 = 65,536. The pixel count is 2^32, which is also 0 in 32 bits.
    pcx[8] = pcx[9] = pcx[10] = pcx[11] = 0xFF;  // 65,536 x 65,536
    const struct {
        Bytes bytes;
        const char* name;
        const char* size;
    } cases[] = {
        {tga, "huge.tga", "65,535 x 65,535 pixels"},
        {bmp, "huge.bmp", "19,968 x 16,777,216 pixels"},
        {pcx, "huge.pcx", "65,536 x 65,536 pixels"},
    };
    for (const auto& c : cases) {
        tool_test::write_file(folder / c.name, c.bytes);
        CommandResult r = picture_tool("convert " + quote(folder / c.name) + " " + quote(folder / "out.iff"));
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
        // The dimensions in the message must be those the header claims, which shows that it was
        // read correctly and not refused for some other reason.
        EXPECT_NE(r.output.find(std::string(c.size) + ", more than the 134,217,728 the tool reads"), std::string::npos)
            << c.name << ": " << r.output;
    }
    EXPECT_FALSE(fs::exists(folder / "out.iff"));
}

}  // namespace
