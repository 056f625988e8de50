// The player's verdict on its pictures (status 3 and "holds no picture the intro shows
// correctly") is the run's: it judges the bytes the intro read, not the files afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Bytes;

const std::string player_program = INTRO_PLAYER;
const fs::path samples = INTRO_SAMPLES;

// A sample picture whose bitmap header says 3 planes: the player shows it wrong.
Bytes three_planes(Bytes picture) {
    const std::string id = "BMHD";
    auto at = std::search(picture.begin(), picture.end(), id.begin(), id.end());
    EXPECT_NE(at, picture.end());
    at[8 + 8] = 3;
    return picture;
}

test_process::Result run_swapping(const fs::path& folder, const Bytes& later) {
    test_process::Child child = test_process::start(
        player_program, {"--headless", "-C", folder.string(), "--frame-log", "-", "--keys", "70:space,150:space"});
    // The first picture is on the screen by frame 60; the frame log on a small pipe holds the
    // run there while the file changes under it.
    std::string out = test_process::read_until(
        child.out, [](const std::string& line) { return line.find("\"frame\":60,") != std::string::npos; });
    tool_test::write_file(folder / "kelu.dat.new", later);
    fs::rename(folder / "kelu.dat.new", folder / "kelu.dat");
    return test_process::finish(child, out);
}

TEST(RunVerdict, APictureChangedDuringTheRunChangesNothing) {
    const Bytes good = tool_test::read_file(samples / "kelu.dat");
    const Bytes bad = three_planes(good);
    struct Case {
        const char* what;
        const Bytes& shown;
        const Bytes& later;
        int status;
        std::string said;
    };
    for (const Case& c : {Case{"a good picture replaced by a bad one", good, bad, 0, ""},
                          Case{"a bad picture replaced by a good one", bad, good, 3,
                               "kelu.dat' holds no picture the intro shows correctly: the picture has 3 planes"}}) {
        SCOPED_TRACE(c.what);
        tool_test::ScratchFolder folder;
        tool_test::write_file(folder / "kelu.dat", c.shown);
        fs::copy_file(samples / "ra07.dat", folder / "ra07.dat");
        test_process::Result r = run_swapping(folder.path(), c.later);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.said.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// Pictures that common converters make and the player shows exactly pass: a colour map as
// long as the colours used, a width of 630 whose rows are 640's.
TEST(RunVerdict, ConvertersPicturesThatShowExactlyPass) {
    for (const char* image : {"-size 640x480 xc:red -fill blue -draw 'rectangle 10,10 300,300' -colors 3",
                              "-size 630x480 xc:navy -fill yellow -draw 'rectangle 10,10 300,300' -colors 16"}) {
        SCOPED_TRACE(image);
        tool_test::ScratchFolder folder;
        tool_test::CommandResult made =
            tool_test::run(std::string("convert ") + image + " ppm:- | ppmtoilbm -fixplanes 4 > " +
                           tool_test::quote(folder / "kelu.dat"));
        ASSERT_EQ(made.status, 0) << made.output;
        fs::copy_file(samples / "ra07.dat", folder / "ra07.dat");
        test_process::Result r = test_process::run(
            player_program, {"--headless", "-C", folder.path().string(), "--keys", "70:space,150:space"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
