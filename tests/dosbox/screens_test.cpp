// The display operations and the renderer against DOSBox's VGA: SCREENS.COM
// (tests/dosbox/vgacheck/) draws the screens of vgacheck/screens.cpp one after another; the same
// steps run here on the software PC. Each DOSBox screen must equal the rendered frame pixel for
// pixel, and the registers read back after each screen must equal the software PC's.
//
// Sizes: DOSBox (output=surface, scaler=none, aspect=false) shows mode 12h as 640 x 480 and the
// 320 x 200 set-ups, chained and unchained, as its window sizes them; the renderer gives one frame
// pixel per 256-colour pixel, so a frame pixel stands for a block of whole window pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "frontend/screenshot.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"
#include "tests/dosbox/dosbox_session.h"
#include "tests/dosbox/program_run.h"
#include "tests/dosbox/vgacheck/screens.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Screen {
    vpc::Frame frame;
    std::vector<uint8_t> registers;
};

std::vector<Screen> software_pc_screens() {
    vpc::Machine machine;
    std::vector<Screen> screens(vgacheck::screen_count);
    for (uint8_t s = 0; s < vgacheck::screen_count; ++s) {
        vgacheck::draw_screen(s);
        // The screen as a monitor shows it once the registers written have been latched: the
        // frame after the next retrace, drawn when its display ends.
        const vpc::VgaRaster& raster = machine.vga().raster();
        machine.advance_to(raster.when_beam(raster.timing().retrace_start, 0, machine.now()));
        machine.advance_to(raster.when_beam(raster.timing().display_lines, 0, machine.now()));
        vpc::render(machine.vga(), screens[s].frame);
        screens[s].registers.resize(vgacheck::readback_bytes);
        vgacheck::read_registers(screens[s].registers.data());
    }
    return screens;
}

struct Difference {
    size_t pixels = static_cast<size_t>(-1);  // -1: the sizes do not fit
    int x = -1;
    int y = -1;
    uint32_t seen = 0;
    uint32_t wanted = 0;
};

// Frame pixel (x, y) stands for the block of window pixels at (x * sx, y * sy).
Difference compare(const dosbox::Image& shot, const vpc::Frame& frame) {
    Difference d;
    if (frame.width == 0 || frame.height == 0 || shot.width % frame.width != 0 || shot.height % frame.height != 0)
        return d;
    int sx = shot.width / frame.width, sy = shot.height / frame.height;
    d.pixels = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            uint32_t wanted = frame.pixels[static_cast<size_t>(y / sy) * frame.width + x / sx];
            uint32_t seen = shot.pixel(x, y);
            if (seen != wanted && d.pixels++ == 0) {
                d.x = x / sx;
                d.y = y / sy;
                d.seen = seen;
                d.wanted = wanted;
            }
        }
    }
    return d;
}

vpc::Frame to_frame(const dosbox::Image& image) {
    vpc::Frame f;
    f.width = image.width;
    f.height = image.height;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) f.pixels.push_back(image.pixel(x, y));
    return f;
}

std::string hex(uint32_t value) {
    std::ostringstream s;
    s << std::hex << value;
    return s.str();
}

std::string describe(const Difference& d, const dosbox::Image& shot, const vpc::Frame& frame) {
    std::ostringstream s;
    if (d.pixels == static_cast<size_t>(-1))
        return "DOSBox showed " + std::to_string(shot.width) + "x" + std::to_string(shot.height) + ", the frame is " +
               std::to_string(frame.width) + "x" + std::to_string(frame.height);
    s << d.pixels << " window pixels differ, the first at frame (" << d.x << ", " << d.y << "): DOSBox " << hex(d.seen)
      << ", software PC " << hex(d.wanted);
    return s.str();
}

// Takes screenshots until one equals `wanted`; `closest` is the nearest seen.
bool wait_for_screen(dosbox::Session& session, const vpc::Frame& wanted, std::chrono::milliseconds timeout,
                     dosbox::Image& closest, Difference& difference) {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end && session.running()) {
        dosbox::Image shot;
        if (session.screenshot(shot)) {
            Difference d = compare(shot, wanted);
            if (closest.width == 0 || d.pixels < difference.pixels) {
                closest = shot;
                difference = d;
            }
            if (d.pixels == 0) return true;
        }
        std::this_thread::sleep_for(30ms);
    }
    return false;
}

std::string register_name(size_t i) {
    if (i < vgacheck::register_count) return vgacheck::register_names[i];
    size_t entry = (i - vgacheck::register_count) / 3;
    static const char* const component[3] = {"red", "green", "blue"};
    return "dac" + std::to_string(entry < 4 ? entry : entry + 246) + "." +
           component[(i - vgacheck::register_count) % 3];
}

