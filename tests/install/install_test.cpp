// cmake --install into an empty prefix, and the installed programs run from there as a user runs
// them: from another folder, on the installed sample pictures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test_support::ScratchFolder("prefix");
        prefix_ = scratch_->path();
        install_ = test_process::run(CMAKE_PROGRAM, {"--install", INTRO_BUILD_DIR, "--prefix", prefix_.string()});
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.out << install_.err; }

    static test_support::ScratchFolder* scratch_;
    static fs::path prefix_;
    static test_process::Result install_;
};
test_support::ScratchFolder* Installed::scratch_ = nullptr;
fs::path Installed::prefix_;
test_process::Result Installed::install_;

TEST_F(Installed, EveryFileLandsWhereAProgramsFilesBelong) {
    const char* files[] = {
        "bin/intro-player",
        "bin/intro-picture",
        "share/intro/INTRO.COM",
        "share/intro/samples/kelu.dat",
        "share/intro/samples/ra07.dat",
        "share/man/man1/intro-player.1",
        "share/man/man1/intro-picture.1",
        "share/bash-completion/completions/intro-player",
        "share/bash-completion/completions/intro-picture",
        "share/doc/intro-player/LICENSE",
        "share/doc/intro-player/CHANGELOG.md",
        "share/doc/intro-player/README.md",
    };
    for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(prefix_ / f)) << f;
    // The build's name of the player, and Debian's intro(1), are not installed.
    for (const char* f : {"bin/intro", "share/man/man1/intro.1"}) EXPECT_FALSE(fs::exists(prefix_ / f)) << f;
    for (const char* program : {"bin/intro-player", "bin/intro-picture"})
        EXPECT_EQ(access((prefix_ / program).c_str(), X_OK), 0) << program;
    struct stat com {};
    ASSERT_EQ(stat((prefix_ / "share/intro/INTRO.COM").c_str(), &com), 0);
    EXPECT_GT(com.st_size, 1000);
    EXPECT_LE(com.st_size, 65280);  // a .COM program fits one segment less its PSP
}

TEST_F(Installed, TheInstalledProgramsRunFromAnotherFolder) {
    fs::path samples = prefix_ / "share/intro/samples";
    // The player still calls itself intro, the project's name, in its version line.
    for (const auto& [program, name] :
         {std::pair{"intro-player", "intro"}, std::pair{"intro-picture", "intro-picture"}}) {
        test_process::Result v = test_process::run((prefix_ / "bin" / program).string(), {"--version"}, {}, "/");
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_TRUE(std::regex_match(
            v.out, std::regex(std::string(name) + R"( \d+\.\d+\.\d+ \(git ([0-9a-f]{12}(-modified)?|unknown)\)\n)")))
            << v.out;
    }
    test_process::Result run = test_process::run((prefix_ / "bin/intro-player").string(),
                                                 {"--headless", "-C", samples.string(), "--frame-log", "-"}, {}, "/");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Two full holds with their fade-outs.
    EXPECT_GT(std::count(run.out.begin(), run.out.end(), '\n'), 2 * 240);
    test_process::Result info =
        test_process::run((prefix_ / "bin/intro-picture").string(), {"info", (samples / "kelu.dat").string()}, {}, "/");
    EXPECT_EQ(info.status, 0) << info.out << info.err;
}

// What bash offers for the line typed so far, with the installed completion loaded, in `cwd`.
// COMP_WORDS is split at blanks only; bash would also split at ':' and '=', which the completion
// of intro does not rely on (it reads COMP_LINE).
std::set<std::string> completions(const fs::path& script, const std::string& function, const std::string& line,
                                  const fs::path& cwd = {}) {
    std::string command = "source '" + script.string() + "'; COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; " +
                          "read -ra COMP_WORDS <<<\"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); " +
                          "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + function + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    test_process::Result r = test_process::run("/bin/bash", {"-c", command, "bash", line}, {}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> offered;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offered.insert(line);
    return offered;
}

TEST_F(Installed, BashCompletesTheOptionsOfTheHelpAndTheKeyNames) {
    fs::path completions_dir = prefix_ / "share/bash-completion/completions";
    std::string player = (prefix_ / "bin/intro-player").string();
    std::string help = test_process::run(player, {"--help"}).out;
    std::set<std::string> offered = completions(completions_dir / "intro-player", "_intro", player + " -");
    std::regex option(R"((^|[ ,])(--?[A-Za-z][A-Za-z-]*)[ =\n])");
    std::set<std::string> in_help;
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) in_help.insert((*it)[2]);
    in_help.erase("-h");  // the short spelling is not offered beside --help
    in_help.erase("--option");
    EXPECT_EQ(offered, in_help);

    // Folders only after -C; key names (and aliases) after each ':' of --keys, cut to what bash
    // replaces: it splits the word at ':' and '='.
    fs::path here = prefix_ / "typing";
    fs::create_directories(here / "pictures");
    std::ofstream(here / "pictures.txt") << "not a folder";
    using Set = std::set<std::string>;
    struct Case {
        std::string typed;
        Set offered;
    };
    const Case cases[] = {
        {" -C pic", Set{"pictures"}},
        {" --keys 10:spa", Set{"space", "spacebar"}},
        {" --keys 10:space,20:esca", Set{"escape"}},
        {" --keys=10:ret", Set{"return"}},
        {" --keys 10:space,2", Set{}},
        {" --keys he", Set{"help"}},
        {" --record=pic", Set{"pictures"}},
        {" --fu", Set{"--fullscreen"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(completions(completions_dir / "intro-player", "_intro", player + c.typed, here), c.offered)
            << c.typed;

    std::set<std::string> tool = completions(completions_dir / "intro-picture", "_intro_picture", "intro-picture ");
    for (const char* command : {"convert", "export", "info", "--version"})
        EXPECT_EQ(tool.count(command), 1u) << command;
}

}  // namespace
