// The real machine's layer against DOSBox's DOS and VGA: LAYER.COM (tests/dosbox/layer/layer.cpp)
// runs the checks and reports what it read; this test prepares its files, types its keys and
// judges the report.
#include <gtest/gtest.h>

#include <map>

#include "tests/dosbox/program_run.h"

namespace {

using namespace std::chrono_literals;

using intro_test::Facts;

// The value of fact `name` as a number (it is written in hexadecimal).
unsigned long number(const Facts& facts, const std::string& name) {
    auto found = facts.find(name);
    if (found == facts.end()) {
        ADD_FAILURE() << "LAYER.COM reported no " << name;
        return 0xDEADBEEFul;
    }
    return std::stoul(found->second, nullptr, 16);
}

std::string bytes(const Facts& facts, const std::string& name) {
    auto found = facts.find(name);
    if (found == facts.end()) {
        ADD_FAILURE() << "LAYER.COM reported no " << name;
        return "<missing>";
    }
    return found->second;
}

uint8_t byte_at(const std::string& hex, size_t index) {
    return static_cast<uint8_t>(std::stoul(hex.substr(index * 2, 2), nullptr, 16));
}

TEST(LayerOnDosbox, DosServicesVgaRegistersAndKeyboardBehaveAsOnTheSoftwarePc) {
    // Given the test program and its files in a folder mounted as C:
    intro_test::ProgramRun run("layer", "LAYER.COM");
    intro_test::TestFolder& folder = run.folder();
    std::string big(153600, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i + (i >> 8) * 3);
    folder.write("BIG.DAT", big);
    folder.write("OLD.DAT", std::string(100, 'A'));
    folder.write("CUT.DAT", std::string(100, 'B'));
    folder.write("EMPTY.DAT", "");

    ASSERT_TRUE(run.start());
    dosbox::Session& session = run.session();

    // When it runs, with a, b and c typed and Left Shift held, then let go
    ASSERT_TRUE(run.wait_for("READY.TXT", 90s, "never installed its handler"));
    ASSERT_TRUE(session.type({"a", "b", "c"}));
    ASSERT_TRUE(session.key_down("Shift_L"));
    ::testing::AssertionResult held = run.wait_for("HELD.TXT", 60s, "never saw Left Shift held");
    session.key_up("Shift_L");
    ASSERT_TRUE(held);
    ASSERT_TRUE(run.ended(60s));

    // And afterwards the DOS shell takes typed keys again
    ::testing::AssertionResult shell_typed = run.shell_takes_keys();

    Facts facts;
    ASSERT_TRUE(run.report("LAYER.TXT", facts));

    {
        SCOPED_TRACE("the program's block and the allocations");
        EXPECT_EQ(number(facts, "stack_segment_is_psp"), 1u);
        EXPECT_EQ(number(facts, "stack_offset") % 16, 0u) << "SP / 16 would cut the stack short";
        EXPECT_EQ(number(facts, "resize"), 1u);
        EXPECT_EQ(number(facts, "allocate_ffff"), 0u);
        EXPECT_EQ(number(facts, "allocate_ffff_segment"), 0xAAAAu) << "a refused allocation wrote its segment";
        EXPECT_GE(number(facts, "largest_free"), 2u * 0x2580u) << "the resize gave too little back";
        EXPECT_EQ(number(facts, "allocate_blocks"), 1u);
        EXPECT_EQ(number(facts, "first_block_beyond_program"), 1u);
        EXPECT_EQ(number(facts, "blocks_apart"), 1u);
        EXPECT_EQ(number(facts, "allocate_refused"), 0u);
        EXPECT_EQ(number(facts, "refused_small_obtained"), 1u);
        EXPECT_EQ(number(facts, "refused_destination"), 0x1234u);
        EXPECT_EQ(number(facts, "untried_destination"), 0x5678u);
        EXPECT_EQ(number(facts, "free_block"), 1u);
        EXPECT_EQ(number(facts, "free_block_bogus"), 0u);
        EXPECT_EQ(number(facts, "allocate_block_again"), 1u);
    }
    {
        SCOPED_TRACE("loading and writing files");
        EXPECT_EQ(number(facts, "load_big"), 1u);
        EXPECT_EQ(number(facts, "load_big_reads"), 6u) << "a 153,600-byte file takes five reads with data and one of 0";
        EXPECT_EQ(number(facts, "load_big_mismatches"), 0u)
            << "first wrong byte at " << number(facts, "load_big_first_mismatch");
        EXPECT_EQ(number(facts, "load_big_canary"), 0xC3C3u) << "the load wrote past its room";
        EXPECT_EQ(number(facts, "load_over_room_canary"), 0xC3C3u) << "a file longer than the room was written past it";
        EXPECT_EQ(number(facts, "load_missing"), 0u);
        EXPECT_EQ(number(facts, "load_missing_untouched"), 0x5Au);
        EXPECT_EQ(number(facts, "load_empty"), 1u);
        EXPECT_EQ(number(facts, "load_empty_untouched"), 0x5Au);
        EXPECT_EQ(number(facts, "handle_after"), number(facts, "handle_before")) << "a handle was left open";

        EXPECT_EQ(number(facts, "open_existing"), 1u);
        EXPECT_EQ(number(facts, "write_existing"), 1u);
        EXPECT_EQ(number(facts, "close_existing"), 1u);
        EXPECT_EQ(folder.read("OLD.DAT"), "0123456789" + std::string(90, 'A')) << "opening an existing file cut it";
        EXPECT_EQ(number(facts, "open_new"), 1u);
        EXPECT_EQ(number(facts, "close_new"), 1u);
        EXPECT_TRUE(folder.exists("NEW.DAT"));
        EXPECT_EQ(folder.read("NEW.DAT"), "");
        EXPECT_EQ(number(facts, "write_cut"), 1u);
        EXPECT_EQ(number(facts, "write_cut_zero"), 1u);
        EXPECT_EQ(folder.read("CUT.DAT"), "0123456789") << "a write of 0 bytes sets the length to the position";
        EXPECT_EQ(number(facts, "close_closed"), 0u);
    }
    {
        SCOPED_TRACE("planes through the map mask and the read map select");
        // Per plane: its own byte at 0, the byte written to all planes at 1, the copy at 100h,
        // the high byte of the word filled at FFFEh.
        EXPECT_EQ(bytes(facts, "planes"), "115a11a5225a22a5445a44a5885a88a5");
        EXPECT_EQ(bytes(facts, "cleared"), std::string(24, '0'));
        EXPECT_EQ(number(facts, "map_mask_after_clear"), 0x0Fu);
    }
    {
        SCOPED_TRACE("the DAC, written by set_dac and read back through 3C7h and 3C9h");
        EXPECT_EQ(bytes(facts, "dac_wrap"), "0102030405060708090a0b3f");
        EXPECT_EQ(bytes(facts, "dac_entry2_after"), bytes(facts, "dac_entry2_before"));
        EXPECT_EQ(number(facts, "dac_all_wrong"), 0u);
        EXPECT_EQ(bytes(facts, "fade_far"), "3f2001020304000000") << "start_fade from a far address, entries 40-42";
    }
    {
        SCOPED_TRACE("set_unchained_mode and set_split_line, read back from the registers");
        unsigned long seq = number(facts, "seq04_mode13"), crtc14 = number(facts, "crtc14_mode13"),
                      crtc17 = number(facts, "crtc17_mode13");
        EXPECT_EQ(number(facts, "seq04_unchained"), (seq & ~0x08ul) | 0x04ul);
        EXPECT_EQ(number(facts, "crtc14_unchained"), crtc14 & ~0x40ul);
        EXPECT_EQ(number(facts, "crtc17_unchained"), crtc17 | 0x40ul);
        EXPECT_EQ(number(facts, "unchained_dac_lit"), 0u);
        struct Case {
            const char* name;
            unsigned line;
        };
        for (Case c : {Case{"split_0234", 0x234}, Case{"split_1234", 0x1234}, Case{"split_0100", 0x100},
                       Case{"split_03ff", 0x3FF}, Case{"split_0000", 0}}) {
            SCOPED_TRACE(c.name);
            std::string seen = bytes(facts, c.name);
            ASSERT_EQ(seen.size(), 12u);
            uint8_t overflow = byte_at(seen, 1), max_scan = byte_at(seen, 2);
            EXPECT_EQ(byte_at(seen, 3), c.line & 0xFF);
            EXPECT_EQ(byte_at(seen, 4), (overflow & ~0x10) | ((c.line >> 8) & 1) << 4);
            EXPECT_EQ(byte_at(seen, 5), (max_scan & ~0x40) | ((c.line >> 9) & 1) << 6);
        }
    }
    {
        SCOPED_TRACE("the keyboard handler, with keys typed into DOSBox");
        EXPECT_EQ(number(facts, "vector_installed"), 1u);
        EXPECT_EQ(number(facts, "shift_seen"), 1u);
        EXPECT_EQ(bytes(facts, "queue_held"), "1e302e2a") << "presses in order, releases never queued";
        EXPECT_EQ(bytes(facts, "state_held"), "000000ff") << "a, b, c released; Left Shift held";
        EXPECT_EQ(number(facts, "shift_released"), 1u);
        EXPECT_EQ(bytes(facts, "queue_released"), "1e302e2a");
        EXPECT_EQ(bytes(facts, "taken"), "1e302e2a00");
        EXPECT_EQ(number(facts, "count_after_taking"), 0u);
        EXPECT_EQ(number(facts, "vector_restored"), 1u);
        EXPECT_TRUE(shell_typed);
    }
}

}  // namespace
