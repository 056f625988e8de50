// A shared intro's DOS bundle as its receiver uses it: `intro-picture share --dos` makes the .zip,
// unzip puts it in a folder of its own, and DOSBox runs what the bundle's dosbox.conf runs there.
// Its screens in both holds equal the software PC's frames of the same moments, pixel for pixel,
// and DOSBox closes when the intro ends, as the bundle's README says.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/dosbox/dosbox_session.h"
#include "tests/dosbox/screen_match.h"
#include "tests/dosbox/test_folder.h"

namespace {

using namespace std::chrono_literals;
using intro_test::read_png;
using intro_test::TestFolder;
using intro_test::wait_for_screen;

// The lines of `section` in a DOSBox config ("[autoexec]": its commands), comments and blank
// lines left out.
std::vector<std::string> section_lines(const std::string& config, const std::string& section) {
    std::vector<std::string> lines;
    std::istringstream in(config);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inside = line == section;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

TEST(SharedDosBundle, UnzippedItPlaysInDosboxAsOnTheSoftwarePcAndClosesAtTheEnd) {
    // Given the bundle of the samples, unzipped into a folder of its own
    TestFolder folder("share");
    const std::filesystem::path root = folder.path().parent_path();
    const std::filesystem::path zip = root / "intro.zip";
    std::string output;
    ASSERT_EQ(dosbox::run({INTRO_PICTURE_TOOL, "share", "-C", INTRO_SAMPLES, "--dos", zip.string()}, &output, {}, 60s),
              0)
        << output;
    ASSERT_EQ(dosbox::run({"unzip", "-q", zip.string(), "-d", folder.path().string()}, &output, {}, 60s), 0) << output;
    for (const char* name : {"INTRO.COM", "KELU.DAT", "RA07.DAT", "README.TXT", "dosbox.conf"})
        ASSERT_TRUE(folder.exists(name)) << name << " is not in the bundle";
    EXPECT_EQ(folder.read("KELU.DAT"), TestFolder::read_file(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat"));
    EXPECT_EQ(folder.read("RA07.DAT"), TestFolder::read_file(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat"));
    EXPECT_EQ(folder.read("INTRO.COM"), TestFolder::read_file(intro_test::com_program("INTRO.COM")));

    // Its dosbox.conf mounts the folder it is in as C:, shows mode 12h as a 640 x 480 window (the
    // settings under which the harness compares screens) and runs the intro, then leaves.
    const std::string config = folder.read("dosbox.conf");
    std::vector<std::string> autoexec = section_lines(config, "[autoexec]");
    ASSERT_GE(autoexec.size(), 3u) << config;
    EXPECT_EQ(autoexec[0], "mount c .");
    EXPECT_EQ(autoexec[1], "c:");
    const std::vector<std::string> commands(autoexec.begin() + 2, autoexec.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"INTRO.COM", "exit"}));
    for (const auto& [section, setting] : std::vector<std::pair<std::string, std::string>>{
             {"[sdl]", "output=surface"}, {"[render]", "scaler=none"}, {"[render]", "aspect=false"}}) {
        std::vector<std::string> lines = section_lines(config, section);
        EXPECT_NE(std::find(lines.begin(), lines.end(), setting), lines.end()) << section << " " << setting;
    }

    // The software PC's frames of the same folder: late in the first hold, which runs its 240
    // frames, and late in the second, after the first's fade-out and the second's fade-in
    const std::filesystem::path expected_dir = root / "expected";
    std::filesystem::create_directories(expected_dir);
    const uint64_t frames[2] = {190, 240 + 65 + 150};
    std::vector<std::string> argv{INTRO_PLAYER, "--headless", "-C", folder.path().string()};
    for (uint64_t frame : frames)
        argv.push_back("--screenshot=" + std::to_string(frame) + ":" +
                       (expected_dir / (std::to_string(frame) + ".png")).string());
    ASSERT_EQ(dosbox::run(argv, &output, {}, 120s), 0) << output;
    dosbox::Image expected[2];
    std::string error;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(read_png(expected_dir / (std::to_string(frames[i]) + ".png"), expected[i], error)) << error;

    // When DOSBox runs the bundle's commands with that folder as C:
    dosbox::Session session(folder.path(), commands);
    ASSERT_TRUE(session.start()) << session.error();

    // Then each hold shows the software PC's frame, and a key after the second ends the intro and DOSBox
    size_t closest = 0;
    ASSERT_TRUE(wait_for_screen(session, expected[0], 90s, closest))
        << "no screenshot equalled the software PC's first hold; closest differed in " << closest << " pixels\n"
        << session.log();
    ASSERT_TRUE(wait_for_screen(session, expected[1], 30s, closest))
        << "no screenshot equalled the software PC's second hold; closest differed in " << closest << " pixels";
    ASSERT_TRUE(session.type({"space"}));
    EXPECT_TRUE(session.wait_for_exit(30s)) << "DOSBox stayed after the intro\n" << session.log();
}

}  // namespace
