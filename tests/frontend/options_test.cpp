// The player's command line: what each option takes, and what it refuses before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "frontend/key_script.h"
#include "frontend/options.h"
#include "tests/support/scratch_folder.h"

namespace frontend {
// Failures name the result rather than dump its bytes.
void PrintTo(ParseResult r, std::ostream* os) {
    // The result's value is the index, so these names must stand in the enum's order. A result
    // added to the enum needs its name added at the same position, or the lookup would run past
    // the end.
    const char* names[] = {"run", "help", "version", "keys_help", "bad_usage"};
    *os << names[static_cast<int>(r)];
}
}  // namespace frontend

namespace {

// Builds the argument vector as main would get it. The program's name goes in first, so
// parse({"--scale", "0"}) passes a count of 3 with the option at index 1. The vector is taken by
// value, which keeps the insertion out of the callers' tables. No null pointer follows the last
// argument, so the parser has to stop at the count.
frontend::ParseResult parse(std::vector<const char*> args, frontend::Options& options, std::string& error) {
    args.insert(args.begin(), "intro");
    return frontend::parse_options(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(Options, NoOptionsPlaysInAWindowFromTheCurrentFolder) {
    frontend::Options o;
    std::string error;
    ASSERT_EQ(parse({}, o, error), frontend::ParseResult::run);
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.folder, ".");
    // The default is also the top of what the tests allow: 641 is among the refused values further
    // down.
    EXPECT_EQ(o.memory_kib, 640u);
    EXPECT_EQ(o.scale, 1);
}

TEST(Options, EveryOptionTakesItsValueInBothSpellings) {
    frontend::Options o;
    std::string error;
    // One command line mixes "--name value" with "--name=value". Options that are lists add up
    // across repeats: the first --keys gives two entries and the second appends one, so "20:esc"
    // ends up at index 2.
    ASSERT_EQ(parse({"-C", "pictures", "--record=a.gif", "--screenshot", "3:x.png", "--screenshot=300:y.png", "--keys",
                     "10:space,12:lshift", "--keys=20:esc", "--frame-log", "log.jsonl", "--memory=300", "--scale", "3",
                     "--fullscreen"},
                    o, error),
              frontend::ParseResult::run)
        << error;
    EXPECT_EQ(o.folder, "pictures");
    EXPECT_EQ(o.record, "a.gif");
    // The size is asserted, not just expected, because the lines after it index into the list. The
    // same goes for the keys.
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

    // The short option also takes its value with no space. A fresh Options keeps the folder set by
    // the first command line from passing for this one's.
    frontend::Options joined;
    ASSERT_EQ(parse({"-Cpictures", "--headless"}, joined, error), frontend::ParseResult::run);
    EXPECT_EQ(joined.folder, "pictures");
    EXPECT_TRUE(joined.headless);
}

TEST(Options, BadValuesAreRefusedNamingTheOption) {
    struct Case {
        std::vector<const char*> args;
        const char* named;
    };
    // Many rows sit just past an edge. Frame 0 is refused for keys and screenshots, so frames
    // count from 1. The twenty-digit memory size is larger than 64 bits can hold (about 1.8e19),
    // so a conversion that wrapped or stopped early would show up. "5:space," leaves an empty
    // entry after the comma, "--memory=" gives an empty value, and a bare word such as the last
    // row is no option at all.
    const Case cases[] = {
        {{"--scale", "0"}, "--scale"},
        {{"--scale", "2x"}, "--scale"},
        {{"--scale", "99"}, "--scale"},
        {{"--scale"}, "--scale"},
        {{"--scale", "-1"}, "--scale"},
        {{"--memory", "63"}, "--memory"},
        {{"--memory", "641"}, "--memory"},
        {{"--memory", "99999999999999999999"}, "--memory"},
        {{"--memory="}, "--memory"},
        {{"--keys", "0:space"}, "--keys"},
        {{"--keys", "5:nosuchkey"}, "--keys"},
        {{"--keys", "5"}, "--keys"},
        {{"--keys", "5:space,"}, "--keys"},
        {{"--keys", "5:spacex"}, "--keys"},
        {{"--screenshot", "5"}, "--screenshot"},
        {{"--screenshot", "x:a.png"}, "--screenshot"},
        {{"--screenshot", "0:a.png"}, "--screenshot"},
        {{"--screenshot", "4:"}, "--screenshot"},
        {{"--record="}, "--record"},
        {{"--frame-log"}, "--frame-log"},
        {{"-C"}, "-C"},
        {{"--headless=yes"}, "--headless"},
        {{"--bogus"}, "--bogus"},
        {{"kelu.dat"}, "kelu.dat"},
    };
    for (const Case& c : cases) {
        frontend::Options o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), frontend::ParseResult::bad_usage) << c.args[0];
        // The name may stand anywhere in the message, so the wording can change as long as the
        // user can tell which option was wrong.
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

// Values that would be taken for something other than what was typed, said as what they are.
TEST(Options, OddsAreRefusedSayingWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* said;
    };
    // Each text is a fragment of the message, not the whole of it. Giving the same value twice is
    // refused like two different ones, and "-C a" followed by "-Cb" counts as the same option in
    // two spellings. A screenshot name that is only an extension counts as empty, in capitals and
    // behind a folder too. 65536 is one more than 16 bits can hold.
    const Case cases[] = {
        {{"--record", "a.gif", "--record", "b.gif"}, "--record given twice"},
        {{"--record=a.gif", "--record=a.gif"}, "--record given twice"},
        {{"-C", "a", "-Cb"}, "-C given twice"},
        {{"--frame-log", "a", "--frame-log", "b"}, "--frame-log given twice"},
        {{"--memory", "300", "--memory", "400"}, "--memory given twice"},
        {{"--crf", "20", "--crf", "30", "--record", "a.mp4"}, "--crf given twice"},
        {{"--record", "a.gif", "--lossless"},
         "--lossless: '.gif' is lossless already; --lossless is for .webm and .mp4"},
        {{"--record", "a.apng", "--lossless"}, "'.apng' is lossless already"},
        {{"--record", "a.mkv", "--lossless"}, "'.mkv' is lossless already"},
        {{"--screenshot", "1:.png"}, "the file name in '1:.png' is empty"},
        {{"--screenshot", "1:shots/.PNG"}, "is empty"},
        {{"--record", "a.mp4", "--loop", "2"}, "--loop: '.mp4' plays once, as a video does; --loop is for .gif and"},
        {{"--record", "a.gif", "--loop", "65536"}, "--loop: '65536' is not a number of plays from 0"},
        {{"--record", "a.gif", "--loop", "-1"}, "--loop: '-1'"},
        {{"--loop", "2"}, "--loop needs --record FILE"},
    };
    for (const Case& c : cases) {
        // Options and message start anew for each row, so nothing set by one command line can
        // decide the result of the next.
        frontend::Options o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), frontend::ParseResult::bad_usage) << c.said;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
    // Lists take more than one; flags given twice mean the same; lossless coding is asked of
    // the formats that have a lossy one.
    frontend::Options o;
    std::string error;
    EXPECT_EQ(parse({"--screenshot", "1:a.png", "--screenshot", "2:b.png", "--keys", "5:a", "--keys", "9:b",
                     "--headless", "--headless", "--record", "a.webm", "--lossless"},
                    o, error),
              frontend::ParseResult::run)
        << error;
}

