// The Debian package as cpack makes it: what it holds, what lintian says of it, that none of its
// files belongs to another installed package, the programs unpacked from it running as installed
// (a recording in a video format included: the module is found beside the program, under
// lib/intro), and, where the test may use apt, the package installed for real, used as a user
// would (program headless and in a window, manual page, completion in a new shell) and removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test_support::ScratchFolder("package");
        folder_ = scratch_->path();
        made_ = test_process::run(
            CPACK_PROGRAM,
            {"-G", "DEB", "--config", std::string(INTRO_BUILD_DIR) + "/CPackConfig.cmake", "-B", folder_.string()});
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(made_.status, 0) << made_.out << made_.err;
        ASSERT_FALSE(deb_.empty()) << made_.out;
    }

    // The package's files and links as installed paths ("/usr/bin/intro-player"), without folders.
    static std::vector<std::string> package_files() {
        test_process::Result list = test_process::run("/usr/bin/dpkg-deb", {"--contents", deb_.string()});
        std::vector<std::string> files;
        std::istringstream lines(list.out);
        for (std::string line; std::getline(lines, line);) {
            size_t path = line.find(" ./");
            if (line.empty() || line[0] == 'd' || path == std::string::npos) continue;
            std::string name = line.substr(path + 2);
            size_t arrow = name.find(" -> ");
            files.push_back(arrow == std::string::npos ? name : name.substr(0, arrow));
        }
        return files;
    }

    static test_support::ScratchFolder* scratch_;
    static fs::path folder_, deb_;
    static test_process::Result made_;
};
test_support::ScratchFolder* Package::scratch_ = nullptr;
fs::path Package::folder_, Package::deb_;
test_process::Result Package::made_;

TEST_F(Package, HoldsTheProgramsTheModulesTheDosBuildTheSamplesAndTheManuals) {
    test_process::Result list = test_process::run("/usr/bin/dpkg-deb", {"--contents", deb_.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* file :
         {"./usr/bin/intro-player", "./usr/bin/intro-picture", "./usr/lib/intro/libintro_video.so",
          "./usr/lib/intro/libintro_sdl.so", "./usr/share/intro/INTRO.COM", "./usr/share/intro/samples/kelu.dat",
          "./usr/share/intro/samples/ra07.dat", "./usr/share/man/man1/intro-player.1.gz",
          "./usr/share/man/man1/intro-picture.1.gz", "./usr/share/bash-completion/completions/intro-player",
          "./usr/share/bash-completion/completions/intro-picture", "./usr/share/doc/intro-player/copyright",
          "./usr/share/doc/intro-player/changelog.Debian.gz"})
        EXPECT_NE(list.out.find(std::string(" ") + file + "\n"), std::string::npos) << file << "\n" << list.out;
    // Debian keeps manual pages gzipped only; intro(1) is the manpages package's.
    EXPECT_EQ(list.out.find("man1/intro-player.1\n"), std::string::npos);
    EXPECT_EQ(list.out.find("man1/intro.1"), std::string::npos);

    // Without bash-completion nothing loads a completion; the package called intro before gives
    // way to it; there is no public homepage to name.
    test_process::Result fields = test_process::run(
        "/usr/bin/dpkg-deb", {"--field", deb_.string(), "Package", "Recommends", "Breaks", "Replaces", "Homepage"});
    EXPECT_EQ(fields.out,
              "Package: intro-player\nRecommends: bash-completion\nBreaks: intro (<< 0.1.0-2)\n"
              "Replaces: intro (<< 0.1.0-2)\n")
        << fields.err;
}

TEST_F(Package, NoFileOfItBelongsToAnotherInstalledPackage) {
    std::vector<std::string> args = {"--search"};
    for (const std::string& file : package_files()) args.push_back(file);
    ASSERT_GT(args.size(), 10u);
    // dpkg's status is 1 when some path is nobody's: what counts is who owns the others.
    test_process::Result owners = test_process::run("/usr/bin/dpkg-query", args);
    std::istringstream lines(owners.out);
    std::string others;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("intro-player: ", 0) != 0) others += line + "\n";
    EXPECT_EQ(others, "") << owners.err;
}

TEST_F(Package, LintianFindsNoError) {
    // lintian leaves a cache folder (mldbm-elf-*) in its TMPDIR: the test's own folder takes it.
    test_process::Result lint = test_process::run("/usr/bin/lintian", {"--no-tag-display-limit", deb_.string()},
                                                  {"TMPDIR=" + folder_.string()});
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
        (root / "usr/bin/intro-player").string(),
        {"--headless", "-C", (root / "usr/share/intro/samples").string(), "--record", video.string()}, {}, "/");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(fs::file_size(video), 1000u);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string package_status(const std::string& name) {
    return test_process::run("/usr/bin/dpkg-query", {"--show", "--showformat=${Status}", name}).out;
}

const std::vector<std::string> apt_env = {"DEBIAN_FRONTEND=noninteractive"};

