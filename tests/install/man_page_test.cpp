// The manual pages say what the programs' help says: the same options, the same commands, the
// same version.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "intro_build_info.h"
#include "tests/support/process.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A manual page's text with roff's "\-" as the minus it stands for.
std::string man_text(const std::string& name) {
    std::string text = read_file(std::string(INTRO_SOURCE_DIR) + "/docs/man/" + name);
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// Every option a text names: "-C", "--frame-log", ... but not the minus inside "8-bit".
std::set<std::string> options_in(const std::string& text) {
    std::set<std::string> found;
    std::regex option(R"((^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) found.insert((*it)[2]);
    return found;
}

std::string help_of(const std::string& program, const std::vector<std::string>& args) {
    test_process::Result r = test_process::run(program, args);
    EXPECT_EQ(r.status, 0) << program << " " << args.front() << ": " << r.err;
    return r.out;
}

TEST(ManPage, TheIntroPageNamesTheOptionsOfTheHelpAndNoOthers) {
    std::string help = help_of(INTRO_PLAYER, {"--help"});
    std::string page = man_text("intro.1");
    EXPECT_EQ(options_in(page), options_in(help));
    EXPECT_GE(options_in(help).size(), 11u);
    // The frame log's fields, quoted as the log writes them.
    for (const char* field : {"\"frame\"", "\"time_ns\"", "\"screen\"", "\"visible\"", "\"keys\""}) {
        EXPECT_NE(help.find(field), std::string::npos) << field;
        EXPECT_NE(page.find(field), std::string::npos) << field;
    }
    EXPECT_NE(page.find(std::string(".TH INTRO-PLAYER 1 \"")), std::string::npos);
    EXPECT_NE(page.find(std::string("\"intro ") + INTRO_VERSION + "\""), std::string::npos) << "the page's version";
}

TEST(ManPage, ThePictureToolsPageNamesItsCommandsAndTheirOptions) {
    const std::string tool = INTRO_PICTURE_TOOL;
    std::string general = help_of(tool, {"--help"});
    // The commands are the help's indented words under "Commands:".
    std::set<std::string> commands;
    std::regex command_line(R"(\n  ([a-z]+) )");
    std::string listed = general.substr(general.find("Commands:"));
    for (std::sregex_iterator it(listed.begin(), listed.end(), command_line), end; it != end; ++it)
        commands.insert((*it)[1]);
    ASSERT_GE(commands.size(), 3u) << general;

    std::string all_help = general;
    for (const std::string& c : commands) all_help += help_of(tool, {c, "--help"});
    std::string page = man_text("intro-picture.1");
    EXPECT_EQ(options_in(page), options_in(all_help));

    std::set<std::string> described;
    std::regex command_entry(R"(\n\.B ([a-z]+) \\fI)");
    for (std::sregex_iterator it(page.begin(), page.end(), command_entry), end; it != end; ++it)
        described.insert((*it)[1]);
    EXPECT_EQ(described, commands);
    EXPECT_NE(page.find(std::string("\"intro ") + INTRO_VERSION + "\""), std::string::npos) << "the page's version";
}

}  // namespace