TEST(Options, AnOptionASlipAwayFromOneOfOursIsNamed) {
    struct Case {
        const char* typed;
        const char* meant;  // nullptr: nothing is near enough
    };
    // The near misses cover two letters swapped, one dropped, one replaced, one added and a
    // capital. "--r" begins "--record" but gets no suggestion: an option cut short is neither
    // completed nor treated as a slip.
    const Case cases[] = {
        {"--recrod", "--record"},
        {"--headles", "--headless"},
        {"--frame_log", "--frame-log"},
        {"--Record=x.gif", "--record"},
        {"--screenshots", "--screenshot"},
        {"--memroy=300", "--memory"},
        {"--bogus", nullptr},
        {"--r", nullptr},
    };
    for (const Case& c : cases) {
        frontend::Options o;
        std::string error;
        EXPECT_EQ(parse({c.typed}, o, error), frontend::ParseResult::bad_usage) << c.typed;
        // Position 0 means the message must open with this text. The word is quoted as typed,
        // value included: "--memroy=300" appears whole, while the suggestion is the bare
        // "--memory".
        EXPECT_EQ(error.find("unknown option '" + std::string(c.typed) + "'"), 0u) << error;
        if (c.meant != nullptr)
            EXPECT_NE(error.find(std::string("did you mean '") + c.meant + "'?"), std::string::npos) << error;
        else
            EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
    }
}

