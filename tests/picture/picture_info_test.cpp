// info's diagnosis of damaged pictures: each damage gives the reason the player fails.
#include "picture/picture_info.h"

#include <gtest/gtest.h>

#include <functional>

#include "picture/ilbm_writer.h"
#include "tests/support/tool_test_support.h"

namespace {

using tool_test::Bytes;

Bytes good_picture() {
    picture::IndexedImage image;
    image.pixels.resize(640 * 480);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>((i / 640 + i % 640 / 40) & 15);
    for (int c = 0; c < 16; ++c) image.palette[static_cast<size_t>(c)] = {static_cast<uint8_t>(c * 16), 0x80, 0x40};
    return picture::encode_ilbm(image);
}

// Offsets in a file from encode_ilbm: BMHD at 12 (data 20), CMAP at 40 (data 48), BODY at 96.
constexpr size_t bmhd_data = 20, cmap_at = 40, body_at = 96;

void put_u32(Bytes& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t get_u32(const Bytes& f, size_t at) {
    return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
}

void fix_form_length(Bytes& f) { put_u32(f, 4, static_cast<uint32_t>(f.size() - 8)); }

std::string all_problems(const picture::Inspection& r) {
    std::string text;
    for (const std::string& p : r.problems) text += p + "\n";
    return text;
}

TEST(Inspect, AWellMadePictureHasNoProblemAndItsHeaderIsRead) {
    Bytes file = good_picture();
    picture::Inspection r = picture::inspect_picture(file);
    EXPECT_TRUE(r.player_shows_it()) << all_problems(r);
    ASSERT_EQ(r.chunks.size(), 4u);
    EXPECT_EQ(r.chunks[3].id, "BODY");
    EXPECT_EQ(r.chunks[3].offset, body_at);
    EXPECT_EQ(r.header.width, 640);
    EXPECT_EQ(r.header.planes, 4);
    EXPECT_EQ(r.header.compression, 1);
    EXPECT_EQ(r.header.flags, 0x80);
    std::string text = picture::describe("p.iff", file, r);
    EXPECT_NE(text.find("The player shows this picture correctly."), std::string::npos) << text;
}

TEST(Inspect, EachDamageIsReportedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not IFF", [](Bytes& f) { f[0] = 'X'; }, "does not begin with \"FORM\""},
        {"eight planes", [](Bytes& f) { f[bmhd_data + 8] = 8; }, "8 planes"},
        {"narrow",
         [](Bytes& f) {
             f[bmhd_data] = 0x01;
             f[bmhd_data + 1] = 0x40;
         },
         "320 x 480"},
        {"mask plane", [](Bytes& f) { f[bmhd_data + 9] = 1; }, "mask plane"},
        {"compression 2", [](Bytes& f) { f[bmhd_data + 10] = 2; }, "compression 2"},
        {"no body", [](Bytes& f) { f[body_at + 1] = 'A'; }, "no body (BODY)"},
        {"no bitmap header", [](Bytes& f) { f[12] = 'b'; }, "no bitmap header"},
        {"eight colours of sixteen used", [](Bytes& f) { put_u32(f, cmap_at + 4, 24); },
         "8 colours; pixels use colours 8, 9, 10, 11, 12, 13, 14, 15, which keep those of the picture before"},
        {"a width whose rows are not 640's (624: 78 bytes a plane)",
         [](Bytes& f) {
             f[bmhd_data] = 0x02;
             f[bmhd_data + 1] = 0x70;
         },
         "624 x 480"},
        {"too many colours", [](Bytes& f) { put_u32(f, cmap_at + 4, 51); }, "17 colours"},
        {"BODY inside the colour map",
         [](Bytes& f) { std::copy_n("BODY", 4, f.begin() + static_cast<std::ptrdiff_t>(cmap_at) + 8 + 6); },
         "takes the bytes \"BODY\" inside the data of the CMAP chunk at offset 40 as the body"},
        {"CMAP inside the bitmap header",
         [](Bytes& f) { std::copy_n("CMAP", 4, f.begin() + static_cast<std::ptrdiff_t>(bmhd_data) + 12); },
         "takes the bytes \"CMAP\" inside the data of the BMHD chunk"},
        {"colour map after the body",
         [](Bytes& f) {
             Bytes cmap(f.begin() + static_cast<std::ptrdiff_t>(cmap_at),
                        f.begin() + static_cast<std::ptrdiff_t>(body_at));
             f.erase(f.begin() + static_cast<std::ptrdiff_t>(cmap_at),
                     f.begin() + static_cast<std::ptrdiff_t>(body_at));
             f.insert(f.end(), cmap.begin(), cmap.end());
         },
         "comes after the body"},
        {"cut short", [](Bytes& f) { f.resize(f.size() / 2); }, "past the end of the file"},
        {"short body",
         [](Bytes& f) {
             f.resize(body_at + 8 + 100);
             put_u32(f, body_at + 4, 100);
             fix_form_length(f);
         },
         "the rest of the screen keeps the previous picture"},
        {"too large for the player",
         [](Bytes& f) {
             f.resize(153601, 0x55);
             fix_form_length(f);
         },
         "1 more than the 153,600 bytes the player loads"},
    };
    for (const Case& c : cases) {
        Bytes file = good_picture();
        c.damage(file);
        picture::Inspection r = picture::inspect_picture(file);
        EXPECT_FALSE(r.player_shows_it()) << c.name;
        EXPECT_NE(all_problems(r).find(c.reason), std::string::npos) << c.name << ":\n" << all_problems(r);
        std::string text = picture::describe("p.iff", file, r);
        EXPECT_NE(text.find("cannot show this picture correctly"), std::string::npos) << c.name;
    }
}

