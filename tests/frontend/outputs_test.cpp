// Every output of both programs (a GIF and a video recording, a screenshot, the frame log, the
// picture tool's convert and export) on every kind of target, as a user runs them: the same
// rules for all, because they are written by one unit (frontend/output_file.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string player_program = INTRO_PLAYER;
const std::string picture_program = INTRO_PICTURE;
const fs::path samples = INTRO_SAMPLES;
const std::string old_text = "old contents";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

mode_t mode_of(const fs::path& p) {
    struct stat s {};
    lstat(p.c_str(), &s);
    return s.st_mode;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A folder of the test's own, removed with what is mounted on it.
class Scratch {
public:
    const fs::path& path() const { return folder_.path(); }

    // A small tmpfs at `at`; empty, or why it could not be mounted.
    std::string mount_tmpfs(const fs::path& at, const char* size) {
        fs::create_directories(at);
        std::string options = std::string("size=") + size + ",mode=0755";
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + ")";
        folder_.mounted(at);
        return "";
    }
    static std::string remount_read_only(const fs::path& at) {
        if (mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "cannot make the tmpfs read-only (" + std::string(std::strerror(errno)) + ")";
        return "";
    }

private:
    test_support::ScratchFolder folder_;
};

// Fills the file system of `folder` to its last byte.
void fill(const fs::path& folder) {
    int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}

// One output of one program: the command that writes `target`, and how its bytes begin.
struct OutputKind {
    const char* name;
    const char* extension;
    std::function<std::pair<std::string, std::vector<std::string>>(const std::string& target)> command;
    std::string magic;
    // The name for standard output: "-" where the program takes it, else a link to /dev/stdout
    // with the extension that names the format.
    bool takes_dash;
};

void PrintTo(const OutputKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<std::string> headless(std::vector<std::string> more) {
    std::vector<std::string> args{"--headless", "-C", samples.string(), "--keys", "70:space,150:space"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const fs::path& exported_input() {
    // The tool's own export of a sample picture: an image of ours to convert.
    static const struct Input {
        test_support::ScratchFolder folder{"input"};
        fs::path png = folder / "kelu.png";
        Input() { test_process::run(picture_program, {"export", (samples / "kelu.dat").string(), png.string()}); }
    } input;
    return input.png;
}

const OutputKind kinds[] = {
    {"record_gif", ".gif",
     [](const std::string& t) {
         return std::make_pair(player_program, headless({"--record", t}));
     },
     "GIF89a", false},
    {"record_mkv", ".mkv",
     [](const std::string& t) {
         return std::make_pair(player_program, headless({"--record", t}));
     },
     "\x1a\x45\xdf\xa3", false},
    {"screenshot", ".png",
     [](const std::string& t) {
         return std::make_pair(player_program, headless({"--screenshot", "60:" + t}));
     },
     "\x89PNG", false},
    {"frame_log", ".jsonl",
     [](const std::string& t) {
         return std::make_pair(player_program, headless({"--frame-log", t}));
     },
     "{\"frame\":", true},
    {"convert", ".dat",
     [](const std::string& t) {
         return std::make_pair(picture_program, std::vector<std::string>{"convert", exported_input().string(), t});
     },
     "FORM", true},
    {"export", ".png",
     [](const std::string& t) {
         return std::make_pair(picture_program, std::vector<std::string>{"export", (samples / "kelu.dat").string(), t});
     },
     "\x89PNG", true},
};

class OutputTargets : public ::testing::TestWithParam<OutputKind> {
protected:
    test_process::Result write_to(const fs::path& target) { return write_to(target.string()); }
    test_process::Result write_to(const std::string& target) {
        auto [program, args] = GetParam().command(target);
        return test_process::run(program, args);
    }
    // The same with no file allowed to grow past 0 bytes (RLIMIT_FSIZE, SIGXFSZ ignored): a
    // full disk where no tmpfs can be mounted.
    test_process::Result write_with_no_room(const std::string& target) {
        auto [program, args] = GetParam().command(target);
        args.insert(args.begin(), {"-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" \"$@\"", program});
        return test_process::run("/bin/sh", args);
    }
    std::string name(const std::string& stem) const { return stem + GetParam().extension; }
    void expect_output(const std::string& bytes, const std::string& what) const {
        EXPECT_EQ(bytes.substr(0, GetParam().magic.size()), GetParam().magic)
            << what << ": not the output it should be";
    }
    // What is in a folder, by name, the filler of a full disk aside: a temporary left behind shows.
    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "filler") names.insert(e.path().filename().string());
        return names;
    }
    Scratch scratch;
};

TEST_P(OutputTargets, AFileIsReplacedWholeAndALinkKeptWhereverItLeads) {
    const fs::path d = scratch.path();
    struct Row {
        const char* what;
        std::function<void()> given;
        std::string written;                // the name the program is given
        std::string lands;                  // the regular file that takes the bytes
        std::set<std::string> names_after;  // everything in the folder afterwards
        mode_t mode;
    };
    const std::string out = name("out"), real = name("real");
    const std::vector<Row> rows = {
        {"a new file", [] {}, out, out, {out}, new_file_mode()},
        {"an existing file keeps its mode 0640",
         [&] {
             write_file(d / out, old_text);
             chmod((d / out).c_str(), 0640);
         },
         out,
         out,
         {out},
         0640},
        {"a link to a file: the link stays, its target is replaced",
         [&] {
             write_file(d / real, old_text);
             chmod((d / real).c_str(), 0604);
             fs::create_symlink(real, d / out);
         },
         out,
         real,
         {out, real},
         0604},
        {"a dangling link makes the file it names",
         [&] { fs::create_symlink(real, d / out); },
         out,
         real,
         {out, real},
         new_file_mode()},
        {"a chain of links is followed to its end",
         [&] {
             write_file(d / real, old_text);
             chmod((d / real).c_str(), 0600);
             fs::create_symlink(real, d / name("second"));
             fs::create_symlink(d / name("second"), d / out);
         },
         out,
         real,
         {out, name("second"), real},
         0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
        row.given();
        std::map<std::string, std::string> links;
        for (const auto& e : fs::directory_iterator(d))
            if (fs::is_symlink(e.path())) links[e.path().filename()] = fs::read_symlink(e.path());
        test_process::Result r = write_to(d / row.written);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names_in(d), row.names_after) << "a temporary was left, or a link replaced";
        EXPECT_TRUE(S_ISREG(mode_of(d / row.lands)));
        EXPECT_EQ(mode_of(d / row.lands) & 07777, row.mode);
        expect_output(read_file(d / row.lands), row.what);
        for (const auto& [link, text] : links) {
            EXPECT_TRUE(fs::is_symlink(d / link)) << link;
            EXPECT_EQ(fs::read_symlink(d / link), text) << link;
        }
    }
}

TEST_P(OutputTargets, AFifoAndStandardOutputAreWrittenInPlace) {
    const fs::path fifo = scratch.path() / name("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    bool opened = false;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        opened = true;
        received = test_process::read_all(fd);
    });
    test_process::Result r = write_to(fifo);
    if (!opened) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // the writer never came: release the reader
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo))) << "the FIFO was replaced";
    expect_output(received, "FIFO");

    std::string stdout_name = "-";
    if (!GetParam().takes_dash) {
        stdout_name = (scratch.path() / name("stdout")).string();
        fs::create_symlink("/dev/stdout", stdout_name);
    }
    test_process::Result s = write_to(stdout_name);
    EXPECT_EQ(s.status, 0) << s.err;
    expect_output(s.out, "standard output");
    if (!GetParam().takes_dash) {
        EXPECT_TRUE(fs::is_symlink(stdout_name));
    }
}

