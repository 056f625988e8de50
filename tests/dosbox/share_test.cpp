// A shared intro's DOS bundle as its receiver uses it: `intro-picture share --dos` makes the .zip,
// unzip puts it in a folder of its own, and DOSBox runs what the bundle's dosbox.conf runs there.
// Its screens in both holds equal the software PC's frames of the same moments, pixel for pixel,
// and DOSBox closes when the intro ends, as the bundle's README says.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/dosbox/dosbox_session.h"
#include "tests/dosbox/test_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool read_png(const std::filesystem::path& file, dosbox::Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
        error = "cannot read " + file.string() + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = "cannot decode " + file.string() + ": " + png.message;
        return false;
    }
    return true;
}

size_t differing_pixels(const dosbox::Image& a, const dosbox::Image& b) {
    if (a.width != b.width || a.height != b.height) return static_cast<size_t>(-1);
    size_t count = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        count += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return count;
}

bool wait_for_screen(dosbox::Session& session, const dosbox::Image& wanted, std::chrono::milliseconds timeout,
                     size_t& closest) {
    closest = static_cast<size_t>(-1);
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end && session.running()) {
        dosbox::Image shot;
        if (session.screenshot(shot)) {
            closest = std::min(closest, differing_pixels(shot, wanted));
            if (closest == 0) return true;
        }
        std::this_thread::sleep_for(40ms);
    }
    return false;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    intro_test::TestFolder folder("share");
    const std::filesystem::path root = folder.path().parent_path();
    const std::filesystem::path zip = root / "intro.zip";
    std::string output;
    ASSERT_EQ(dosbox::run({INTRO_PICTURE_TOOL, "share", "-C", INTRO_SAMPLES, "--dos", zip.string()}, &output, {}, 60s),
              0)
        << output;
    ASSERT_EQ(dosbox::run({"unzip", "-q", zip.string(), "-d", folder.path().string()}, &output, {}, 60s), 0) << output;
    for (const char* name : {"INTRO.COM", "KELU.DAT", "RA07.DAT", "README.TXT", "dosbox.conf"})
        ASSERT_TRUE(folder.exists(name)) << name << " is not in the bundle";
    EXPECT_EQ(folder.read("KELU.DAT"), read_text(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat"));
    EXPECT_EQ(folder.read("RA07.DAT"), read_text(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat"));
    EXPECT_EQ(folder.read("INTRO.COM"), read_text(intro_test::com_program("INTRO.COM")));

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
