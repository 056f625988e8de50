// Every output of a run held against its frame log by intro-frame-check: the player headless with
// --frame-log, --record in each format and --screenshot at frames of both pictures, on picture
// pairs made here to break each cache a recorder keeps (the same palette, the same pixels, a
// picture all black, pictures drawn while the screen is black), on key presses in fades, on a
// missing picture and on too little memory. Each scenario and format is a test of its own, so that
// CTest runs them side by side.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "frontend/recording/formats.h"
#include "runs.h"
#include "tests/support/scratch_folder.h"

namespace frame_check_test {
namespace {

using picture::IndexedImage;

struct Scenario {
    std::string name;
    std::function<void(const fs::path&)> pictures;  // writes kelu.dat and ra07.dat into the folder; null: the samples
    std::vector<std::string> options;
    std::vector<uint64_t> screenshots;  // frames of both pictures
    bool both_shown = true;             // the run shows both pictures (exit status 0)
};

IndexedImage columns(const std::array<picture::Rgb, 16>& palette) {
    return image_of(palette, [](int x, int) { return x / 40; });
}
IndexedImage rows(const std::array<picture::Rgb, 16>& palette) {
    return image_of(palette, [](int, int y) { return y / 30; });
}
IndexedImage squares(const std::array<picture::Rgb, 16>& palette, int size) {
    return image_of(palette, [size](int x, int y) { return (x / size + y / size * 3) % 16; });
}

void pair(const fs::path& dir, const IndexedImage& first, const IndexedImage& second) {
    write_picture(dir / "kelu.dat", first);
    write_picture(dir / "ra07.dat", second);
}

// A pair and key presses from a seed: pictures of blocks, palettes that may share entries or be
// black, keys anywhere in the run.
Scenario generated(unsigned seed) {
    std::mt19937 random(seed);
    auto palette = [&random] {
        std::array<picture::Rgb, 16> p{};
        int kind = static_cast<int>(random() % 4);
        for (auto& c : p) {
            if (kind == 0) break;  // all black
            c = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
            if (kind == 1) c = {c.r, c.r, c.r};  // greys, some alike after the player's 6 bits
        }
        return p;
    };
    auto blocks = [&random](const std::array<picture::Rgb, 16>& p) {
        int w = 8 << (random() % 5), h = 8 << (random() % 5);
        unsigned salt = static_cast<unsigned>(random());
        return image_of(p, [=](int x, int y) {
            return static_cast<int>(
                (static_cast<unsigned>(x / w) * 7919u + static_cast<unsigned>(y / h) * 104729u + salt) % 16);
        });
    };
    auto first_palette = palette();
    IndexedImage first = blocks(first_palette);
    IndexedImage second = random() % 3 == 0 ? first : blocks(random() % 2 ? first_palette : palette());
    if (random() % 4 == 0) second.palette = first.palette;
    std::vector<std::string> options;
    std::string keys;
    for (int k = static_cast<int>(random() % 3); k > 0; --k)
        keys += (keys.empty() ? "" : ",") + std::to_string(2 + random() % 600) + ":space";
    if (!keys.empty()) options = {"--keys", keys};
    return {"seed" + std::to_string(seed),
            [first, second](const fs::path& dir) { pair(dir, first, second); },
            options,
            {100, 450}};
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> s = {
            {"samples", nullptr, {}, {200, 500}},
            {"same_palette",
             [](const fs::path& d) { pair(d, columns(ramp(255, 128, 64)), rows(ramp(255, 128, 64))); },
             {},
             {200, 500}},
            {"same_pixels",
             [](const fs::path& d) { pair(d, squares(ramp(255, 0, 0), 32), squares(ramp(0, 255, 255), 32)); },
             {},
             {200, 500}},
            // Indices drawn under a black palette: the screen shows nothing of them.
            {"black_first_picture",
             [](const fs::path& d) { pair(d, squares({}, 16), columns(ramp(200, 255, 100))); },
             {},
             {200, 500}},
            {"black_second_picture",
             [](const fs::path& d) { pair(d, columns(ramp(200, 255, 100)), squares({}, 16)); },
             {},
             {200, 500}},
            {"key_in_fade_in", nullptr, {"--keys", "60:space"}, {50, 300}},
            {"key_in_fade_out", nullptr, {"--keys", "270:space"}, {200, 280}},
            {"missing_second_picture",
             [](const fs::path& d) { write_picture(d / "kelu.dat", squares(ramp(128, 255, 0), 24)); },
             {},
             {200, 400},
             false},
            {"memory_too_small", nullptr, {"--memory", "300"}, {100}, false},
        };
        return s;
    }();
    return all;
}

struct Format {
    std::string name;
    std::string extension;
    std::vector<std::string> options;
    double psnr_floor = 0;  // a lossy format's, against the .mkv of the same run; 0: exact
};

// Every format of the player's table, and each that --lossless makes exact once more with it. A
// lossy format's floor stands 1.5 dB under the lowest frame of every scenario here (sharp edges
// through 4:2:0): 28.0 dB in .webm, 28.6 dB in .mp4, both on the samples; a new one starts at
// the lower of them.
double psnr_floor(const std::string& extension) { return extension == "mp4" ? 27 : 26.5; }

std::vector<Format> table_formats() {
    std::vector<Format> all;
    for (const frontend::RecordFormat& f : frontend::record_formats()) {
        std::string extension = std::string(f.extensions[0]).substr(1);
        all.push_back({extension, extension, {}, f.is_lossless ? 0 : psnr_floor(extension)});
        if (!f.is_lossless && f.has_lossless_coding())
            all.push_back({extension + "_lossless", extension, {"--lossless"}});
    }
    return all;
}

const std::vector<Format> formats = table_formats();

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }
void PrintTo(const Format& f, std::ostream* out) { *out << f.name; }

