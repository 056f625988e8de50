// Every program on inputs that fail to read, crash other decoders or exhaust memory: each ends in
// a message that names the file and a status, never a signal or an uncaught exception, and
// leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Bytes;
using tool_test::ScratchFolder;

const std::string picture_program = INTRO_PICTURE;
const std::string player_program = INTRO_PLAYER;
const std::string frame_check_program = INTRO_FRAME_CHECK;
const fs::path samples = INTRO_SAMPLES;
constexpr bool sanitized = INTRO_SANITIZED;

struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string said;  // in standard error
};

void expect_ends_well(const Case& run, const test_process::Result& r) {
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.status, run.status) << r.err;
    EXPECT_NE(r.err.find(run.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

// A picture of the intro's own that fits: the first sample.
void copy_samples(const fs::path& to) {
    fs::create_directories(to);
    for (const char* name : {"kelu.dat", "ra07.dat"}) fs::copy_file(samples / name, to / name);
}

TEST(HostileInput, AReadThatFailsEndsInTheReasonForEveryProgram) {
    ScratchFolder folder;
    copy_samples(folder / "pictures");
    const fs::path failing = folder / "pictures" / "kelu.dat";
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const std::string eio = "cannot read '" + failing.string() + "': input/output error";
    std::ofstream(folder / "run.jsonl") << "{\"frame\":1}\n";
    const std::vector<Case> runs = {
        {"convert", picture_program, {"convert", failing.string(), (out / "a.iff").string()}, 1, eio},
        {"convert --palette",
         picture_program,
         {"convert", "--palette", failing.string(), (samples / "ra07.dat").string(), (out / "a.iff").string()},
         1,
         eio},
        {"export", picture_program, {"export", failing.string(), (out / "a.png").string()}, 1, eio},
        {"info", picture_program, {"info", failing.string()}, 1, eio},
        {"the player's first picture",
         player_program,
         {"--headless", "-C", (folder / "pictures").string(), "--record", (out / "run.gif").string()},
         3,
         "kelu.dat"},
        {"the frame checker's log",
         frame_check_program,
         {"--log", failing.string(), "--screenshot", "1:" + (out / "a.png").string()},
         2,
         "kelu.dat"},
    };
    std::vector<std::string> env{"LD_PRELOAD=" + std::string(FAIL_READ_LIBRARY), "INTRO_FAIL_READ=" + failing.string()};
    if (sanitized) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    for (const Case& run : runs) {
        SCOPED_TRACE(run.what);
        expect_ends_well(run, test_process::run(run.program, run.args, env));
        // The player's recording of a run that showed nothing is its one black frame, complete.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
        EXPECT_EQ(left, run.program == player_program ? std::set<std::string>{"run.gif"} : std::set<std::string>{})
            << "an output or a temporary was left";
        for (const std::string& name : left) fs::remove(out / name);
    }
    // Reads that fail without help: a folder, a file the kernel will not read from its start, and
    // a stream with no end.
    const std::vector<Case> plain = {
        {"info of a folder", picture_program, {"info", folder.path().string()}, 1, "it is a folder"},
        {"convert of a folder",
         picture_program,
         {"convert", folder.path().string(), (out / "a.iff").string()},
         1,
         "it is a folder"},
        {"info of /proc/self/mem",
         picture_program,
         {"info", "/proc/self/mem"},
         1,
         "cannot read '/proc/self/mem': input/output error"},
        // A stream that never ends is counted no further than a gigabyte (and a tool that reads on
        // is stopped after a minute, as a failure).
        {"info of an endless stream",
         "/usr/bin/timeout",
         {"60", picture_program, "info", "/dev/zero"},
         1,
         "cannot read '/dev/zero': it goes on past 1,073,741,824 bytes"},
        {"export of an endless stream",
         "/usr/bin/timeout",
         {"60", picture_program, "export", "/dev/zero", (out / "a.png").string()},
         1,
         "cannot read '/dev/zero': it goes on past 1,073,741,824 bytes"},
        {"convert of an endless stream",
         "/usr/bin/timeout",
         {"60", picture_program, "convert", "/dev/zero", (out / "a.iff").string()},
         1,
         "cannot read '/dev/zero': it holds more than the 1,073,741,824 bytes"},
    };
    for (const Case& run : plain) {
        SCOPED_TRACE(run.what);
        expect_ends_well(run, test_process::run(run.program, run.args));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// Memory that runs out is a message and status 1 (the tool under `ulimit -v`); a file far
// larger than what is read of it is measured, not read (`info` of 3 GB in 150 MB).
TEST(HostileInput, UnderAMemoryLimitTheToolsSayWhatFailed) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit leaves";
    ScratchFolder folder;
    const fs::path huge = folder / "huge.dat";
    { std::ofstream make(huge); }
    fs::resize_file(huge, 3'000'000'000);  // sparse: no disk is used
    // 121 megapixels, under the pixel limit: its 484 MB of pixels do not fit in 300 MB.
    tool_test::write_file(folder / "large.ppm", Bytes{'P', '6', ' ', '1', '1', '0', '0', '0', ' ', '1', '1', '0', '0',
                                                      '0', ' ', '2', '5', '5', '\n'});
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const std::vector<Case> runs = {
        {"info of 3 GB", picture_program, {"info", huge.string()}, 1, ""},
        {"export of 3 GB",
         picture_program,
         {"export", huge.string(), (out / "a.png").string()},
         1,
         "3,000,000,000 bytes, 2,999,846,400 more than the 153,600 bytes the player loads"},
        {"convert of 3 GB",
         picture_program,
         {"convert", huge.string(), (out / "a.iff").string()},
         1,
         "it is 3,000,000,000 bytes, more than the 1,073,741,824 the tool reads"},
        {"convert of 121 megapixels",
         picture_program,
         {"convert", (folder / "large.ppm").string(), (out / "a.iff").string()},
         1,
         "out of memory"},
        {"the frame checker on 3 GB",
         frame_check_program,
         {"--log", huge.string(), "--screenshot", "1:" + (out / "a.png").string()},
         2,
         "huge.dat"},
    };
    for (const Case& run : runs) {
        SCOPED_TRACE(run.what);
        std::vector<std::string> args{"-c", "ulimit -v 300000 && exec \"$0\" \"$@\"", run.program};
        args.insert(args.end(), run.args.begin(), run.args.end());
        test_process::Result r = test_process::run("/bin/sh", args);
        expect_ends_well(run, r);
        EXPECT_TRUE(fs::is_empty(out));
        if (std::string(run.what) == "info of 3 GB") {
            EXPECT_NE(r.out.find("3,000,000,000 bytes"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("it does not load it at all"), std::string::npos) << r.out;
        }
    }
}

// A decoder of another library that crashes on a bad file (SDL2_image's XPM reader on a pixel of
// a colour it never defined) runs where its crash is only a message; ILBM is always the
// library's own reader, whatever its bitmap header claims.
TEST(HostileInput, InputsThatCrashOtherDecodersEndInAMessage) {
    ScratchFolder folder;
    const std::string xpm = "/* XPM */\nstatic char *x[] = {\n\"2 1 1 1\",\n\"a c #FF0000\",\n\"ab\"\n};\n";
    tool_test::write_file(folder / "bad.xpm", Bytes(xpm.begin(), xpm.end()));
    auto ilbm_of = [](uint8_t planes) {
        Bytes b{'F', 'O', 'R', 'M', 0, 0,  0, 68, 'I', 'L', 'B', 'M', 'B',    'M', 'H', 'D',
                0,   0,   0,   20,  0, 16, 0, 2,  0,   0,   0,   0,   planes, 0,   1,   0,
                0,   0,   1,   1,   0, 16, 0, 2,  'B', 'O', 'D', 'Y', 0,      0,   0,   36};
        b.insert(b.end(), 36, 0x55);
        return b;
    };
    const fs::path out = folder / "out.iff";
    const std::string sample = (samples / "ra07.dat").string();
    std::vector<Case> runs = {
        {"an XPM",
         picture_program,
         {"convert", (folder / "bad.xpm").string(), out.string()},
         1,
         "cannot read '" + (folder / "bad.xpm").string() + "': its decoder failed"},
        {"an XPM as --palette",
         picture_program,
         {"convert", "--palette", (folder / "bad.xpm").string(), sample, out.string()},
         1,
         "cannot read '" + (folder / "bad.xpm").string() + "': its decoder failed"},
    };
    for (uint8_t planes : std::vector<uint8_t>{9, 31, 41, 63}) {
        const fs::path file = folder / ("planes" + std::to_string(planes) + ".iff");
        tool_test::write_file(file, ilbm_of(planes));
        runs.push_back({"an ILBM of many planes",
                        picture_program,
                        {"convert", file.string(), out.string()},
                        1,
                        "its bitmap header says " + std::to_string(planes) + " planes"});
    }
    for (const Case& run : runs) {
        SCOPED_TRACE(run.what);
        expect_ends_well(run, test_process::run(run.program, run.args));
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
