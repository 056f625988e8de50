// The player run as a user runs it, headless on the sample pictures: its exit status, its
// frame log, recording and screenshots, and how it ends on a signal.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string player_program = INTRO_PLAYER;
const fs::path samples = INTRO_SAMPLES;

struct LogLine {
    uint64_t frame = 0;
    std::string screen;
    bool visible = false;
    std::string keys;
};

std::vector<LogLine> parse_log(const std::string& text) {
    static const std::regex line_pattern(
        R"re(\{"frame":(\d+),"time_ns":\d+,"screen":"([0-9a-f]{16})","visible":(true|false),"keys":\[(.*)\]\})re");
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, line_pattern)) {
            ADD_FAILURE() << "not a frame log line: " << line;
            continue;
        }
        lines.push_back({std::stoull(m[1]), m[2], m[3] == "true", m[4]});
    }
    return lines;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The picture a netpbm decoder makes of a file, as raw RGB bytes (P6 body).
std::string netpbm_rgb(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    // "P6\n640 480\n255\n"
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < out.size(); ++fields) {
        while (at < out.size() && isspace(static_cast<unsigned char>(out[at]))) ++at;
        while (at < out.size() && !isspace(static_cast<unsigned char>(out[at]))) ++at;
    }
    return at < out.size() ? out.substr(at + 1) : std::string();
}

class PlayerTest : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path dir = scratch.path();

    test_process::Result play(std::vector<std::string> args) {
        args.insert(args.begin(), "--headless");
        return test_process::run(player_program, args);
    }
};

TEST_F(PlayerTest, AHeadlessRunShowsBothPicturesWithTheirHoldsAndEndsWithStatus0) {
    fs::path log = dir / "frames.jsonl";
    test_process::Result r = play({"-C", samples.string(), "--frame-log", log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // nothing but the allocation message ever goes to standard output
    std::vector<LogLine> lines = parse_log(read_file(log));
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i].frame, i + 1);

    // Two visible stretches: each from hold frame 2 to the end of its fade-out, both
    // pictures reach component 63, so 239 hold frames and 62 fade-out frames are lit.
    std::vector<std::pair<uint64_t, uint64_t>> lit;
    for (const LogLine& l : lines) {
        if (!l.visible) continue;
        if (lit.empty() || lit.back().second + 1 != l.frame)
            lit.push_back({l.frame, l.frame});
        else
            lit.back().second = l.frame;
    }
    ASSERT_EQ(lit.size(), 2u);
    for (auto [first, last] : lit) EXPECT_EQ(last - first + 1, 239u + 62u);
}