struct Made {
    fs::path log;
    fs::path recording;
    std::vector<std::pair<uint64_t, fs::path>> screenshots;
};

// The player on the scenario's pictures, recording `extension`; the screenshots asked for.
Made play(const fs::path& dir, const Scenario& scenario, const std::string& tag, const std::string& extension,
          const std::vector<std::string>& record_options) {
    fs::path pictures = samples;
    if (scenario.pictures) {
        pictures = dir / "pictures";
        fs::create_directories(pictures);
        scenario.pictures(pictures);
    }
    Made made{dir / (tag + ".jsonl"), dir / (tag + "." + extension), {}};
    std::vector<std::string> args = {"--headless",      "-C",       pictures.string(),      "--frame-log",
                                     made.log.string(), "--record", made.recording.string()};
    args.insert(args.end(), record_options.begin(), record_options.end());
    args.insert(args.end(), scenario.options.begin(), scenario.options.end());
    for (uint64_t frame : scenario.screenshots) {
        fs::path shot = dir / (tag + "-" + std::to_string(frame) + ".png");
        made.screenshots.emplace_back(frame, shot);
        args.insert(args.end(), {"--screenshot", std::to_string(frame) + ":" + shot.string()});
    }
    test_process::Result r = run(player, args);
    // A screenshot of a frame the run never reached is an output not written (status 1); else a
    // run without both pictures shown ends with 3, one that showed them with 0.
    std::string log = read_text(made.log);
    bool all_reached = true;
    for (uint64_t frame : scenario.screenshots)
        all_reached = all_reached && log.find("{\"frame\":" + std::to_string(frame) + ",") != std::string::npos;
    EXPECT_EQ(r.status, !all_reached ? 1 : scenario.both_shown ? 0 : 3) << r.err;
    return made;
}

class Outputs : public ::testing::TestWithParam<std::tuple<Scenario, Format>> {};

TEST_P(Outputs, EveryFrameOfTheRecordingAndEachScreenshotIsTheFrameLogs) {
    const auto& [scenario, format] = GetParam();
    test_support::ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    Made made = play(dir, scenario, "run", format.extension, format.options);
    std::vector<std::string> args = {"--log", made.log.string(), "--recording", made.recording.string()};
    if (format.psnr_floor > 0) {
        // The same run again, losslessly, as the reference: the player is deterministic.
        Made reference = play(dir, scenario, "reference", "mkv", {});
        ASSERT_EQ(read_text(reference.log), read_text(made.log));
        args.insert(args.end(),
                    {"--against", reference.recording.string(), "--psnr-floor", std::to_string(format.psnr_floor)});
    }
    std::string log = read_text(made.log);
    for (const auto& [frame, file] : made.screenshots) {
        // A frame the run never reached has no screenshot (the player says so on stderr).
        bool reached = log.find("{\"frame\":" + std::to_string(frame) + ",") != std::string::npos;
        ASSERT_EQ(fs::exists(file), reached) << file;
        if (reached) args.insert(args.end(), {"--screenshot", std::to_string(frame) + ":" + file.string()});
    }
    test_process::Result check = run(checker, args);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    std::cout << check.out;
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Scenario, Format>>& info) {
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryScenarioAndFormat, Outputs,
                         ::testing::Combine(::testing::ValuesIn(scenarios()), ::testing::ValuesIn(formats)), case_name);

// Pairs and key scripts from fixed seeds, recorded as GIF, the format with the most to get wrong
// (merged pictures, reused index images and encodings).
std::vector<Scenario> generated_scenarios() {
    std::vector<Scenario> s;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) s.push_back(generated(seed));
    return s;
}
INSTANTIATE_TEST_SUITE_P(GeneratedPairs, Outputs,
                         ::testing::Combine(::testing::ValuesIn(generated_scenarios()), ::testing::Values(formats[0])),
                         case_name);

}  // namespace
}  // namespace frame_check_test
