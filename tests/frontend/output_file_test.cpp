// The output unit on its own: each kind of target gets the new bytes, keeps what it is, and
// nothing else in its folder changes; targets that cannot be written are refused with nothing
// changed. The programs' outputs on the same targets: tests/frontend/outputs_test.cpp.
#include "frontend/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <thread>

#include "tests/support/tool_test_support.h"

namespace {

using tool_test::Bytes;
using tool_test::ScratchFolder;
namespace fs = std::filesystem;

const Bytes new_bytes{'n', 'e', 'w', 0, 0xFF};
const Bytes old_bytes{'o', 'l', 'd'};

// Everything under a folder: each name's kind, link text or contents, and permissions.
void look(const fs::path& root, const fs::path& folder, std::map<std::string, std::string>& all) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat s {};
        lstat(entry.path().c_str(), &s);
        std::string what = std::to_string(s.st_mode);
        if (S_ISLNK(s.st_mode)) {
            what += " -> " + fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(s.st_mode)) {
            Bytes b = tool_test::read_file(entry.path());
            what += " " + std::string(b.begin(), b.end());
        } else if (S_ISDIR(s.st_mode)) {
            look(root, entry.path(), all);
        }
        all[entry.path().lexically_relative(root).string()] = what;
    }
}

// Everything under a folder: each name's kind and permissions, and a link's text or a file's
// contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> all;
    look(folder, folder, all);
    return all;
}

mode_t mode_of(const fs::path& p) {
    struct stat s {};
    lstat(p.c_str(), &s);
    return s.st_mode;
}

struct Case {
    const char* what;
    std::function<void(const ScratchFolder&)> given;  // sets the folder up; "other" is always there
    std::string name;                                 // written, relative to the folder
    std::vector<std::string> changed;                 // names that may differ afterwards
    std::function<void(const ScratchFolder&)> then;
};

TEST(WriteOutput, EachKindOfTargetGetsTheBytesAndKeepsWhatItIs) {
    const std::vector<Case> cases = {
        {"a new name",
         [](const ScratchFolder&) {},
         "new.iff",
         {"new.iff"},
         [](const ScratchFolder& f) {
             EXPECT_EQ(tool_test::read_file(f / "new.iff"), new_bytes);
             mode_t mask = umask(0);
             umask(mask);
             EXPECT_EQ(mode_of(f / "new.iff") & 07777, 0666 & ~mask);
         }},
        {"an existing file keeps its permissions",
         [](const ScratchFolder& f) {
             tool_test::write_file(f / "old.iff", old_bytes);
             chmod((f / "old.iff").c_str(), 0640);
         },
         "old.iff",
         {"old.iff"},
         [](const ScratchFolder& f) {
             EXPECT_EQ(tool_test::read_file(f / "old.iff"), new_bytes);
             EXPECT_EQ(mode_of(f / "old.iff") & 07777, 0640u);
         }},
        {"a link to a file in another folder",
         [](const ScratchFolder& f) {
             fs::create_directories(f / "pictures");
             tool_test::write_file(f / "pictures" / "kelu.dat", old_bytes);
             fs::create_symlink("pictures/kelu.dat", f / "link.dat");
         },
         "link.dat",
         {"pictures/kelu.dat"},
         [](const ScratchFolder& f) {
             EXPECT_TRUE(fs::is_symlink(f / "link.dat"));
             EXPECT_EQ(fs::read_symlink(f / "link.dat"), "pictures/kelu.dat");
             EXPECT_EQ(tool_test::read_file(f / "pictures" / "kelu.dat"), new_bytes);
         }},
        {"a chain of links",
         [](const ScratchFolder& f) {
             tool_test::write_file(f / "file", old_bytes);
             fs::create_symlink("file", f / "second");
             fs::create_symlink(f / "second", f / "first");
         },
         "first",
         {"file"},
         [](const ScratchFolder& f) {
             EXPECT_TRUE(fs::is_symlink(f / "first"));
             EXPECT_TRUE(fs::is_symlink(f / "second"));
             EXPECT_EQ(tool_test::read_file(f / "file"), new_bytes);
         }},
        {"a new name of 255 bytes, the longest a folder takes",
         [](const ScratchFolder&) {},
         std::string(251, 'n') + ".iff",
         {std::string(251, 'n') + ".iff"},
         [](const ScratchFolder& f) {
             EXPECT_EQ(tool_test::read_file(f / (std::string(251, 'n') + ".iff")), new_bytes);
         }},
        {"an existing file of a 255-byte name",
         [](const ScratchFolder& f) { tool_test::write_file(f / std::string(255, 'o'), old_bytes); },
         std::string(255, 'o'),
         {std::string(255, 'o')},
         [](const ScratchFolder& f) { EXPECT_EQ(tool_test::read_file(f / std::string(255, 'o')), new_bytes); }},
        {"a link to a name not there yet",
         [](const ScratchFolder& f) { fs::create_symlink("made.iff", f / "link"); },
         "link",
         {"made.iff"},
         [](const ScratchFolder& f) {
             EXPECT_TRUE(fs::is_symlink(f / "link"));
             EXPECT_EQ(tool_test::read_file(f / "made.iff"), new_bytes);
         }},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        tool_test::write_file(folder / "other", old_bytes);
        c.given(folder);
        auto before = snapshot(folder.path());
        std::string error;
        ASSERT_TRUE(output::write_output((folder / c.name).string(), new_bytes, error)) << c.what << ": " << error;
        auto after = snapshot(folder.path());
        for (const std::string& name : c.changed) {
            before.erase(name);
            after.erase(name);
        }
        EXPECT_EQ(after, before) << c.what << ": something besides the target changed (or a temporary was left)";
        c.then(folder);
    }
}

