// The Debian package as cpack makes it: what it holds, what lintian says of it, and the programs
// unpacked from it running as installed, a recording in a video format included (the module is
// found beside the program, under lib/intro).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "intro-package-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        made_ = test_process::run(
            CPACK_PROGRAM,
            {"-G", "DEB", "--config", std::string(INTRO_BUILD_DIR) + "/CPackConfig.cmake", "-B", folder_.string()});
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void SetUp() override {
        ASSERT_EQ(made_.status, 0) << made_.out << made_.err;
        ASSERT_FALSE(deb_.empty()) << made_.out;
    }

    static fs::path folder_, deb_;
    static test_process::Result made_;
};
fs::path Package::folder_, Package::deb_;
test_process::Result Package::made_;

TEST_F(Package, HoldsTheProgramsTheDosBuildTheSamplesTheManualsAndTheVideoModule) {
    test_process::Result list = test_process::run("/usr/bin/dpkg-deb", {"--contents", deb_.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* file :
         {"./usr/bin/intro", "./usr/bin/intro-picture", "./usr/lib/intro/libintro_video.so",
          "./usr/share/intro/INTRO.COM", "./usr/share/intro/samples/kelu.dat", "./usr/share/intro/samples/ra07.dat",
          "./usr/share/man/man1/intro.1.gz", "./usr/share/man/man1/intro-picture.1.gz",
          "./usr/share/bash-completion/completions/intro", "./usr/share/bash-completion/completions/intro-picture",
          "./usr/share/doc/intro/copyright", "./usr/share/doc/intro/changelog.Debian.gz"})
        EXPECT_NE(list.out.find(std::string(" ") + file + "\n"), std::string::npos) << file << "\n" << list.out;
    // Debian keeps manual pages gzipped only.
    EXPECT_EQ(list.out.find("man1/intro.1\n"), std::string::npos);
}

TEST_F(Package, LintianFindsNoError) {
    test_process::Result lint = test_process::run("/usr/bin/lintian", {"--no-tag-display-limit", deb_.string()});
    std::istringstream lines(lint.out + lint.err);
    std::string errors;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0) errors += line + "\n";
    EXPECT_EQ(errors, "") << lint.out << lint.err;
    // lintian's status is 0 when no error was found (warnings do not count).
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST_F(Package, TheUnpackedPlayerPlaysAndRecordsWithItsOwnModule) {
    fs::path root = folder_ / "root";
    ASSERT_EQ(test_process::run("/usr/bin/dpkg-deb", {"--extract", deb_.string(), root.string()}).status, 0);
    fs::path video = folder_ / "run.mkv";
    test_process::Result run = test_process::run(
        (root / "usr/bin/intro").string(),
        {"--headless", "-C", (root / "usr/share/intro/samples").string(), "--record", video.string()}, {}, "/");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(fs::file_size(video), 1000u);
}

}  // namespace