// The failures: nothing partial, the old file as it was, status 1 and the reason said once.
TEST_P(OutputTargets, ATargetThatCannotTakeTheOutputKeepsTheOldFileAndSaysWhy) {
    struct Row {
        const char* what;
        const char* size;  // of a tmpfs to write to; nullptr: the scratch folder itself
        std::function<std::string(const fs::path&)> given;  // a reason to skip, or empty
        std::string said;
    };
    const std::vector<Row> rows = {
        {"a full disk", "1m",
         [](const fs::path& d) {
             fill(d);
             return std::string();
         },
         "the disk is full"},
        {"a read-only file system", "1m", [](const fs::path& d) { return Scratch::remount_read_only(d); },
         "read-only file system"},
        {"a folder that does not exist", nullptr, [](const fs::path&) { return std::string(); }, "does not exist"},
    };
    int n = 0;
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::path d = scratch.path() / ("case" + std::to_string(n++));
        fs::create_directories(d);
        fs::path target = d / name("out");
        std::string said = row.said;
        bool no_room = false;
        if (row.size != nullptr) {
            if (std::string why = scratch.mount_tmpfs(d, row.size); !why.empty()) {
                if (said != "the disk is full") {
                    skipped += std::string(row.what) + ": " + why + "; ";
                    continue;
                }
                no_room = true;
                said = "the file grew past the largest size allowed";
            }
            write_file(target, old_text);
            chmod(target.c_str(), 0640);
        } else {
            target = d / "nowhere" / name("out");
        }
        if (std::string why = no_room ? std::string() : row.given(d); !why.empty()) {
            skipped += std::string(row.what) + ": " + why + "; ";
            continue;
        }
        const std::set<std::string> before = names_in(d);
        test_process::Result r = no_room ? write_with_no_room(target.string()) : write_to(target);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "cannot write '" + target.string() + "'"), 1u) << r.err;
        EXPECT_EQ(r.err.find("--help"), std::string::npos) << "not a usage error: " << r.err;
        EXPECT_EQ(names_in(d), before) << "a temporary or partial file was left";
        if (row.size != nullptr) {
            EXPECT_EQ(read_file(target), old_text);
            EXPECT_EQ(mode_of(target) & 07777, 0640u);
        }
        EXPECT_FALSE(fs::exists(d / "nowhere"));
    }
    // Rows that could not set up their target say so: never a silent pass.
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, OutputTargets, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<OutputKind>& info) { return std::string(info.param.name); });