// Installed with apt-get as a user would, then used and removed. Only as root, only where this
// machine does not have the package already (a user's own installation is left alone), and not
// while another program holds dpkg's lock; each of these skips with its reason.
TEST_F(Package, InstalledWithAptItPlaysShowsItsManualCompletesAndRemovesWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (package_status("intro-player").find("installed") != std::string::npos)
        GTEST_SKIP() << "intro-player is installed on this machine already; the test installs and removes only "
                        "its own";
    const bool had_completion = package_status("bash-completion") == "install ok installed";
    const bool had_intro_page = fs::exists("/usr/share/man/man1/intro.1.gz");

    // As `apt-get install ./FILE.deb`, with the recommended packages as apt takes them by default.
    test_process::Result install =
        test_process::run("/usr/bin/apt-get", {"install", "--yes", "--quiet", deb_.string()}, apt_env);
    std::string said = install.out + install.err;
    if (install.status != 0 && (said.find("Could not get lock") != std::string::npos ||
                                said.find("Unable to acquire the dpkg frontend lock") != std::string::npos))
        GTEST_SKIP() << "another program holds dpkg's lock:\n" << said;
    // Whatever happens below, the machine is left as it was.
    struct Removal {
        bool remove_completion;
        ~Removal() {
            test_process::run("/usr/bin/apt-get", {"purge", "--yes", "--quiet", "intro-player"}, apt_env);
            if (remove_completion)
                test_process::run("/usr/bin/apt-get", {"purge", "--yes", "--quiet", "bash-completion"}, apt_env);
        }
    } removal{!had_completion};
    ASSERT_EQ(install.status, 0) << said;
    ASSERT_EQ(package_status("intro-player"), "install ok installed");
    EXPECT_EQ(package_status("bash-completion"), "install ok installed") << "the recommended completion";

    // The installed player, found on PATH as a user types it, on the installed samples: the same
    // frames as the build's player.
    fs::path scratch = folder_ / "installed";
    fs::create_directories(scratch);
    test_process::Result version = test_process::run("/usr/bin/intro-player", {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("intro ", 0), 0u) << version.out;
    fs::path recording = scratch / "installed.mkv";
    test_process::Result installed_run =
        test_process::run("/usr/bin/intro-player",
                          {"--headless", "-C", "/usr/share/intro/samples", "--frame-log",
                           (scratch / "installed.jsonl").string(), "--record", recording.string()},
                          {}, "/");
    EXPECT_EQ(installed_run.status, 0) << installed_run.err;
    test_process::Result built_run = test_process::run(INTRO_PLAYER,
                                                       {"--headless", "-C", std::string(INTRO_SOURCE_DIR) + "/samples",
                                                        "--frame-log", (scratch / "built.jsonl").string()},
                                                       {}, "/");
    ASSERT_EQ(built_run.status, 0) << built_run.err;
    EXPECT_GT(read_text(scratch / "installed.jsonl").size(), 10000u);
    EXPECT_EQ(read_text(scratch / "installed.jsonl"), read_text(scratch / "built.jsonl"));
    // The recording, through the installed video module, decoded back against the frame log.
    test_process::Result check = test_process::run(
        INTRO_FRAME_CHECK, {"--log", (scratch / "installed.jsonl").string(), "--recording", recording.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // In a window too, through the installed window module, on an X server of its own.
    test_process::Result windowed = test_process::run(
        "/usr/bin/xvfb-run", {"--auto-servernum", "/usr/bin/intro-player", "-C", "/usr/share/intro/samples"}, {}, "/");
    EXPECT_EQ(windowed.status, 0) << windowed.out << windowed.err;

    // Its manual page, as `man` finds it.
    for (const char* page : {"intro-player", "intro-picture"}) {
        test_process::Result man =
            test_process::run("/usr/bin/man", {"-P", "cat", page}, {"MANWIDTH=80", "LANG=C.UTF-8"});
        EXPECT_EQ(man.status, 0) << page << ": " << man.err;
        EXPECT_NE(man.out.find(std::string("NAME\n       ") + page + " - "), std::string::npos) << man.out;
    }

    // An option completed at the first Tab in a new login shell of a user whose start-up files are
    // Debian's defaults.
    fs::path home = scratch / "home";
    fs::create_directories(home);
    for (const char* file : {".bashrc", ".profile"}) fs::copy_file(fs::path("/etc/skel") / file, home / file);
    struct Case {
        const char* typed;
        const char* shown;
    };
    for (const Case& c : {Case{"intro-player --frame-l", "--frame-log"}, Case{"intro-picture conv", "convert"}}) {
        test_process::Result shell = test_process::run(
            "/usr/bin/python3",
            {std::string(INTRO_SOURCE_DIR) + "/tests/install/complete_in_shell.py", home.string(), c.typed});
        EXPECT_EQ(shell.status, 0) << shell.err;
        EXPECT_NE(shell.out.find(c.shown), std::string::npos) << c.typed << " + Tab showed: " << shell.out;
    }

    // Removed, it leaves none of its files behind, and the manual's own intro(1) stays.
    std::vector<std::string> files = package_files();
    test_process::Result purge =
        test_process::run("/usr/bin/apt-get", {"purge", "--yes", "--quiet", "intro-player"}, apt_env);
    EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
    EXPECT_EQ(package_status("intro-player").find("installed"), std::string::npos);
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file << " left behind";
    for (const char* folder : {"/usr/share/intro", "/usr/lib/intro", "/usr/share/doc/intro-player"})
        EXPECT_FALSE(fs::exists(folder)) << folder << " left behind";
    EXPECT_EQ(fs::exists("/usr/share/man/man1/intro.1.gz"), had_intro_page);
}

}  // namespace
