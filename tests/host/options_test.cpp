// The player's command line: what each option takes, and what it refuses before anything runs.
#include <gtest/gtest.h>

#include <fstream>

#include "host/options.h"

namespace {

player::ParseResult parse(std::vector<const char*> args, player::Options& options, std::string& error) {
    args.insert(args.begin(), "intro");
    return player::parse_options(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(Options, NoOptionsPlaysInAWindowFromTheCurrentFolder) {
    player::Options o;
    std::string error;
    ASSERT_EQ(parse({}, o, error), player::ParseResult::run);
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.folder, ".");
    EXPECT_EQ(o.memory_kib, 640u);
    EXPECT_EQ(o.scale, 1);
}

TEST(Options, EveryOptionTakesItsValueInBothSpellings) {
    player::Options o;
    std::string error;
    ASSERT_EQ(parse({"-C", "pictures", "--headless", "--record=a.gif", "--screenshot", "3:x.png", "--screenshot=300:y.png",
                     "--keys", "10:space,12:lshift", "--keys=20:esc", "--frame-log", "log.jsonl", "--memory=300",
                     "--scale", "3", "--fullscreen"},
                    o, error),
              player::ParseResult::run)
        << error;
    EXPECT_EQ(o.folder, "pictures");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.record, "a.gif");
    ASSERT_EQ(o.screenshots.size(), 2u);
    EXPECT_EQ(o.screenshots[0].frame, 3u);
    EXPECT_EQ(o.screenshots[1].file, "y.png");
    ASSERT_EQ(o.keys.size(), 3u);
    EXPECT_EQ(o.keys[1].frame, 12u);
    EXPECT_EQ(o.keys[1].key, "lshift");
    EXPECT_EQ(o.keys[2].key, "esc");
    EXPECT_EQ(o.frame_log, "log.jsonl");
    EXPECT_EQ(o.memory_kib, 300u);
    EXPECT_EQ(o.scale, 3);
    EXPECT_TRUE(o.fullscreen);

    player::Options joined;
    ASSERT_EQ(parse({"-Cpictures"}, joined, error), player::ParseResult::run);
    EXPECT_EQ(joined.folder, "pictures");
}

TEST(Options, BadValuesAreRefusedNamingTheOption) {
    struct Case {
        std::vector<const char*> args;
        const char* named;
    };
    const Case cases[] = {
        {{"--scale", "0"}, "--scale"},        {{"--scale", "2x"}, "--scale"},
        {{"--scale", "99"}, "--scale"},       {{"--scale"}, "--scale"},
        {{"--scale", "-1"}, "--scale"},       {{"--memory", "63"}, "--memory"},
        {{"--memory", "641"}, "--memory"},    {{"--memory", "99999999999999999999"}, "--memory"},
        {{"--memory="}, "--memory"},          {{"--keys", "0:space"}, "--keys"},
        {{"--keys", "5:nosuchkey"}, "--keys"}, {{"--keys", "5"}, "--keys"},
        {{"--keys", "5:space,"}, "--keys"},   {{"--keys", "5:SPACE"}, "--keys"},
        {{"--screenshot", "5"}, "--screenshot"}, {{"--screenshot", "x:a.png"}, "--screenshot"},
        {{"--screenshot", "0:a.png"}, "--screenshot"}, {{"--screenshot", "4:"}, "--screenshot"},
        {{"--record="}, "--record"},          {{"--frame-log"}, "--frame-log"},
        {{"-C"}, "-C"},                       {{"--headless=yes"}, "--headless"},
        {{"--bogus"}, "--bogus"},             {{"kelu.dat"}, "kelu.dat"},
    };
    for (const Case& c : cases) {
        player::Options o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), player::ParseResult::bad_usage) << c.args[0];
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(Options, HelpAndVersionWinOverRunning) {
    player::Options o;
    std::string error;
    EXPECT_EQ(parse({"--headless", "--help"}, o, error), player::ParseResult::help);
    player::Options v;
    EXPECT_EQ(parse({"--version"}, v, error), player::ParseResult::version);
    for (const char* option : {"-C DIR", "--headless", "--record", "--screenshot", "--keys", "--frame-log", "--memory",
                               "--scale", "--fullscreen", "--version", "--help"})
        EXPECT_NE(player::help_text().find(option), std::string::npos) << option;
}

TEST(Options, OutputPathsThatCannotBeWrittenAreFoundBeforeTheRun) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("intro_options_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        std::filesystem::path player::Options::*field;
        std::filesystem::path value;
    };
    const Case cases[] = {
        {&player::Options::record, folder / "missing" / "a.gif"},
        {&player::Options::record, folder},
        {&player::Options::frame_log, folder / "missing" / "log"},
        {&player::Options::folder, folder / "missing"},
    };
    for (const Case& c : cases) {
        player::Options o;
        o.*c.field = c.value;
        std::string error;
        EXPECT_FALSE(player::check_paths(o, error)) << c.value;
        EXPECT_FALSE(error.empty());
    }
    player::Options shot;
    shot.screenshots.push_back({5, folder / "missing" / "a.png"});
    std::string error;
    EXPECT_FALSE(player::check_paths(shot, error));

    player::Options fine;
    fine.record = folder / "a.gif";
    fine.frame_log = folder / "log";
    EXPECT_TRUE(player::check_paths(fine, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "a.gif"));  // checked, not created
    std::filesystem::remove_all(folder);
}

}  // namespace