TEST(Options, AValueThatIsAnOptionIsAMissingValue) {
    // Each row needs at least two words: the checks below expect the first to be reported as
    // lacking its value and the second to be quoted as the option found in its place. "-Cpictures"
    // shows that a short option with its value attached is recognised too.
    const std::vector<std::vector<const char*>> cases = {
        {"--scale", "--headless"},  {"-C", "--record", "a.gif"}, {"--frame-log", "-h"},
        {"--record", "-Cpictures"}, {"--keys", "--fullscreen"},
    };
    for (const auto& args : cases) {
        frontend::Options o;
        std::string error;
        EXPECT_EQ(parse(args, o, error), frontend::ParseResult::bad_usage) << args[0];
        EXPECT_EQ(error.find(std::string(args[0]) + " needs a value"), 0u) << error;
        EXPECT_NE(error.find(std::string("'") + args[1] + "' is an option"), std::string::npos) << error;
    }
    // What looks like an option goes in with '='; a lone '-' is the frame log's standard output.
    frontend::Options o;
    std::string error;
    ASSERT_EQ(parse({"--record=--odd.gif", "--frame-log", "-"}, o, error), frontend::ParseResult::run) << error;
    EXPECT_EQ(o.record, "--odd.gif");
    EXPECT_EQ(o.frame_log, frontend::standard_output_path);
    // The path check has to accept the standard output marker, and a file name that starts with
    // dashes and has no folder in front of it.
    EXPECT_TRUE(frontend::check_paths(o, error)) << error;
}

TEST(Options, AWindowsOptionsAreRefusedWithHeadlessInEitherOrder) {
    // The last row asks for scale 1, which is the default. It is still refused, so the conflict
    // depends on the option having been given and not on its value being unusual.
    const std::vector<std::vector<const char*>> cases = {
        {"--headless", "--fullscreen"},
        {"--fullscreen", "--headless"},
        {"--headless", "--scale", "2"},
        {"--scale=1", "--record", "a.gif", "--headless"},
    };
    for (const auto& args : cases) {
        frontend::Options o;
        std::string error;
        EXPECT_EQ(parse(args, o, error), frontend::ParseResult::bad_usage) << args[0] << " " << args[1];
        EXPECT_NE(error.find("do not go together"), std::string::npos) << error;
        EXPECT_NE(error.find("--headless"), std::string::npos) << error;
    }
    // The same window options without --headless are accepted together, which shows that the
    // refusals above come from the combination.
    frontend::Options o;
    std::string error;
    EXPECT_EQ(parse({"--scale", "2", "--fullscreen"}, o, error), frontend::ParseResult::run) << error;
}

TEST(Options, KeyNamesTakeAnyCaseAndTheUsualAliases) {
    // Each pair is what is typed, then the name the key table uses. Aliases end at the table's
    // name, so "return" gives "enter", and a plain "shift" or "ctrl" means the left one.
    const std::pair<const char*, const char*> cases[] = {
        {"space", "space"},  {"Space", "space"},       {"SPACE", "space"},   {"esc", "esc"},      {"Escape", "esc"},
        {"return", "enter"}, {"Enter", "enter"},       {"LShift", "lshift"}, {"shift", "lshift"}, {"ctrl", "lctrl"},
        {"F12", "f12"},      {"KP_Enter", "kp_enter"}, {"PgDn", "pagedown"},
    };
    for (const auto& [typed, name] : cases) {
        const vpc::KeyInfo* key = frontend::find_key_name(typed);
        // A null result must end the test here, since the next line reads through the pointer.
        ASSERT_NE(key, nullptr) << typed;
        EXPECT_STREQ(key->name, name) << typed;
    }
    // Lookup needs the whole name: an added letter, a trailing space or a shortened alias finds
    // nothing. The last entry is a letter outside ASCII, whose two bytes are negative where char
    // is signed, so ignoring case must cope with such values.
    for (const char* unknown : {"", "spacex", "escape ", "shif", "\xc3\x9f"})
        EXPECT_EQ(frontend::find_key_name(unknown), nullptr) << unknown;

    frontend::Options o;
    std::string error;
    ASSERT_EQ(parse({"--keys", "10:Space,20:ESCAPE"}, o, error), frontend::ParseResult::run) << error;
    EXPECT_EQ(o.keys[0].key, "space");  // the key table's own name, as the frame log writes it
    EXPECT_EQ(o.keys[1].key, "esc");

    // The word help in place of a list has a result of its own. It is not refused for lacking a
    // frame number and colon, as "5" is above.
    EXPECT_EQ(parse({"--keys", "help"}, o, error), frontend::ParseResult::keys_help);
    std::string list = frontend::key_names_help();
    // The leading space keeps a name from being found only as the tail of a longer one, such as
    // "enter" inside "kp_enter". For "pause" the line must end right after the name. Comparing
    // with a std::string compares the text, not the pointers.
    for (const vpc::KeyInfo& key : vpc::all_keys())
        EXPECT_NE(list.find(std::string(" ") + key.name + (key.name == std::string("pause") ? "\n" : "")),
                  std::string::npos)
            << key.name;
    EXPECT_NE(list.find("escape = esc"), std::string::npos);
}

