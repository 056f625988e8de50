// The palette fader: what reaches the DAC at which tick, from the DAC's log, and its slot and
// interrupt-flag rules.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "system/display/display.h"
#include "system/display/fader.h"
#include "tests/system/keyboard/critical_sections.h"

namespace {

using vpc::DacWrite;
using vpc::Machine;

struct Fader : ::testing::Test {
    Machine machine;
    vpc::Vga& vga = machine.vga();
    void SetUp() override {
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        intro::reset_palettes(0);
        vga.set_dac_logging(true);
        vga.clear_dac_log();
    }
    // Runs `ticks` ticks; for each tick that sent anything, the entries it sent.
    std::map<int, std::vector<DacWrite>> run(int ticks) {
        std::map<int, std::vector<DacWrite>> sends;
        for (int t = 1; t <= ticks; ++t) {
            vga.clear_dac_log();
            intro::fade_tick();
            if (!vga.dac_log().empty()) sends[t] = vga.dac_log();
        }
        return sends;
    }
    // The tick at which the job in slot 0 was freed, or 0.
    int ticks_until_free(int limit) {
        for (int t = 1; t <= limit; ++t) {
            intro::fade_tick();
            if (intro::active_fades() == 0) return t;
        }
        return 0;
    }
    void set_current(uint8_t entry, uint8_t r, uint8_t g, uint8_t b) {
        intro::current_palette[entry * 3] = r;
        intro::current_palette[entry * 3 + 1] = g;
        intro::current_palette[entry * 3 + 2] = b;
    }
    const uint8_t* dac(uint8_t entry) const { return vga.dac() + entry * 3; }
};

TEST_F(Fader, FadeOfOneEntryStepsEverySecondTickComponentsArrivingByDistance) {
    const uint8_t target[3] = {10, 20, 30};
    intro::start_fade(1, intro::fade_mode::fade, 0, 2, target);
    auto sends = run(70);
    std::vector<int> ticks;
    for (auto& [t, writes] : sends) {
        ticks.push_back(t);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].index, 0);
    }
    std::vector<int> expected;
    for (int t = 2; t <= 62; t += 2) expected.push_back(t);
    EXPECT_EQ(ticks, expected);
    auto at = [&](int t) { return sends.at(t)[0]; };
    EXPECT_EQ(at(18).red, 9);
    EXPECT_EQ(at(20).red, 10);
    EXPECT_EQ(at(38).green, 19);
    EXPECT_EQ(at(40).green, 20);
    EXPECT_EQ(at(58).blue, 29);
    EXPECT_EQ(at(60).blue, 30);
    EXPECT_EQ(at(62).blue, 30);  // the closing send of unchanged colours
    EXPECT_EQ(intro::active_fades(), 0);
}

TEST_F(Fader, FadeEndsAtTickStepsTimesDistancePlusOne) {
    struct Case {
        uint8_t red;
        uint8_t ticks_per_step;
        int ends_at;
    };
    const Case cases[] = {
        {63, 1, 64},  // full red, one step a tick
        {0, 3, 3},    // already at its target: the first step ends it
        {0, 0, 256},  // 0 stands for 256 ticks a step
        {1, 0, 512},
    };
    for (const Case& c : cases) {
        intro::reset_palettes(0);
        const uint8_t target[3] = {c.red, 0, 0};
        intro::start_fade(1, intro::fade_mode::fade, 0, c.ticks_per_step, target);
        EXPECT_EQ(ticks_until_free(600), c.ends_at) << int(c.red) << " " << int(c.ticks_per_step);
    }
}

TEST_F(Fader, FadeOutReplacingAFadeInGoesOnFromTheColoursReached) {
    uint8_t colours[48];
    std::memset(colours, 40, sizeof colours);
    intro::start_fade(16, intro::fade_mode::fade, 0, 2, colours);
    run(10);
    EXPECT_EQ(intro::current_palette[0], 5);
    intro::fade_to_level(0, 1, 0, 16);
    EXPECT_EQ(intro::active_fades(), 1);
    EXPECT_EQ(intro::fade_slots[0].tick, 0);
    EXPECT_EQ(ticks_until_free(100), 6);
    EXPECT_EQ(dac(15)[2], 0);
}