// What a viewer sees decides: pictures that common converters write (ImageMagick's image,
// netpbm's ppmtoilbm) with a colour map only as long as the colours used, or 630 pixels wide
// (rows of 80 bytes a plane, as 640's), show exactly and are notes at most.
TEST(Inspect, PicturesThatShowExactlyAreNotesNotProblems) {
    tool_test::ScratchFolder folder;
    struct Case {
        const char* what;
        std::string image;  // ImageMagick's arguments making a PPM
        std::string note;
    };
    const std::vector<Case> cases = {
        {"four colours, a map of four",
         "-size 640x480 xc:red -fill blue -draw 'rectangle 10,10 300,300' -fill lime "
         "-draw 'circle 400,300 450,350' -colors 4",
         "the colour map has 4 colours, and no pixel uses colours 4 to 15"},
        {"630 wide", "-size 630x480 xc:navy -fill yellow -draw 'rectangle 10,10 300,300' -colors 16",
         "the picture is 630 pixels wide; its rows take the 80 bytes a plane of 640's, so the player shows it at the "
         "left, and columns 630 to 639 show the rows' padding (colour 0)"},
        {"625 wide, the narrowest with 640's rows",
         "-size 625x480 xc:navy -fill white -draw 'circle 300,200 350,250' -colors 2",
         "columns 625 to 639 show the rows' padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = folder / "p.iff";
        tool_test::CommandResult r =
            tool_test::run("convert " + c.image + " ppm:- | ppmtoilbm -fixplanes 4 > " + tool_test::quote(file));
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes bytes = tool_test::read_file(file);
        picture::Inspection inspection = picture::inspect_picture(bytes);
        EXPECT_TRUE(inspection.player_shows_it()) << all_problems(inspection);
        std::string notes;
        for (const std::string& n : inspection.notes) notes += n + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    }
    // A map of four colours for a picture that uses a fifth: that pixel shows the colour before.
    Bytes file = good_picture();
    put_u32(file, cmap_at + 4, 12);
    picture::Inspection r = picture::inspect_picture(file);
    EXPECT_NE(all_problems(r).find("4 colours; pixels use colours 4, 5,"), std::string::npos) << all_problems(r);
}

TEST(Inspect, HarmlessOddsAreNotesNotProblems) {
    Bytes file = good_picture();
    file[cmap_at + 8] = 0x42;  // the player drops the two low bits
    std::copy_n("ACBM", 4, file.begin() + 8);
    picture::Inspection r = picture::inspect_picture(file);
    EXPECT_TRUE(r.player_shows_it()) << all_problems(r);
    std::string notes;
    for (const std::string& n : r.notes) notes += n + "\n";
    EXPECT_NE(notes.find("6 bits"), std::string::npos) << notes;
    EXPECT_NE(notes.find("not ILBM"), std::string::npos) << notes;
}

// The player's decode ends when its picture buffer is full, so lengths that only overstate the
// file change nothing it shows.
TEST(Inspect, LengthsThatOverstateTheFileAreNotes) {
    Bytes body_longer = good_picture();
    put_u32(body_longer, body_at + 4, get_u32(body_longer, body_at + 4) + 1000);
    Bytes form_longer = good_picture();
    put_u32(form_longer, 4, 0xFFFFFFF7u);
    for (const Bytes& file : {body_longer, form_longer}) {
        picture::Inspection r = picture::inspect_picture(file);
        EXPECT_TRUE(r.player_shows_it()) << all_problems(r);
        std::string notes;
        for (const std::string& n : r.notes) notes += n + "\n";
        EXPECT_NE(notes.find("past the end of the file"), std::string::npos) << notes;
    }
}

TEST(Inspect, AWrongChunkLengthEndsTheChunkListWithANote) {
    Bytes file = good_picture();
    put_u32(file, cmap_at + 4, 24);  // the next "chunk" starts inside the colours
    picture::Inspection r = picture::inspect_picture(file);
    ASSERT_EQ(r.chunks.size(), 3u);
    EXPECT_EQ(r.chunks.back().id, "CMAP");
    std::string notes;
    for (const std::string& n : r.notes) notes += n + "\n";
    EXPECT_NE(notes.find("the length of the CMAP chunk may be wrong"), std::string::npos) << notes;
}

TEST(Inspect, EmptyAndTinyFilesAreDiagnosedWithoutReadingPastThem) {
    for (size_t size : {0, 3, 4, 11, 19, 27}) {
        Bytes file = good_picture();
        file.resize(size);
        picture::Inspection r = picture::inspect_picture(file);
        EXPECT_FALSE(r.player_shows_it()) << size;
        picture::describe("p.iff", file, r);
    }
}

}  // namespace

namespace {
TEST(Inspect, AFileThatIsNoIffFileIsNamedByItsMagicBytes) {
    const std::pair<Bytes, const char*> cases[] = {
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, "it is a PNG image"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0}, "it is a JPEG image"},
        {{'G', 'I', 'F', '8', '9', 'a'}, "it is a GIF image"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "it is a WebP image"},
        {{'x', 'y', 'z', 'w'}, "it is not an IFF file"},
        {{}, "the file is empty"},
    };
    for (const auto& [file, says] : cases) {
        picture::Inspection r = picture::inspect_picture(file);
        EXPECT_NE(all_problems(r).find(says), std::string::npos) << all_problems(r);
    }
}
}  // namespace