TEST_F(PlayerTest, ScreenshotsOfAHeldPictureMatchNetpbmsDecodeOfTheFile) {
    // Frame 200 is inside the first hold and after its fade-in (which ends by hold frame 128).
    fs::path shot = dir / "kelu.png", black = dir / "black.png";
    test_process::Result r =
        play({"-C", samples.string(), "--screenshot", "200:" + shot.string(), "--screenshot=1:" + black.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shown = netpbm_rgb("pngtopnm '" + shot.string() + "'");
    std::string decoded = netpbm_rgb("ilbmtoppm '" + (samples / "kelu.dat").string() + "' 2>/dev/null");
    ASSERT_EQ(shown.size(), 640u * 480u * 3u);
    EXPECT_TRUE(shown == decoded);
    std::string first = netpbm_rgb("pngtopnm '" + black.string() + "'");
    EXPECT_EQ(first.find_first_not_of('\0'), std::string::npos);
}

TEST_F(PlayerTest, ScriptedKeysAreDeliveredAndLogged) {
    fs::path log = dir / "frames.jsonl";
    test_process::Result r = play({"-C", samples.string(), "--frame-log", log.string(), "--keys", "60:space"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<LogLine> lines = parse_log(read_file(log));
    ASSERT_GT(lines.size(), 63u);
    EXPECT_EQ(lines[59].keys, R"({"key":"space","event":"down"})");
    EXPECT_EQ(lines[62].keys, R"({"key":"space","event":"up"})");
    // The key ended the first hold: the whole run is shorter than two full pictures.
    EXPECT_LT(lines.size(), 2u * (240u + 64u));
}

TEST_F(PlayerTest, TheRecordingPlaysAtTheMachinesSpeed) {
    fs::path gif_path = dir / "run.gif", log = dir / "frames.jsonl";
    test_process::Result r = play({"-C", samples.string(), "--record", gif_path.string(), "--frame-log", log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t frames = parse_log(read_file(log)).size();
    int error = 0;
    GifFileType* gif = DGifOpenFileName(gif_path.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    int total = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        total += gcb.DelayTime;
    }
    EXPECT_LT(gif->ImageCount, static_cast<int>(frames));  // the holds are merged
    // 59.94 frames a second; the last frame lasts until the machine stopped.
    EXPECT_NEAR(total, static_cast<double>(frames) * 100.0 / 59.94, 3.0);
    DGifCloseFile(gif, &error);
}

// A script can tell "both pictures played" (0) from "the intro ended without showing them" (3).
TEST_F(PlayerTest, APathOfTheSequenceThatShowsNotBothPicturesEndsWithStatus3) {
    fs::path empty = dir / "empty";
    fs::create_directories(empty);
    test_process::Result missing = play({"-C", empty.string()});
    EXPECT_EQ(missing.status, 3) << missing.err;
    EXPECT_EQ(missing.out, "");

    test_process::Result short_of_memory = play({"-C", samples.string(), "--memory", "200"});
    EXPECT_EQ(short_of_memory.status, 3) << short_of_memory.err;
    EXPECT_EQ(short_of_memory.out, "ERROR: Memory allocation failed!\r\n");
}

// The program's block and two 153,600-byte buffers, each behind its memory control block, end
// at paragraph 22,098 (345.3 KiB): 346 KiB is the least a run plays in, and the player says so.
TEST_F(PlayerTest, TooLittleMemorySaysHowMuchTheRunNeedsAndKeepsAFrameLogOnStandardOutputJsonLines) {
    const std::string needs = "intro: the intro needs 346 KiB of conventional memory";
    for (const char* memory : {"64", "345"}) {
        SCOPED_TRACE(memory);
        test_process::Result r = play({"-C", samples.string(), "--memory", memory, "--frame-log", "-"});
        EXPECT_EQ(r.status, 3) << r.err;
        // The intro's own text goes to standard error when the log has standard output.
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("ERROR: Memory allocation failed!"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(needs), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("--memory ") + memory + " gives it less"), std::string::npos) << r.err;
    }
    test_process::Result enough = play({"-C", samples.string(), "--memory", "346", "--frame-log", "-"});
    EXPECT_EQ(enough.status, 0) << enough.err;
    EXPECT_EQ(enough.err.find(needs), std::string::npos) << enough.err;
    EXPECT_FALSE(parse_log(enough.out).empty());
}

// Two outputs that would be one file are refused before anything is written; the null device
// takes any number.
TEST_F(PlayerTest, TwoOutputsOnOneFileAreRefusedWithStatus2) {
    const std::string at = dir.string() + "/";
    std::ofstream(dir / "old.gif") << "old";
    fs::create_symlink(dir / "old.gif", dir / "link.gif");
    fs::create_hard_link(dir / "old.gif", dir / "hard.gif");
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--record", at + "x.png", "--screenshot", "100:" + at + "x.png"}, "--record '"},
        {{"--record", at + "y.gif", "--frame-log", at + "y.gif"}, "--frame-log '"},
        {{"--screenshot", "1:" + at + "a.png", "--screenshot", "2:" + at + "sub/../a.png"}, "--screenshot '"},
        {{"--record", at + "link.gif", "--frame-log", at + "old.gif"}, "lead to the same file"},
        {{"--record", at + "hard.gif", "--frame-log", at + "old.gif"}, "lead to the same file"},
        {{"--frame-log", "-", "--screenshot", "9:" + at + "out.png"}, nullptr},  // distinct: runs
    };
    fs::create_directories(dir / "sub");
    fs::create_symlink("/dev/stdout", dir / "out.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"-C", samples.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test_process::Result r = play(args);
        if (c.said == nullptr) {
            EXPECT_EQ(r.status, 2) << r.err;  // stdout twice, through a link
            EXPECT_NE(r.err.find("lead to the same file"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("each output needs a file of its own"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "old.gif"), "old");
        EXPECT_FALSE(fs::exists(dir / "x.png") || fs::exists(dir / "y.gif") || fs::exists(dir / "a.png"));
    }
    test_process::Result discarded = play({"-C", samples.string(), "--frame-log", "/dev/null", "--record",
                                           at + "null.gif", "--screenshot", "5:" + at + "null.png"});
    fs::create_symlink("/dev/null", dir / "null2.png");
    test_process::Result twice_null =
        play({"-C", samples.string(), "--frame-log", "/dev/null", "--screenshot", "5:" + at + "null2.png"});
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    EXPECT_EQ(twice_null.status, 0) << twice_null.err;
}

// An output that fails is named and given up, and nothing else is: the run plays to its end,
// the recording and the other screenshots are complete, and the status is 1.
TEST_F(PlayerTest, AFailingOutputStopsNoOtherAndEveryFailureIsNamed) {
    const std::string at = dir.string() + "/";
    test_process::Result clean = play({"-C", samples.string(), "--record", at + "clean.gif", "--screenshot",
                                       "400:" + at + "clean.png", "--frame-log", at + "clean.jsonl"});
    ASSERT_EQ(clean.status, 0) << clean.err;

    std::vector<std::string> args = {"-C",       samples.string(), "--frame-log",  "/dev/full",
                                     "--record", at + "r.gif",     "--screenshot", "400:" + at + "s.png"};
    // A second full disk, where the test may make one: a screenshot that fails too.
    const bool second_full = mknod((dir / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    if (second_full) {
        fs::create_symlink(dir / "full", dir / "full.png");
        args.insert(args.end(), {"--screenshot", "50:" + at + "full.png"});
    }
    test_process::Result r = play(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("intro: --frame-log: cannot write '/dev/full': the disk is full"), std::string::npos) << r.err;
    if (second_full) {
        EXPECT_NE(r.err.find("intro: --screenshot: cannot write '" + at + "full.png': the disk is full"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(read_file(dir / "r.gif"), read_file(dir / "clean.gif"));
    EXPECT_EQ(read_file(dir / "s.png"), read_file(dir / "clean.png"));
}

// The intro ends silently on a picture it cannot load; the player says which, where and why, and
// ends with status 3.
TEST_F(PlayerTest, APictureThatDoesNotLoadOrShowIsNamedWithItsFolderAndReason) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> said;
    };
    auto copy = [](const char* name, const fs::path& to) { fs::copy_file(samples / name, to); };
    auto bytes = [](const fs::path& to, size_t count, char fill) {
        std::ofstream(to, std::ios::binary) << std::string(count, fill);
    };
    const Case cases[] = {
        {"no pictures", [](const fs::path&) {}, {"no pictures in '", "neither kelu.dat nor ra07.dat", "-C DIR"}},
        {"second missing",
         [&](const fs::path& d) { copy("kelu.dat", d / "kelu.dat"); },
         {"cannot open 'ra07.dat' in '", "-C DIR chooses the folder", "no such file", "after the first picture"}},
        {"first too long",
         [&](const fs::path& d) {
             bytes(d / "KELU.DAT", 153601, 'x');
             copy("ra07.dat", d / "ra07.dat");
         },
         {"KELU.DAT' is 153,601 bytes, more than the 153,600", "without showing anything"}},
        {"first no ILBM",
         [&](const fs::path& d) {
             bytes(d / "kelu.dat", 1000, 'x');
             copy("ra07.dat", d / "ra07.dat");
         },
         {"kelu.dat' holds no picture the intro shows correctly", "intro-picture info '"}},
        {"link out of the folder to a folder",
         [&](const fs::path& d) {
             fs::create_directory_symlink(samples, d / "kelu.dat");
             copy("ra07.dat", d / "ra07.dat");
         },
         {"cannot open 'kelu.dat'", "not a plain file"}},
        {"dangling link",
         [&](const fs::path& d) {
             copy("kelu.dat", d / "kelu.dat");
             fs::create_symlink(d / "gone.dat", d / "ra07.dat");
         },
         {"cannot open 'ra07.dat'", "symbolic link to nothing"}},
        {"a folder by the name",
         [&](const fs::path& d) {
             copy("kelu.dat", d / "kelu.dat");
             fs::create_directory(d / "Ra07.dat");
         },
         {"cannot open 'ra07.dat'", "not a plain file"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        c.make(folder);
        test_process::Result r = play({"-C", folder.string()});
        EXPECT_EQ(r.status, 3) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(fs::canonical(folder).string()), std::string::npos) << c.what << ": " << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << c.what << ": " << r.err;
    }
    // Good pictures: not a word; nor for the user's links to them from a folder of their own.
    test_process::Result good = play({"-C", samples.string()});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    fs::path links = dir / "links";
    fs::create_directories(links);
    fs::create_symlink(samples / "kelu.dat", links / "kelu.dat");
    fs::create_symlink(fs::relative(samples / "ra07.dat", links), links / "RA07.DAT");
    test_process::Result linked = play({"-C", links.string(), "--frame-log", "-"});
    test_process::Result direct = play({"-C", samples.string(), "--frame-log", "-"});
    EXPECT_EQ(linked.status, 0);
    EXPECT_EQ(linked.err, "");
    EXPECT_EQ(linked.out, direct.out) << "the same frames as from the pictures themselves";
}

TEST_F(PlayerTest, WithoutPicturesTheWindowedPlayerOpensNoWindowAndSaysWhy) {
    // No display at all: the player does not need one for a run that ends before its first frame.
    test_process::Result r =
        test_process::run(player_program, {}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, dir);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("no pictures in '" + fs::canonical(dir).string() + "'"), std::string::npos) << r.err;
}

TEST_F(PlayerTest, BadOptionsGetAClearMessageAndStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--scale", "0"},
        {"--memory", "abc"},
        {"--keys", "5:nosuchkey"},
        {"--screenshot", "nocolon.png"},
        {"--frobnicate"},
        {"-C", (dir / "missing").string()},
        {"--screenshot", "10:shot.jpg"},
    };
    for (const auto& args : cases) {
        test_process::Result r = play(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("intro: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(args[0]), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(PlayerTest, HelpAndVersionGoToStandardOutput) {
    test_process::Result help = test_process::run(player_program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    test_process::Result version = test_process::run(player_program, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("intro ", 0), 0u);
}

TEST_F(PlayerTest, WithoutADisplayTheWindowedPlayerFailsAtOnceNamingHeadless) {
    fs::path gif_path = dir / "run.gif";
    test_process::Result r = test_process::run(player_program, {"-C", samples.string(), "--record", gif_path.string()},
                                               {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(gif_path));
}

// A display that does not answer: SDL would fall back to its offscreen driver and play unseen.
TEST_F(PlayerTest, ADisplayThatDoesNotAnswerFailsAtOnceUnlessTheUserChoseTheDriver) {
    fs::path gif_path = dir / "run.gif";
    auto started = std::chrono::steady_clock::now();
    test_process::Result r = test_process::run(player_program, {"-C", samples.string(), "--record", gif_path.string()},
                                               {"DISPLAY=:1999", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DISPLAY=':1999'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(fs::exists(gif_path));

    // Named by the user, the offscreen driver is taken: keys at retraces 1 and 4 skip both pictures.
    test_process::Result chosen = test_process::run(
        player_program, {"-C", samples.string(), "--keys", "1:space,4:space", "--frame-log", "-"},
        // SDL's video start-up leaks in D-Bus, where LeakSanitizer cannot name it (sanitizer build).
        {"DISPLAY=:1999", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen", "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_GT(std::count(chosen.out.begin(), chosen.out.end(), '\n'), 0);
    EXPECT_LT(std::count(chosen.out.begin(), chosen.out.end(), '\n'), 20);
}

// SIGINT and SIGTERM stop the run at its next frame: the recording is finished and valid.
TEST_F(PlayerTest, ASignalEndsTheRunCleanlyWithAFinishedRecording) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        fs::path gif_path = dir / ("run" + std::to_string(signal_number) + ".gif");
        test_process::Child child = test_process::start(
            player_program,
            {"--headless", "-C", samples.string(), "--record", gif_path.string(), "--frame-log", "/dev/stdout"});
        // The log goes line by line into the pipe; past frame 100 the run is well under way.
        std::string seen = test_process::read_until(
            child.out, [](const std::string& line) { return line.rfind("{\"frame\":100,", 0) == 0; });
        ASSERT_NE(seen.find("\"frame\":100,"), std::string::npos);
        kill(child.pid, signal_number);
        test_process::Result r = test_process::finish(child, seen);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 128 + signal_number) << r.err;
        size_t frames = std::count(r.out.begin(), r.out.end(), '\n');
        EXPECT_LT(frames, 500u);  // stopped before the end of the second picture

        int error = 0;
        GifFileType* gif = DGifOpenFileName(gif_path.c_str(), &error);
        ASSERT_NE(gif, nullptr);
        EXPECT_EQ(DGifSlurp(gif), GIF_OK);
        EXPECT_GE(gif->ImageCount, 1);
        DGifCloseFile(gif, &error);
    }
}

}  // namespace