TEST(Options, HelpNamesEveryFrameLogFieldTheReadmeNames) {
    // The path starts from a macro the build has to define, so the test doesn't depend on the
    // folder it is run from. If the file can't be opened the text is empty, the search below finds
    // nothing, and the assertion stops the test.
    std::ifstream in(std::string(INTRO_SOURCE_DIR) + "/docs/options.md");
    std::string readme((std::istreambuf_iterator<char>(in)), {});
    size_t at = readme.find("`--frame-log FILE` (");
    ASSERT_NE(at, std::string::npos) << "docs/options.md no longer describes --frame-log";
    // The field list runs up to the first closing parenthesis, so the document can't use
    // parentheses inside that list without cutting it short.
    std::string fields = readme.substr(at, readme.find(')', at) - at);
    // Only lower-case letters and underscores between backquotes count as a field. The option's
    // own `--frame-log FILE` at the start of the text has dashes, a space and capitals, so it
    // isn't taken for one.
    std::regex field("`([a-z_]+)`");
    int named = 0;
    for (std::sregex_iterator it(fields.begin(), fields.end(), field), end; it != end; ++it, ++named)
        EXPECT_NE(frontend::help_text().find("\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
    // Without a minimum, a list whose format had changed would match nothing and the loop would
    // pass without checking a single field.
    EXPECT_GE(named, 5);
}

TEST(Options, HelpAndVersionWinOverRunning) {
    frontend::Options o;
    std::string error;
    EXPECT_EQ(parse({"--headless", "--help"}, o, error), frontend::ParseResult::help);
    frontend::Options v;
    EXPECT_EQ(parse({"--version"}, v, error), frontend::ParseResult::version);
    // The whole text has to match, final newline included. "intro 1.2.3 (git unknown)" and a
    // newline would pass; so would twelve lower-case hex digits in place of "unknown", with or
    // without "-modified" after them.
    EXPECT_TRUE(std::regex_match(frontend::version_text(),
                                 std::regex(R"(intro \d+\.\d+\.\d+ \(git ([0-9a-f]{12}(-modified)?|unknown)\)\n)")))
        << frontend::version_text();
    for (const char* option : {"-C DIR", "--headless", "--record", "--screenshot", "--keys", "--frame-log", "--memory",
                               "--scale", "--fullscreen", "--version", "--help"})
        EXPECT_NE(frontend::help_text().find(option), std::string::npos) << option;
}

TEST(Options, OutputPathsThatCannotBeWrittenAreFoundBeforeTheRun) {
    test_support::ScratchFolder scratch;
    const std::filesystem::path& folder = scratch.path();
    struct Case {
        // A pointer to member lets one table aim at different fields of Options. It works for
        // fields that are a single path, which is why the screenshot list gets its own check after
        // the loop.
        std::filesystem::path frontend::Options::*field;
        std::filesystem::path value;
    };
    const Case cases[] = {
        {&frontend::Options::record, folder / "missing" / "a.gif"},
        {&frontend::Options::record, folder},
        {&frontend::Options::frame_log, folder / "missing" / "log"},
        {&frontend::Options::folder, folder / "missing"},
    };
    for (const Case& c : cases) {
        // Everything but the one field keeps its default, so the refusal can only be due to the
        // path under test. The error starts empty, so finding text in it shows that the check
        // wrote some.
        frontend::Options o;
        o.*c.field = c.value;
        std::string error;
        EXPECT_FALSE(frontend::check_paths(o, error)) << c.value;
        EXPECT_FALSE(error.empty());
    }
    frontend::Options shot;
    shot.screenshots.push_back({5, folder / "missing" / "a.png"});
    std::string error;
    EXPECT_FALSE(frontend::check_paths(shot, error));

    frontend::Options fine;
    fine.record = folder / "a.gif";
    fine.frame_log = folder / "log";
    EXPECT_TRUE(frontend::check_paths(fine, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "a.gif"));  // checked, not created
}

}  // namespace