// Until it is complete the output has no name: a kill at any moment before leaves the folder as
// it was, the old file whole.
TEST(WriteOutput, AnOutputBeingWrittenHasNoNameUntilItIsComplete) {
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over an existing file" : "a new file");
        ScratchFolder folder;
        if (replacing) tool_test::write_file(folder / "out.gif", old_bytes);
        const auto before = snapshot(folder.path());
        output::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.create((folder / "out.gif").string(), error)) << error;
        ASSERT_TRUE(file.write(new_bytes.data(), new_bytes.size()));
        EXPECT_EQ(snapshot(folder.path()), before) << "a name appeared before the output was complete";
        ASSERT_TRUE(file.commit(error)) << error;
        EXPECT_EQ(tool_test::read_file(folder / "out.gif"), new_bytes);
        EXPECT_EQ(snapshot(folder.path()).size(), 1u);
    }
}

TEST(WriteOutput, AFifoIsWrittenDirectlyAndStaysAFifo) {
    ScratchFolder folder;
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = tool_test::read_file(fifo); });
    std::string error;
    EXPECT_TRUE(output::write_output(fifo.string(), new_bytes, error)) << error;
    reader.join();
    EXPECT_EQ(received, new_bytes);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    EXPECT_EQ(snapshot(folder.path()).size(), 1u);
}

TEST(WriteOutput, ACharacterDeviceIsWrittenDirectlyAndItsWriteErrorsAreReported) {
    struct stat before {};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    std::string error;
    EXPECT_TRUE(output::write_output("/dev/null", new_bytes, error)) << error;
    struct stat after {};
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);

    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    EXPECT_FALSE(output::write_output("/dev/full", new_bytes, error));
    EXPECT_NE(error.find("cannot write '/dev/full'"), std::string::npos) << error;
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
}

TEST(WriteOutput, TargetsThatCannotBeWrittenAreRefusedWithNothingChanged) {
    struct Refused {
        const char* what;
        std::function<void(const ScratchFolder&)> given;
        std::string name;
        std::string message;
    };
    const std::vector<Refused> cases = {
        {"a folder", [](const ScratchFolder& f) { fs::create_directories(f / "folder"); }, "folder", "it is a folder"},
        {"a link to a folder",
         [](const ScratchFolder& f) {
             fs::create_directories(f / "folder");
             fs::create_symlink("folder", f / "link");
         },
         "link", "it is a folder"},
        {"a missing folder", [](const ScratchFolder&) {}, "no such folder/out.iff", "does not exist"},
        {"a link loop",
         [](const ScratchFolder& f) {
             fs::create_symlink("b", f / "a");
             fs::create_symlink("a", f / "b");
         },
         "a", "symbolic links"},
    };
    for (const Refused& c : cases) {
        ScratchFolder folder;
        tool_test::write_file(folder / "other", old_bytes);
        c.given(folder);
        const auto before = snapshot(folder.path());
        std::string error;
        EXPECT_FALSE(output::write_output((folder / c.name).string(), new_bytes, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(snapshot(folder.path()), before) << c.what;
    }
}

}  // namespace
