// The completion's and the manual page's lists of formats are written from the table at build
// time: the files the build made (and installs) are read here, as a user gets them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "frontend/recording/formats.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::set<std::string> table_extensions() {
    std::set<std::string> all;
    for (const frontend::RecordFormat& f : frontend::record_formats())
        for (const char* e : f.extensions)
            if (e != nullptr) all.insert(e);
    return all;
}

// The text of the manual page's entry for `option` (roff's "\-" as "-"), up to the next entry.
std::string man_entry(const std::string& option) {
    std::string page = std::regex_replace(read_file(fs::path(INTRO_BUILD_DIR) / "generated/formats/intro.1"),
                                          std::regex(R"(\\-)"), "-");
    size_t start = page.find(".BI " + option + " ");
    if (start == std::string::npos) start = page.find(".B " + option + "\n");
    if (start == std::string::npos) return "";
    size_t end = page.find("\n.TP", start);
    return page.substr(start, end - start);
}

// The extensions an entry names: ".gif" after a blank or a quote (a roff request such as ".B"
// begins its line and is upper case).
std::set<std::string> extensions_in(const std::string& text) {
    std::set<std::string> found;
    std::regex extension(R"([ "](\.[a-z][a-z0-9]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), extension), end; it != end; ++it) found.insert((*it)[1]);
    return found;
}

TEST(FormatTable, TheManualPageNamesEveryFormatWithItsQualityRangeWhatTakesNoScaleAndWhatLoops) {
    EXPECT_EQ(extensions_in(man_entry("--record")), table_extensions());
    std::set<std::string> unscaled, with_crf, exact, looping;
    std::string crf = man_entry("--crf");
    for (const frontend::RecordFormat& f : frontend::record_formats()) {
        if (!f.scales) unscaled.insert(f.extensions[0]);
        if (f.loops)
            for (const char* e : f.extensions)
                if (e != nullptr) looping.insert(e);
        if (!f.is_lossless && f.has_lossless_coding()) exact.insert(f.extensions[0]);
        if (!f.has_rate()) continue;
        with_crf.insert(f.extensions[0]);
        std::string range = std::string(f.extensions[0]) + "\n(" + std::to_string(f.rate.smallest) + " to " +
                            std::to_string(f.rate.largest) + ", default " + std::to_string(f.rate.default_value) + ")";
        EXPECT_NE(crf.find(range), std::string::npos) << range << " in\n" << crf;
    }
    EXPECT_EQ(extensions_in(crf), with_crf);
    EXPECT_EQ(extensions_in(man_entry("--record-scale")), unscaled);
    EXPECT_EQ(extensions_in(man_entry("--lossless")), exact);
    EXPECT_EQ(extensions_in(man_entry("--loop")), looping);
}

// What the completion offers after --record in a folder that holds a file of every extension of
// the table and some of none.
TEST(FormatTable, TheCompletionOffersAFileOfEveryFormatAndNoOther) {
    test_support::ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    std::set<std::string> expected;
    for (const std::string& e : table_extensions()) {
        std::ofstream touched(dir / ("run" + e));
        expected.insert("run" + e);
    }
    for (const char* other : {"run.avi", "run.txt", "run.gif.txt"}) std::ofstream(dir / other);
    fs::create_directory(dir / "runs");
    expected.insert("runs");

    fs::path script = fs::path(INTRO_BUILD_DIR) / "generated/formats/completion/intro";
    std::string command = "source '" + script.string() +
                          "'; COMP_LINE='intro --record run'; COMP_POINT=${#COMP_LINE}; " +
                          "COMP_WORDS=(intro --record run); COMP_CWORD=2; _intro; printf '%s\\n' \"${COMPREPLY[@]}\"";
    test_process::Result r = test_process::run("/bin/bash", {"-c", command}, {}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> offered;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offered.insert(line);
    EXPECT_EQ(offered, expected);
}

}  // namespace
