// convert and export as people who make pictures use them: hard images always give a picture
// that fits, pixel art comes back pixel for pixel, fixed palettes and borders are honoured, and
// outputs go where their names say without destroying anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <set>

#include "picture/ilbm_writer.h"
#include "tests/picture/hard_images.h"
#include "tests/support/tool_test_support.h"

namespace {

using tool_test::Bytes;
using tool_test::CommandResult;
using tool_test::make_image;
using tool_test::netpbm_view;
using tool_test::picture_tool;
using tool_test::pixel;
using tool_test::png_view;
using tool_test::Ppm;
using tool_test::ppm_bytes;
using tool_test::quote;
using tool_test::ScratchFolder;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void run_ok(const std::string& command) {
    CommandResult r = tool_test::run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

// What the picture shows, twice: netpbm's reading and export's PNG must agree.
Ppm shown(const fs::path& picture) {
    const fs::path png = picture.string() + ".shown.png";
    CommandResult r = picture_tool("export " + quote(picture) + " " + quote(png));
    EXPECT_EQ(r.status, 0) << r.output;
    Ppm by_export = png_view(png), by_netpbm = netpbm_view(picture);
    EXPECT_EQ(by_export.width, 640);
    EXPECT_EQ(by_export.rgb, by_netpbm.rgb) << "export and ilbmtoppm disagree on " << picture;
    fs::remove(png);
    return by_export;
}

TEST(Convert, HardImagesAlwaysGiveAPictureThatFitsAndSayWhatWasLowered) {
    ScratchFolder folder;
    for (const hard_images::Image& image : hard_images::all()) {
        const fs::path ppm = folder / (image.name + ".ppm"), jpeg = folder / (image.name + ".jpg"),
                       out = folder / (image.name + ".iff");
        tool_test::write_file(ppm, ppm_bytes({hard_images::width, hard_images::height, image.rgb}));
        run_ok("pnmtojpeg -quality=90 " + quote(ppm) + " > " + quote(jpeg));

        CommandResult strict = picture_tool("convert --strict " + quote(jpeg) + " " + quote(out));
        EXPECT_EQ(strict.status, 1) << image.name << " fits as it is; it is no test of fitting";
        EXPECT_TRUE(contains(strict.output, "nothing was written")) << strict.output;
        EXPECT_FALSE(fs::exists(out));

        CommandResult r = picture_tool("convert " + quote(jpeg) + " " + quote(out));
        ASSERT_EQ(r.status, 0) << image.name << "\n" << r.output;
        const auto size = fs::file_size(out);
        EXPECT_LE(size, intro::picture_bytes) << image.name;
        EXPECT_TRUE(contains(r.output, "to fit 153,600 bytes")) << r.output;
        EXPECT_TRUE(contains(r.output, "dithering lowered to ")) << r.output;
        shown(out);
        // The sizes and settings chosen, for the record (the test log and the XML report).
        std::string said = r.output.substr(r.output.find(": dithering") + 2);
        said.erase(said.find_last_not_of('\n') + 1);
        ::testing::Test::RecordProperty(image.name, std::to_string(size) + " bytes, " + said);
        std::printf("%-8s %7ju bytes  %s\n", image.name.c_str(), static_cast<uintmax_t>(size), said.c_str());
    }
}

// Pixel art: 16 colours the player shows exactly, none of them black, in blocks of a few pixels.
Ppm pixel_art(int width, int height) {
    return make_image(width, height, [](int x, int y) {
        picture::Rgb c = tool_test::exact_colour(((x / 5) * 3 + (y / 7) * 5 + (x / 13) * (y / 11)) % 16);
        c.g = picture::player_colour({0, static_cast<uint8_t>(c.g | 0x40), 0}).g;  // no black
        return c;
    });
}

TEST(Convert, PixelArtComesBackPixelForPixelAtEverySize) {
    struct Case {
        int width, height;
        int x, y, scaled_width, scaled_height;  // where it lies on the screen
    };
    for (Case c : {Case{320, 200, 0, 40, 640, 400}, Case{400, 300, 0, 0, 640, 480}, Case{640, 480, 0, 0, 640, 480},
                   Case{256, 240, 64, 0, 512, 480}}) {
        ScratchFolder folder;
        const Ppm art = pixel_art(c.width, c.height);
        std::set<uint32_t> colours;
        for (size_t i = 0; i < art.rgb.size(); i += 3)
            colours.insert(uint32_t{art.rgb[i]} << 16 | uint32_t{art.rgb[i + 1]} << 8 | art.rgb[i + 2]);
        ASSERT_EQ(colours.size(), 16u);
        tool_test::write_file(folder / "art.ppm", ppm_bytes(art));
        run_ok("pnmtopng " + quote(folder / "art.ppm") + " > " + quote(folder / "art.png"));
        CommandResult r = picture_tool("convert " + quote(folder / "art.png") + " " + quote(folder / "art.iff"));
        ASSERT_EQ(r.status, 0) << r.output;
        const Ppm screen = shown(folder / "art.iff");

        // No colour but the art's own, the border included.
        std::set<uint32_t> used;
        for (size_t i = 0; i < screen.rgb.size(); i += 3)
            used.insert(uint32_t{screen.rgb[i]} << 16 | uint32_t{screen.rgb[i + 1]} << 8 | screen.rgb[i + 2]);
        for (uint32_t u : used)
            EXPECT_TRUE(colours.count(u)) << c.width << "x" << c.height << ": colour " << std::hex << u;
        // Sampled back to its own size (ImageMagick's nearest-neighbour -sample), it is the art.
        const std::string geometry = std::to_string(c.scaled_width) + "x" + std::to_string(c.scaled_height) + "+" +
                                     std::to_string(c.x) + "+" + std::to_string(c.y);
        tool_test::write_file(folder / "screen.ppm", ppm_bytes(screen));
        Ppm back = tool_test::read_ppm_of("convert " + quote(folder / "screen.ppm") + " -crop " + geometry +
                                          " +repage -sample " + std::to_string(c.width) + "x" +
                                          std::to_string(c.height) + "! ppm:-");
        EXPECT_EQ(back.rgb, art.rgb) << c.width << "x" << c.height;
        if (c.y > 0 || c.x > 0) {
            EXPECT_TRUE(contains(r.output, "black would make 17 colours")) << r.output;
        }
    }
}

TEST(Convert, BorderColourIsAsAskedAndTransparencyLiesOnIt) {
    ScratchFolder folder;
    // 320 x 200 with a transparent left half: the rest is red.
    run_ok("convert -size 160x200 xc:none -size 160x200 xc:red +append " + quote(folder / "half.png"));
    struct Case {
        const char* option;
        picture::Rgb border;
    };
    for (Case c : {Case{"", {0, 0, 0}}, Case{"--border '#00FF00'", {0, 0xFF, 0}},
                   Case{"--border white", {0xFF, 0xFF, 0xFF}}, Case{"--border auto", {0xFF, 0, 0}}}) {
        CommandResult r = picture_tool(std::string("convert ") + c.option + " " + quote(folder / "half.png") + " " +
                                       quote(folder / "half.iff"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "transparent parts; they are laid over the border colour")) << r.output;
        const Ppm screen = shown(folder / "half.iff");
        EXPECT_EQ(pixel(screen, 5, 5), c.border) << c.option;      // the border
        EXPECT_EQ(pixel(screen, 100, 240), c.border) << c.option;  // the transparent half
        EXPECT_EQ(pixel(screen, 500, 240), (picture::Rgb{0xFF, 0, 0})) << c.option;
    }
}

TEST(Convert, AFixedPaletteGivesItsColoursInItsOrder) {
    ScratchFolder folder;
    const std::vector<picture::Rgb> palette = {
        {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0xAA, 0x00, 0x00}, {0x00, 0x55, 0xAA}, {0x55, 0xAA, 0x55}};
    std::string gpl = "GIMP Palette\nName: five\nColumns: 5\n# comment\n";
    for (const picture::Rgb& c : palette)
        gpl += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\tcolour\n";
    tool_test::write_file(folder / "five.gpl", Bytes(gpl.begin(), gpl.end()));
    tool_test::write_file(folder / "five.ppm",
                          ppm_bytes(make_image(5, 1, [&](int x, int) { return palette[static_cast<size_t>(x)]; })));
    tool_test::write_file(
        folder / "photo.ppm", ppm_bytes(make_image(900, 700, [](int x, int y) {
            return picture::Rgb{static_cast<uint8_t>(x * 255 / 900), static_cast<uint8_t>(y * 255 / 700), 90};
        })));
    for (const char* file : {"five.gpl", "five.ppm"}) {
        CommandResult r = picture_tool("convert --palette " + quote(folder / file) + " " + quote(folder / "photo.ppm") +
                                       " " + quote(folder / "photo.iff"));
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes picture = tool_test::read_file(folder / "photo.iff");
        const size_t cmap = 48;  // encode_ilbm's layout: the colour map's data
        ASSERT_EQ(std::string(picture.begin() + 40, picture.begin() + 44), "CMAP");
        for (size_t i = 0; i < palette.size(); ++i)
            EXPECT_EQ((picture::Rgb{picture[cmap + i * 3], picture[cmap + i * 3 + 1], picture[cmap + i * 3 + 2]}),
                      picture::player_colour(palette[i]))
                << file << " colour " << i;
        const Ppm screen = shown(folder / "photo.iff");
        std::set<uint32_t> used;
        for (size_t i = 0; i < screen.rgb.size(); i += 3)
            used.insert(uint32_t{screen.rgb[i]} << 16 | uint32_t{screen.rgb[i + 1]} << 8 | screen.rgb[i + 2]);
        EXPECT_GE(used.size(), 4u) << file;
        for (uint32_t u : used) {
            bool in_palette = false;
            for (const picture::Rgb& c : palette)
                in_palette = in_palette || u == (uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
            EXPECT_TRUE(in_palette) << file << ": colour " << std::hex << u;
        }
    }
    // A paint program's 256-entry palette: its first 16 entries are the picture's.
    std::string long_gpl = "GIMP Palette\nName: many\n";
    for (int i = 0; i < 20; ++i) long_gpl += std::to_string(i * 12) + " 0 0 c\n";
    tool_test::write_file(folder / "many.gpl", Bytes(long_gpl.begin(), long_gpl.end()));
    CommandResult many = picture_tool("convert --palette " + quote(folder / "many.gpl") + " " +
                                      quote(folder / "photo.ppm") + " " + quote(folder / "many.iff"));
    EXPECT_EQ(many.status, 0) << many.output;
    EXPECT_TRUE(contains(many.output, "many.gpl has 20 colours; the first 16 are used")) << many.output;
    tool_test::write_file(folder / "bad.gpl",
                          Bytes{'G', 'I', 'M', 'P', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', '\n', '9', ' ', 'x', '\n'});
    CommandResult bad = picture_tool("convert --palette " + quote(folder / "bad.gpl") + " " +
                                     quote(folder / "photo.ppm") + " " + quote(folder / "other.iff"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.output, "bad.gpl, line 2")) << bad.output;
    CommandResult photo_palette = picture_tool("convert --palette " + quote(folder / "photo.ppm") + " " +
                                               quote(folder / "photo.ppm") + " " + quote(folder / "other.iff"));
    EXPECT_EQ(photo_palette.status, 1);
    EXPECT_TRUE(contains(photo_palette.output, "has more than 16 colours")) << photo_palette.output;
    EXPECT_FALSE(fs::exists(folder / "other.iff"));
}

TEST(Export, WritesAnIndexedPngWithSixteenColours) {
    ScratchFolder folder;
    tool_test::write_file(folder / "art.ppm", ppm_bytes(pixel_art(640, 480)));
    ASSERT_EQ(picture_tool("convert " + quote(folder / "art.ppm") + " " + quote(folder / "art.iff")).status, 0);
    ASSERT_EQ(picture_tool("export " + quote(folder / "art.iff") + " " + quote(folder / "art.png")).status, 0);
    const Bytes png = tool_test::read_file(folder / "art.png");
    ASSERT_GT(png.size(), 41u);
    EXPECT_EQ(png[24], 4) << "bit depth";
    EXPECT_EQ(png[25], 3) << "colour type: indexed";
    const std::string text(png.begin(), png.end());
    const size_t plte = text.find("PLTE");
    ASSERT_NE(plte, std::string::npos);
    EXPECT_EQ(png[plte - 1], 48) << "16 entries of 3 bytes";
}

TEST(Outputs, StandardOutputAndFailedConversionsToEachKindOfTarget) {
    ScratchFolder folder;
    tool_test::write_file(folder / "art.ppm", ppm_bytes(pixel_art(320, 200)));
    const std::string image = quote(folder / "art.ppm");
    ASSERT_EQ(picture_tool("convert " + image + " " + quote(folder / "art.iff")).status, 0);
    const Bytes picture = tool_test::read_file(folder / "art.iff");

    // "-" and /dev/stdout are standard output, as it is: a file opened to append keeps its start.
    tool_test::write_file(folder / "log", Bytes{'s', 't', 'a', 'r', 't'});
    run_ok(quote(INTRO_PICTURE) + " convert " + image + " - >> " + quote(folder / "log"));
    run_ok(quote(INTRO_PICTURE) + " convert " + image + " /dev/stdout >> " + quote(folder / "log"));
    Bytes expected{'s', 't', 'a', 'r', 't'};
    expected.insert(expected.end(), picture.begin(), picture.end());
    expected.insert(expected.end(), picture.begin(), picture.end());
    EXPECT_EQ(tool_test::read_file(folder / "log"), expected);
    // "-" as input: the format told by the bytes.
    run_ok("cat " + image + " | " + quote(INTRO_PICTURE) + " convert - - | " + quote(INTRO_PICTURE) + " export - - > " +
           quote(folder / "piped.png"));
    EXPECT_EQ(png_view(folder / "piped.png").rgb, netpbm_view(folder / "art.iff").rgb);

    // A conversion that fails touches no kind of target; a FIFO is not even opened (the tool
    // would wait for a reader).
    tool_test::write_file(folder / "old.iff", Bytes{'o', 'l', 'd'});
    fs::create_symlink("old.iff", folder / "link.iff");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const char* target : {"old.iff", "link.iff", "fifo", "new.iff"}) {
        CommandResult r = tool_test::run("timeout 20 " + quote(INTRO_PICTURE) + " convert " +
                                         quote(folder / "missing.png") + " " + quote(folder / target));
        EXPECT_EQ(r.status, 1) << target << "\n" << r.output;
    }
    EXPECT_EQ(tool_test::read_file(folder / "old.iff"), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_symlink(folder / "link.iff"));
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    EXPECT_FALSE(fs::exists(folder / "new.iff"));
    EXPECT_EQ(tool_test::files_in(folder.path()), 7u) << "a temporary file was left behind";
}

TEST(Outputs, StandardOutputOnATerminalIsRefused) {
    if (tool_test::run("command -v script").status != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchFolder folder;
    tool_test::write_file(folder / "art.ppm", ppm_bytes(pixel_art(320, 200)));
    // script runs the tool with a terminal as its standard output.
    CommandResult r = tool_test::run("script -qec \"" + quote(INTRO_PICTURE) + " convert " + quote(folder / "art.ppm") +
                                     " -\" /dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "not writing a picture to a terminal")) << r.output;
}

TEST(Outputs, ANameWhoseExtensionSaysAnotherFormatIsWrittenWithAWarning) {
    ScratchFolder folder;
    tool_test::write_file(folder / "art.ppm", ppm_bytes(pixel_art(320, 200)));
    struct Case {
        std::string command;
        bool warns;
    };
    const std::string image = quote(folder / "art.ppm");
    for (const Case& c : {Case{"convert " + image + " " + quote(folder / "a.png"), true},
                          Case{"convert " + image + " " + quote(folder / "a.dat"), false},
                          Case{"convert " + image + " " + quote(folder / "a.IFF"), false},
                          Case{"export " + quote(folder / "a.dat") + " " + quote(folder / "b.iff"), true},
                          Case{"export " + quote(folder / "a.dat") + " " + quote(folder / "b.png"), false}}) {
        CommandResult r = picture_tool(c.command);
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.output;
        EXPECT_EQ(contains(r.output, "warning:") && contains(r.output, "the name says"), c.warns) << c.command << "\n"
                                                                                                  << r.output;
    }
    CommandResult r = picture_tool("export " + quote(folder / "a.png") + " " + quote(folder / "c.png"));
    EXPECT_EQ(r.status, 0) << "a.png holds an ILBM picture: " << r.output;
    r = picture_tool("export " + quote(folder / "b.png") + " " + quote(folder / "d.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "is a PNG image, not an ILBM picture")) << r.output;
    EXPECT_FALSE(fs::exists(folder / "d.png"));
}

}  // namespace
