// INTRO.COM's display and fader modules on DOSBox against the C++ system on the software PC:
// FADES.COM (tests/dosbox/i186/fades.S, linked from INTRO.COM's own objects) runs a list of
// set_dac, reset_palettes, start_fade, fade_to_level and fade_tick calls and reports, at each
// checkpoint, the whole DAC as read back from the VGA, both palettes, the job table and the busy
// jobs; the same calls run here with the C++ system on a vpc::Machine. The intro's screen shows
// DAC entries 0-15 only, so a write to any other entry, or to memory past the palettes, is seen
// here and nowhere else. The 64 bytes behind target_palette must keep the A5h they start with.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/virtual_pc/machine.h"
#include "system/display/display.h"
#include "system/display/fader.h"
#include "tests/dosbox/program_run.h"

namespace {

using namespace std::chrono_literals;
using intro_test::Facts;
using intro_test::hex_text;

const char* const checkpoints[] = {"set",   "reset",   "started", "tick1", "tick2", "tick3",
                                   "tick4", "settled", "level",   "faded", "full",  "end"};
const char* const compared_fields[] = {"dac", "current", "target", "slots", "active", "ticks"};

// FADES.COM's steps with the C++ system, on a machine of its own, checkpoint by checkpoint.
class SoftwarePcRun {
public:
    Facts run() {
        std::memset(intro::current_palette, 0, sizeof intro::current_palette);
        std::memset(intro::target_palette, 0, sizeof intro::target_palette);
        for (intro::fade_slot& slot : intro::fade_slots) slot = intro::fade_slot{};
        for (size_t i = 0; i < sizeof colours_; ++i) colours_[i] = static_cast<uint8_t>((7 * i + 3) % 64);
        // The program's own DAC pattern, through the ports.
        pc::out(pc::port::dac_write_index, 0);
        for (unsigned i = 0; i < 256; ++i) {
            pc::out(pc::port::dac_data, static_cast<uint8_t>(i % 64));
            pc::out(pc::port::dac_data, static_cast<uint8_t>((i / 4 + 17) % 64));
            pc::out(pc::port::dac_data, static_cast<uint8_t>((255 - i) % 64));
        }

        intro::set_dac(250, 10, colours_);
        intro::set_dac(20, 1, colours_ + 100);
        checkpoint("set");
        intro::reset_palettes(9);
        checkpoint("reset");
        intro::start_fade(16, intro::fade_mode::fade, 0, 2, colours_);
        intro::start_fade(20, intro::fade_mode::fade, 240, 1, colours_ + 48);
        intro::start_fade(3, intro::fade_mode::flash, 100, 3, colours_ + 200);
        intro::start_fade(0, intro::fade_mode::set, 200, 1, colours_ + 300);
        intro::start_fade(1, intro::fade_mode::fade, 150, 0, colours_ + 600);
        checkpoint("started");
        for (const char* name : {"tick1", "tick2", "tick3", "tick4"}) {
            intro::fade_tick();
            checkpoint(name);
        }
        run_to_the_end();
        checkpoint("settled");
        intro::start_fade(16, intro::fade_mode::fade, 0, 1, colours_ + 400);
        for (int i = 0; i < 3; ++i) intro::fade_tick();
        intro::fade_to_level(0, 1, 0, 16);
        intro::fade_to_level(60, 2, 8, 0);
        checkpoint("level");
        run_to_the_end();
        checkpoint("faded");
        for (unsigned i = 0; i < 17; ++i)
            intro::start_fade(1, intro::fade_mode::fade, static_cast<uint8_t>(15 * i), 5, colours_ + 3 * i);
        intro::fade_tick();
        checkpoint("full");
        intro::reset_palettes(0);
        checkpoint("end");
        return facts_;
    }

private:
    void run_to_the_end() {
        ticks_ = 0;
        while (intro::active_fades() != 0 && ticks_ != 200) {
            intro::fade_tick();
            ++ticks_;
        }
    }