// What a run did not do is no success.
TEST(RequestedOutputs, AScreenshotOfAFrameTheRunNeverReachesIsNamedAndStatus1) {
    Scratch scratch;
    const fs::path late = scratch.path() / "late.png", early = scratch.path() / "early.png";
    test_process::Result r = test_process::run(
        player_program, headless({"--screenshot", "100000:" + late.string(), "--screenshot", "10:" + early.string()}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--screenshot: '" + late.string() + "' was not written: the run ended after frame"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(late));
    EXPECT_TRUE(fs::exists(early)) << "the screenshot that was reached is kept";
}

TEST(RequestedOutputs, AScreenshotNameMustEndInPngInAnyCase) {
    Scratch scratch;
    for (const char* bad : {"a.jpg", "a", "a.png.gif"}) {
        const fs::path file = scratch.path() / bad;
        test_process::Result r = test_process::run(player_program, headless({"--screenshot", "10:" + file.string()}));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("does not end in .png"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file));
    }
    const fs::path upper = scratch.path() / "A.PNG";
    test_process::Result r = test_process::run(player_program, headless({"--screenshot", "10:" + upper.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(upper).substr(0, 4), "\x89PNG");
}

// A standard descriptor the user closed is no file for an output to take: the recording stays a
// GIF with none of the program's text in it (the DOS program's own message with too little memory,
// the player's progress and errors).
TEST(ClosedStandardDescriptors, AnOutputNeverTakesTheirPlace) {
    for (const char* closing : {">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        Scratch scratch;
        const fs::path gif = scratch.path() / "run.gif";
        test_process::Result r = test_process::run(
            "/bin/sh", {"-c", std::string("exec \"$0\" \"$@\" ") + closing, player_program, "--headless", "-C",
                        samples.string(), "--memory", "64", "--record", gif.string()});
        EXPECT_EQ(r.status, 3) << r.err;
        const std::string bytes = read_file(gif);
        EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\x3b') << "the GIF does not end in its trailer";
        EXPECT_EQ(bytes.find("ERROR"), std::string::npos) << "the program's text went into the recording";
        EXPECT_EQ(bytes.find("intro:"), std::string::npos) << "the player's text went into the recording";
    }
}

// A reader that goes away and a file size limit are write errors like a full disk: named, status
// 1, nothing left behind, never a death by SIGPIPE or SIGXFSZ.
TEST(WriteErrorsBySignal, AReaderThatGoesAwayAndAFileSizeLimitAreNamed) {
    struct Row {
        const char* what;
        std::string shell;  // runs the player as "$0" "$@"; its status is the player's
        std::vector<std::string> args;
        std::string said;
    };
    Scratch scratch;
    const fs::path gif = scratch.path() / "run.gif";
    const std::vector<Row> rows = {
        // A pipe whose reader has gone: a reader that reads a little and goes (head -c 100) races
        // the player, whose whole log can fit in the pipe's buffer before the reader leaves.
        {"the frame log's reader has gone",
         "exec python3 -c 'import os, sys; r, w = os.pipe(); os.close(r); os.dup2(w, 1); "
         "os.execv(sys.argv[1], sys.argv[1:])' \"$0\" \"$@\"",
         headless({"--frame-log", "-"}), "cannot write 'standard output': the reader went away"},
        {"ulimit -f 8", "ulimit -f 8 && exec \"$0\" \"$@\"", headless({"--record", gif.string()}),
         "cannot write '" + gif.string() + "': the file grew past the largest size allowed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args{"-c", row.shell, player_program};
        args.insert(args.end(), row.args.begin(), row.args.end());
        test_process::Result r = test_process::run("/bin/bash", args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count(r.err, row.said), 1u) << r.err;
        EXPECT_TRUE(fs::is_empty(scratch.path())) << "a temporary or partial file was left";
    }
}

// An output has no name until it is complete: a kill in the middle of a recording leaves nothing.
TEST(KilledRuns, ASigkillWhileRecordingLeavesNothingBehind) {
    Scratch scratch;
    for (const char* name : {"run.mkv", "run.gif", "run.png"}) {
        SCOPED_TRACE(name);
        const fs::path out = scratch.path() / name;
        std::vector<std::string> args = headless({"--frame-log", "-"});
        if (std::string(name) == "run.png")
            args.insert(args.end(), {"--screenshot", "100000:" + out.string()});
        else
            args.insert(args.end(), {"--record", out.string()});
        test_process::Child child = test_process::start(player_program, args);
        // The frame log on a small pipe holds the run at frame 60 until it is read on.
        test_process::read_until(
            child.out, [](const std::string& line) { return line.find("\"frame\":60,") != std::string::npos; });
        kill(child.pid, SIGKILL);
        test_process::Result r = test_process::finish(child);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_TRUE(fs::is_empty(scratch.path())) << fs::directory_iterator(scratch.path())->path();
    }
}

}  // namespace