// Where DOSBox 0.74 departs from a VGA in what a register reads back: those bits are left out of
// the comparison, the rest of the register still counts. The software PC keeps the VGA's value.
struct Departure {
    const char* screen;  // nullptr: every screen
    const char* register_name;
    uint8_t bits;
};
const Departure dosbox_departures[] = {
    // DOSBox's mode set leaves the sequencer's odd/even disable (memory mode bit 2) clear in the
    // 16-colour modes and reads 02h; the VGA BIOS's parameter table for mode 12h sets 06h. Planar
    // CPU writes do not depend on it while chain 4 is off, and the screen is the same.
    {"mode_12h", "seq04", 0x04},
    // Under the CRT controller's write protection (11h bit 7, set by mode 13h) a VGA still takes
    // bit 4 of the overflow register (line compare bit 8) and reads it back as written. DOSBox
    // puts the bit into effect but keeps the register's old value for reading: 1Fh where the
    // software PC reads 0Fh after set_split_line(199). The split itself is the same on both
    // screens, which the pixel comparison shows.
    {nullptr, "crtc07", 0x10},
};

uint8_t compared_bits(const std::string& screen, size_t byte) {
    uint8_t bits = 0xFF;
    for (const Departure& d : dosbox_departures) {
        if ((d.screen == nullptr || screen == d.screen) && register_name(byte) == d.register_name)
            bits = static_cast<uint8_t>(bits & ~d.bits);
    }
    return bits;
}

bool same(const vpc::Frame& a, const vpc::Frame& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

TEST(ScreensOnDosbox, EachScreenAndItsRegistersAreAsOnTheSoftwarePc) {
    // Given the screens as the software PC renders them, each one changed by its step (but 83h
    // pans as 3 does: bit 7 of the shift is lost)
    std::vector<Screen> expected = software_pc_screens();
    for (uint8_t s = 1; s < vgacheck::screen_count; ++s) {
        bool unchanged = same(expected[s].frame, expected[s - 1].frame);
        EXPECT_EQ(unchanged, std::string(vgacheck::screen_name(s)) == "protected_pan_83h") << vgacheck::screen_name(s);
    }
    intro_test::ProgramRun run("screens", "SCREENS.COM");
    intro_test::TestFolder& folder = run.folder();
    ASSERT_TRUE(run.start());
    dosbox::Session& session = run.session();

    // When SCREENS.COM draws them in turn, a key typed after each
    for (uint8_t s = 0; s < vgacheck::screen_count; ++s) {
        std::string name = vgacheck::screen_name(s);
        SCOPED_TRACE(name);
        std::string ready = std::string("SCREEN") + static_cast<char>(s < 10 ? '0' + s : 'A' + s - 10) + ".RDY";
        ASSERT_TRUE(run.wait_for(ready, s == 0 ? 90s : 30s, "never drew it"));
        dosbox::Image shot;
        Difference difference;
        // Then DOSBox's window shows what the software PC renders
        if (!wait_for_screen(session, expected[s].frame, 10s, shot, difference)) {
            ADD_FAILURE() << describe(difference, shot, expected[s].frame);
            std::string error;
            frontend::write_png(to_frame(shot), (folder.path() / (name + "-dosbox.png")).string(), error);
            frontend::write_png(expected[s].frame, (folder.path() / (name + "-software-pc.png")).string(), error);
        }
        ::testing::Test::RecordProperty(name + "_window",
                                        std::to_string(shot.width) + "x" + std::to_string(shot.height));
        ASSERT_TRUE(session.type({"space"}));
    }
    ASSERT_TRUE(run.ended(30s));
    run.exit_dos();

    // And the registers read back after each screen are the software PC's
    intro_test::Facts report;
    ASSERT_TRUE(run.report("SCREENS.TXT", report));
    for (uint8_t s = 0; s < vgacheck::screen_count; ++s) {
        std::string name = vgacheck::screen_name(s);
        SCOPED_TRACE(name);
        const std::vector<uint8_t> seen = intro_test::hex_bytes(report[name]);
        ASSERT_EQ(seen.size(), vgacheck::readback_bytes);
        for (size_t i = 0; i < seen.size(); ++i) {
            uint8_t bits = compared_bits(name, i);
            EXPECT_EQ(hex(seen[i] & bits), hex(expected[s].registers[i] & bits))
                << register_name(i) << " (bits " << hex(bits) << "): DOSBox, then software PC";
        }
    }
}

}  // namespace