TEST_F(Fader, SetActsAtTheNextTickAndCountsAsBusyUntilThen) {
    const uint8_t target[6] = {1, 2, 3, 4, 5, 6};
    intro::start_fade(2, intro::fade_mode::set, 100, 9, target);
    EXPECT_EQ(intro::active_fades(), 1);
    EXPECT_EQ(dac(100)[0], 0);  // nothing reaches the DAC before a tick
    auto sends = run(3);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends.begin()->first, 1);
    EXPECT_EQ(sends.begin()->second.size(), 2u);
    EXPECT_EQ(dac(101)[2], 6);
    EXPECT_EQ(intro::current_palette[101 * 3 + 2], 6);
    EXPECT_EQ(intro::active_fades(), 0);
}

// Tick by tick, the entries and colours sent (without their times).
std::map<int, std::vector<std::array<uint8_t, 4>>> sent_colours(const std::map<int, std::vector<DacWrite>>& sends) {
    std::map<int, std::vector<std::array<uint8_t, 4>>> out;
    for (const auto& [tick, writes] : sends)
        for (const DacWrite& w : writes) out[tick].push_back({w.index, w.red, w.green, w.blue});
    return out;
}

TEST_F(Fader, ColoursAnywhereInMemoryByFarAddressFadeAsFromTheDataArea) {
    // Given 16 colours in a DOS block beyond its first 64 KiB, followed by other bytes, and the
    // same colours in the program's data
    uint8_t colours[48];
    for (uint8_t i = 0; i < 48; ++i) colours[i] = static_cast<uint8_t>(i + 7);
    const pc::FarAddress block_colours = pc::huge_address(0x2000, 0x11230);
    pc::copy_to_far(block_colours, colours, sizeof colours);
    pc::fill_far_words({block_colours.segment, static_cast<uint16_t>(block_colours.offset + 48)}, 0x3F3F, 8);

    // When the fade-in of the sequence runs from the block
    intro::start_fade(16, intro::fade_mode::fade, 0, 2, block_colours);
    std::vector<uint8_t> target(intro::target_palette, intro::target_palette + 51);
    auto from_block = sent_colours(run(120));

    // Then it takes exactly the 48 bytes and sends what the same fade from the data area sends
    EXPECT_EQ(std::vector<uint8_t>(target.begin(), target.begin() + 48), std::vector<uint8_t>(colours, colours + 48));
    EXPECT_EQ(target[48], 0) << "entry 16 is no part of the job";
    intro::reset_palettes(0);
    intro::start_fade(16, intro::fade_mode::fade, 0, 2, colours);
    auto from_data = sent_colours(run(120));
    ASSERT_FALSE(from_block.empty());
    EXPECT_EQ(from_block, from_data);
    EXPECT_EQ(dac(15)[2], 54);
}

TEST_F(Fader, FlashShowsTheTargetForItsTicksThenPutsTheCurrentColoursBack) {
    set_current(9, 5, 5, 5);
    const uint8_t white[3] = {63, 63, 63};
    intro::start_fade(1, intro::fade_mode::flash, 9, 3, white);
    for (int t = 1; t <= 3; ++t) {
        intro::fade_tick();
        EXPECT_EQ(dac(9)[0], 63) << t;
        EXPECT_EQ(intro::current_palette[9 * 3], 5);
    }
    intro::fade_tick();
    EXPECT_EQ(dac(9)[0], 5);
    EXPECT_EQ(intro::active_fades(), 0);
}

TEST_F(Fader, FlashWithTicksZeroNeverEndsAndResendsEvery256Ticks) {
    const uint8_t white[3] = {63, 63, 63};
    intro::start_fade(1, intro::fade_mode::flash, 0, 0, white);
    auto sends = run(600);
    std::vector<int> ticks;
    for (auto& entry : sends) ticks.push_back(entry.first);
    EXPECT_EQ(ticks, (std::vector<int>{1, 257, 513}));
    EXPECT_EQ(intro::active_fades(), 1);
}