    void checkpoint(const std::string& name) {
        // The slots as fader.S lays them out: six bytes, then byte_index low byte first.
        uint8_t slots[intro::fade_slot_count * 8];
        for (unsigned i = 0; i < intro::fade_slot_count; ++i) {
            const intro::fade_slot& s = intro::fade_slots[i];
            const uint8_t bytes[8] = {s.active,
                                      s.mode,
                                      s.first,
                                      s.count,
                                      s.tick,
                                      s.ticks_per_step,
                                      static_cast<uint8_t>(s.byte_index & 0xFF),
                                      static_cast<uint8_t>(s.byte_index >> 8)};
            std::memcpy(slots + i * 8, bytes, 8);
        }
        uint8_t active = intro::active_fades();
        facts_[name + ".dac"] = hex_text(machine_.vga().dac(), 768);
        facts_[name + ".current"] = hex_text(intro::current_palette, sizeof intro::current_palette);
        facts_[name + ".target"] = hex_text(intro::target_palette, sizeof intro::target_palette);
        facts_[name + ".slots"] = hex_text(slots, sizeof slots);
        facts_[name + ".active"] = hex_text(&active, 1);
        facts_[name + ".ticks"] = hex_text(&ticks_, 1);
    }

    vpc::Machine machine_;
    uint8_t colours_[768] = {};
    uint8_t ticks_ = 0;
    Facts facts_;
};

// Where two hex strings first part, as an entry or byte number, for the message.
std::string first_difference(const std::string& field, const std::string& dosbox, const std::string& software_pc) {
    if (dosbox.size() != software_pc.size()) return "lengths differ";
    for (size_t i = 0; i < dosbox.size(); i += 2) {
        if (dosbox.compare(i, 2, software_pc, i, 2) != 0) {
            size_t byte = i / 2;
            std::string where = "byte " + std::to_string(byte);
            if (field == "dac")
                where = "DAC entry " + std::to_string(byte / 3) + " component " + std::to_string(byte % 3);
            return where + ": DOSBox " + dosbox.substr(i, 2) + ", software PC " + software_pc.substr(i, 2);
        }
    }
    return "";
}

TEST(FadesOnDosbox, TheDacPalettesAndJobsAreAsOnTheSoftwarePcAndNothingPastThePalettesChanges) {
    // Given FADES.COM run to its end on DOSBox
    intro_test::ProgramRun run("fades", "FADES.COM");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.ended(60s));
    Facts dosbox;
    ASSERT_TRUE(run.report("FADES.TXT", dosbox));
    EXPECT_TRUE(run.exit_dos());

    // And the guard lies right behind target_palette
    ASSERT_EQ(dosbox["layout.at"].size(), 8u);
    ASSERT_EQ(dosbox["layout.at"].substr(0, 4), dosbox["layout.at"].substr(4, 4))
        << "the guard does not follow target_palette";

    // And reset_palettes and start_fade, called with interrupts disabled, return with them enabled
    const std::vector<uint8_t> flags = intro_test::hex_bytes(dosbox["layout.flags"]);
    ASSERT_EQ(flags.size(), 4u);
    constexpr uint8_t interrupt_flag_high = 0x02;  // bit 9 of FLAGS
    EXPECT_NE(flags[1] & interrupt_flag_high, 0) << "interrupts disabled after reset_palettes";
    EXPECT_NE(flags[3] & interrupt_flag_high, 0) << "interrupts disabled after start_fade";

    // When the same steps run with the C++ system on the software PC
    Facts expected = SoftwarePcRun().run();

    // Then every checkpoint's DAC, palettes and jobs agree, and the guard is untouched
    std::string untouched;
    for (int i = 0; i < 64; ++i) untouched += "a5";
    for (const char* checkpoint : checkpoints) {
        for (const char* field : compared_fields) {
            const std::string key = std::string(checkpoint) + "." + field;
            ASSERT_EQ(dosbox.count(key), 1u) << "FADES.COM reported no " << key;
            EXPECT_EQ(dosbox[key], expected[key]) << key << ": " << first_difference(field, dosbox[key], expected[key]);
        }
        EXPECT_EQ(dosbox[std::string(checkpoint) + ".guard"], untouched)
            << checkpoint << ": the bytes behind target_palette changed";
    }
}

}  // namespace
