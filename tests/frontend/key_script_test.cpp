// Scripted keys: pressed at the start of their retrace, released a few frames later.
#include <gtest/gtest.h>

#include "frontend/key_script.h"

namespace {

std::string describe(const std::vector<frontend::KeyEvent>& events) {
    std::string text;
    for (const frontend::KeyEvent& e : events) text += std::string(e.down ? "+" : "-") + e.key->name + " ";
    return text;
}

TEST(KeyScript, EachKeyIsPressedAtItsFrameAndReleasedLater) {
    frontend::KeyScript script({{10, "space"}, {10, "lshift"}, {11, "esc"}});
    EXPECT_EQ(describe(script.events_at(9)), "");
    EXPECT_EQ(describe(script.events_at(10)), "+space +lshift ");
    EXPECT_EQ(describe(script.events_at(11)), "+esc ");
    EXPECT_EQ(describe(script.events_at(12)), "");
    EXPECT_EQ(describe(script.events_at(10 + frontend::key_hold_frames)), "-lshift -space ");
    EXPECT_EQ(describe(script.events_at(11 + frontend::key_hold_frames)), "-esc ");
    EXPECT_TRUE(script.empty());
}

TEST(KeyScript, AKeyPressedAgainWhileHeldIsReleasedFirst) {
    // A held key sends nothing when pressed again; the script's second press must be a press.
    frontend::KeyScript script({{5, "a"}, {6, "a"}});
    EXPECT_EQ(describe(script.events_at(5)), "+a ");
    EXPECT_EQ(describe(script.events_at(6)), "-a +a ");
    EXPECT_EQ(describe(script.events_at(5 + frontend::key_hold_frames)), "");
    EXPECT_EQ(describe(script.events_at(6 + frontend::key_hold_frames)), "-a ");
}

TEST(KeyScript, PressesOfRetracesThatWentByComeAtTheNextOne) {
    // A player attached late (or a host that let retraces go by) first sees, say, the sixth.
    frontend::KeyScript script({{1, "space"}, {4, "esc"}, {8, "a"}});
    EXPECT_EQ(describe(script.events_at(6)), "+space +esc ");
    EXPECT_EQ(describe(script.events_at(6 + frontend::key_hold_frames)), "-esc -space +a ");
}

TEST(KeyScript, AnUnknownKeyASlipAwayFromAKnownOneIsNamed) {
    struct Case {
        const char* typed;
        const char* meant;  // nullptr: nothing is near enough
    };
    const Case cases[] = {
        {"spcae", "space"},   {"sapce", "space"},  {"escpae", "escape"}, {"entr", "enter"},
        {"lshfit", "lshift"}, {"SPACEE", "space"}, {"zzzz", nullptr},    {"qqqqqqqq", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<frontend::ScriptedKey> keys;
        std::string error;
        EXPECT_FALSE(frontend::parse_key_script(std::string("60:") + c.typed, keys, error, "see the list")) << c.typed;
        EXPECT_EQ(error.find("unknown key '" + std::string(c.typed) + "'"), 0u) << error;
        EXPECT_NE(error.find("(see the list)"), std::string::npos) << error;
        if (c.meant != nullptr)
            EXPECT_NE(error.find(std::string("; did you mean '") + c.meant + "'?"), std::string::npos) << error;
        else
            EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
    }
    EXPECT_EQ(frontend::closest_name("space", {"space", "spade"}), "");
    EXPECT_EQ(frontend::closest_name("Space", {"space"}), "space");
}

}  // namespace