TEST_F(Fader, CountZeroMeans256Entries) {
    std::vector<uint8_t> colours(768, 1);
    intro::start_fade(0, intro::fade_mode::fade, 0, 1, colours.data());
    auto sends = run(1);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[1].size(), 256u);
    EXPECT_EQ(intro::current_palette[767], 1);
}

// A slot is busy when its active byte is anything but 0, as the rule says, not only when it holds
// the FFh that start_fade writes: a slot with 01h or 80h is counted, kept for its range and served.
TEST_F(Fader, AnyNonZeroActiveByteIsABusySlot) {
    const uint8_t colours[3] = {8, 8, 8};
    for (uint8_t active : std::vector<uint8_t>{0x01, 0x80, 0x7F, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(active));
        intro::reset_palettes(0);
        intro::start_fade(1, intro::fade_mode::fade, 4, 1, colours);
        intro::fade_slots[0].active = active;
        EXPECT_EQ(intro::active_fades(), 1);
        // A job on the same first entry takes that slot, not a free one.
        intro::start_fade(1, intro::fade_mode::fade, 4, 1, colours);
        EXPECT_EQ(intro::active_fades(), 1);
        intro::fade_slots[0].active = active;
        run(1);
        EXPECT_EQ(intro::current_palette[4 * 3], 1) << "the busy slot was not served";
    }
}

TEST_F(Fader, SlotRules) {
    const uint8_t colours[3] = {1, 1, 1};
    // Sixteen busy jobs on entries 0-15: a seventeenth with another first is dropped whole.
    for (uint8_t i = 0; i < 16; ++i) intro::start_fade(1, intro::fade_mode::fade, i, 0, colours);
    const uint8_t other[3] = {9, 9, 9};
    intro::start_fade(1, intro::fade_mode::fade, 200, 1, other);
    EXPECT_EQ(intro::active_fades(), 16);
    EXPECT_EQ(intro::target_palette[200 * 3], 0);
    // A job whose first matches busy slot 5 takes it even with slot 2 free.
    intro::fade_slots[2].active = 0;
    intro::start_fade(1, intro::fade_mode::flash, 5, 7, other);
    EXPECT_EQ(intro::fade_slots[5].mode, intro::fade_mode::flash);
    EXPECT_EQ(intro::fade_slots[5].ticks_per_step, 7);
    EXPECT_EQ(intro::fade_slots[2].active, 0);
    // An unknown mode is never served and stays busy until reset.
    intro::start_fade(1, 7, 5, 1, other);
    run(3);
    EXPECT_EQ(intro::fade_slots[5].active, intro::slot_busy);
    intro::reset_palettes(0x11);
    EXPECT_EQ(intro::active_fades(), 0);
    for (int i = 0; i < 768; ++i) ASSERT_EQ(vga.dac()[i], 0x11);
}

TEST_F(Fader, OverlappingJobsBothStepSharedComponentsNeverPastTheTarget) {
    const uint8_t ten[6] = {10, 10, 10, 10, 10, 10};
    intro::start_fade(2, intro::fade_mode::fade, 0, 1, ten);  // entries 0-1
    intro::start_fade(1, intro::fade_mode::fade, 1, 1, ten);  // entry 1
    auto sends = run(1);
    ASSERT_EQ(sends[1].size(), 3u);
    EXPECT_EQ(sends[1][0].index, 0);
    EXPECT_EQ(sends[1][2].index, 1);  // the later slot's send is the last
    EXPECT_EQ(intro::current_palette[0], 1);
    EXPECT_EQ(intro::current_palette[3], 2);
    run(20);
    EXPECT_EQ(intro::current_palette[3], 10);
}

TEST_F(Fader, TickWithNoBusySlotSendsNothing) { EXPECT_TRUE(run(5).empty()); }

TEST_F(Fader, FadeToLevelFadesExactlyItsRange) {
    for (int i = 0; i < 768; ++i) intro::target_palette[i] = intro::current_palette[i] = 30;
    intro::fade_to_level(0, 1, 8, 4);
    for (int e = 0; e < 256; ++e) EXPECT_EQ(intro::target_palette[e * 3], e >= 8 && e < 12 ? 0 : 30) << e;
    auto sends = run(40);
    for (auto& [t, writes] : sends) {
        for (const DacWrite& w : writes) EXPECT_TRUE(w.index >= 8 && w.index < 12);
    }
    EXPECT_EQ(intro::current_palette[11 * 3], 0);
    EXPECT_EQ(intro::current_palette[12 * 3], 30);
}

TEST_F(Fader, RangesPastEntry255AreClippedToThePalettes) {
    std::vector<uint8_t> colours(30, 20);
    intro::start_fade(10, intro::fade_mode::set, 250, 0, colours.data());
    auto sends = run(1);
    ASSERT_EQ(sends[1].size(), 6u);  // entries 250-255, no wrap to entry 0
    EXPECT_EQ(sends[1].back().index, 255);
    EXPECT_EQ(dac(0)[0], 0);
    intro::fade_to_level(0, 1, 255, 0);  // 256 entries from 255: one
    EXPECT_EQ(intro::target_palette[767], 0);
    EXPECT_EQ(intro::target_palette[764], 20);
}

TEST_F(Fader, ResetStartAndFadeToLevelLeaveInterruptsEnabled) {
    const uint8_t colours[3] = {1, 2, 3};
    void (*operations[])() = {
        [] { intro::reset_palettes(0); },
        [] {
            static const uint8_t c[3] = {1, 2, 3};
            intro::start_fade(1, intro::fade_mode::fade, 0, 1, c);
        },
        [] { intro::fade_to_level(0, 1, 0, 16); },
    };
    (void)colours;
    for (auto operation : operations) {
        pc::disable_interrupts();
        operation();
        EXPECT_TRUE(machine.interrupt_flag());
    }
    pc::disable_interrupts();
    intro::fade_tick();
    intro::active_fades();
    EXPECT_FALSE(machine.interrupt_flag());  // left as found
    pc::enable_interrupts();
}

// The interrupt-flag log (critical_sections.h) shows each job creation and reset as one critical
// section from the first look at the slots to the return, however the caller had the flag.
// fade_to_level fills its target range before that, with the flag as the caller has it.
TEST_F(Fader, ResetAndJobCreationKeepInterruptsDisabledFromTheFirstSlotAccessToTheReturn) {
    using critical_sections::Sections;
    static const uint8_t colours[48] = {1, 2, 3, 4, 5, 6};
    const pc::FarAddress block_colours{0x2000, 0x0010};
    pc::copy_to_far(block_colours, colours, sizeof colours);
    auto fresh = [] { intro::reset_palettes(0); };
    auto all_busy = [] {
        intro::reset_palettes(0);
        for (uint8_t first = 100; first < 116; ++first) intro::start_fade(1, intro::fade_mode::fade, first, 1, colours);
    };
    struct Case {
        const char* what;
        std::function<void()> given;
        std::function<void()> operation;
        uint8_t busy_after;
    };
    const Case cases[] = {
        {"reset_palettes", all_busy, [] { intro::reset_palettes(7); }, 0},
        {"start_fade, colours in the data area, a free slot", fresh,
         [] { intro::start_fade(16, intro::fade_mode::fade, 0, 2, colours); }, 1},
        {"start_fade, replacing the busy job with the same first",
         [] {
             intro::reset_palettes(0);
             intro::start_fade(4, intro::fade_mode::flash, 3, 5, colours);
         },
         [] { intro::start_fade(2, intro::fade_mode::set, 3, 0, colours); }, 1},
        {"start_fade, dropped: all 16 slots busy", all_busy,
         [] { intro::start_fade(1, intro::fade_mode::fade, 0, 1, colours); }, 16},
        {"start_fade, colours at a far address", fresh,
         [&] { intro::start_fade(16, intro::fade_mode::fade, 0, 2, block_colours); }, 1},
        {"fade_to_level's job creation", fresh, [] { intro::fade_to_level(0, 1, 0, 16); }, 1},
    };
    for (const Case& c : cases) {
        critical_sections::expect_critical_section(machine, c.what, Sections::one, c.given, c.operation);
        EXPECT_EQ(intro::active_fades(), c.busy_after) << c.what;
    }
}

}  // namespace
