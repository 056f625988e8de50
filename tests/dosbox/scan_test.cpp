// Changes made while the beam draws the frame, on DOSBox's VGA and on the software PC: SCANS.COM
// (tests/dosbox/scan/) sets up each screen of scan/scans.cpp and changes it frame after frame at
// lines it finds by polling input status 1; the same steps run here on the software PC. Each
// DOSBox screen must equal the frame the software PC draws pixel for pixel, and the software PC's
// frames must be what a VGA shows for those steps.
//
// DOSBox runs as `machine=vgaonly`, its plain VGA. Where its screen departs from a VGA's, the
// rows concerned are left out of the comparison for that screen only, with the reason, and the
// software PC keeps the VGA's picture (departures below).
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
#include "tests/dosbox/scan/scans.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Screen {
    vpc::Frame first_frame;  // the first frame of changes after the set-up, drawn when its display ended
    vpc::Frame frame;        // the second: the picture every later frame repeats
    vpc::Frame next_frame;   // the third
    uint16_t display_lines = 0;
};

void finish_display(vpc::Machine& machine) {
    const vpc::VgaRaster& raster = machine.vga().raster();
    machine.advance_to(raster.when_beam(raster.timing().display_lines, 0, machine.now()));
}

// The software PC runs each screen's frames as SCANS.COM does: set up, the lines of a frame
// counted, then frames of changes.
const std::vector<Screen>& software_pc_screens() {
    static const std::vector<Screen> screens = [] {
        vpc::Machine machine;
        std::vector<Screen> result(scancheck::screen_count);
        for (uint8_t s = 0; s < scancheck::screen_count; ++s) {
            scancheck::set_up_screen(s);
            result[s].display_lines = scancheck::count_display_lines();
            scancheck::run_frame(s);
            finish_display(machine);
            vpc::render(machine.vga(), result[s].first_frame);
            scancheck::run_frame(s);
            finish_display(machine);
            vpc::render(machine.vga(), result[s].frame);
            scancheck::run_frame(s);
            finish_display(machine);
            vpc::render(machine.vga(), result[s].next_frame);
        }
        return result;
    }();
    return screens;
}

uint32_t screen_colour(const uint8_t* rgb) { return vpc::widen_colour(rgb[0], rgb[1], rgb[2]); }

// The unchained screens' memory as the layout screens fill it, as the screen shows it.
uint32_t layout_colour_at(uint16_t address, uint16_t pixel_in_byte) {
    uint8_t rgb[3];
    uint16_t row = static_cast<uint16_t>(address / scancheck::bytes_per_row);
    uint16_t x = static_cast<uint16_t>((address % scancheck::bytes_per_row) * 4u + pixel_in_byte);
    scancheck::layout_colour(scancheck::layout_pixel(x, row), rgb);
    return screen_colour(rgb);
}

// What a VGA shows of the layout screens: rows above `split_row` from `start` panned by `panning`
// pixels (256-colour pixels, four to a byte), the rest from offset 0 unpanned.
vpc::Frame layout_frame(uint16_t start, uint8_t panning, int split_row) {
    vpc::Frame f;
    f.width = 320;
    f.height = 200;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            bool split = split_row >= 0 && y >= split_row;
            uint32_t pixel = static_cast<uint32_t>(x) + (split ? 0u : panning);
            uint32_t row_start = split ? static_cast<uint32_t>(y - split_row) * scancheck::bytes_per_row
                                       : start + static_cast<uint32_t>(y) * scancheck::bytes_per_row;
            f.pixels.push_back(
                layout_colour_at(static_cast<uint16_t>(row_start + pixel / 4), static_cast<uint16_t>(pixel % 4)));
        }
    }
    return f;
}

// The background colour a VGA shows at frame row y of a band screen whose band lines are
// `lines` scan lines, `lines_per_row` to a row.
uint32_t band_background(int y, const uint16_t (&lines)[2], int lines_per_row) {
    for (uint16_t line : lines) {
        int row = line / lines_per_row;
        if (y >= row - scancheck::band_margin && y <= row + scancheck::band_margin)
            return screen_colour(scancheck::band_margin_colour);
    }
    int band = y < lines[0] / lines_per_row ? 0 : y < lines[1] / lines_per_row ? 1 : 2;
    return screen_colour(scancheck::band_colours[band]);
}

std::string hex(uint32_t value) {
    std::ostringstream s;
    s << std::hex << value;
    return s.str();
}

// The first pixel where `frame` and `wanted` differ, as text; empty when they are equal.
std::string first_difference(const vpc::Frame& frame, const vpc::Frame& wanted) {
    if (frame.width != wanted.width || frame.height != wanted.height)
        return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " where " +
               std::to_string(wanted.width) + "x" + std::to_string(wanted.height) + " was wanted";
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        if (frame.pixels[i] != wanted.pixels[i])
            return "(" + std::to_string(i % static_cast<size_t>(frame.width)) + ", " +
                   std::to_string(i / static_cast<size_t>(frame.width)) + "): " + hex(frame.pixels[i]) + " where " +
                   hex(wanted.pixels[i]) + " was wanted";
    }
    return {};
}

TEST(ScanOnTheSoftwarePc, EachScreenShowsWhatAVgaShowsAndEveryFrameAlike) {
    // Given the screens run on the software PC as SCANS.COM runs them
    const std::vector<Screen>& screens = software_pc_screens();
    for (uint8_t s = 0; s < scancheck::screen_count; ++s) {
        SCOPED_TRACE(scancheck::screen_name(s));
        // Then a frame of changes repeats the one before, so a screenshot at any moment shows it
        EXPECT_EQ(first_difference(screens[s].next_frame, screens[s].frame), "");
        // And the program counts the mode's displayed lines
        EXPECT_EQ(screens[s].display_lines, s == 0 ? 480 : 400);
    }

    // And the background changes colour at each band line, in mode 12h and unchained (x = 1
    // misses the stripes)
    struct Band {
        uint8_t screen;
        const uint16_t (&lines)[2];
        int lines_per_row;
    };
    for (const Band& b : {Band{0, scancheck::planar_band_lines, 1}, Band{1, scancheck::unchained_band_lines, 2}}) {
        SCOPED_TRACE(scancheck::screen_name(b.screen));
        const vpc::Frame& f = screens[b.screen].frame;
        for (int y = 0; y < f.height; ++y) {
            ASSERT_EQ(hex(f.pixels[static_cast<size_t>(y) * static_cast<size_t>(f.width) + 1]),
                      hex(band_background(y, b.lines, b.lines_per_row)))
                << "row " << y;
        }
    }

    // And the split stands in the frame whose display set it; start address and panning show
    // the pair written last, as latched at the retrace
    struct Layout {
        uint8_t screen;
        uint16_t start;
        uint8_t panning;
        int split_row;
    };
    for (const Layout& l : {Layout{2, scancheck::split_start, scancheck::split_panning, scancheck::split_row},
                            Layout{3, scancheck::split_start, scancheck::split_panning, scancheck::split_row},
                            Layout{4, scancheck::latched_start, scancheck::latched_panning, -1}}) {
        SCOPED_TRACE(scancheck::screen_name(l.screen));
        EXPECT_EQ(first_difference(screens[l.screen].frame, layout_frame(l.start, l.panning, l.split_row)), "");
    }
    // And the first frame whose display wrote them still shows the start address and panning
    // the split screens left: a write during the display waits for the next frame
    EXPECT_EQ(
        first_difference(screens[4].first_frame, layout_frame(scancheck::split_start, scancheck::split_panning, -1)),
        "");
}

// ---------------------------------------------------------------------------------------------
// DOSBox

// Where DOSBox 0.74's `vgaonly` VGA departs from a VGA's.
//
// Colours: it draws the 256-colour and 16-colour modes at 16 bits a pixel (5-6-5), so the window
// shows a 6-bit DAC component c as (c >> 1) << 3 in red and blue and as c << 2 in green, where a
// VGA's DAC (and the software PC) drive all six bits. The comparison takes the software PC's
// colour at that precision; the layout screens' colours stay distinct at it (layout_colour).
constexpr uint32_t dosbox_colour_bits = 0xF8FCF8;

// Colour changes during the display: it draws a scan line whole, with the DAC as it stands when
// it draws it, so a DAC write early in line L's display colours all of L, where a VGA (and the
// software PC) change the colour from the pixel the beam draws next. It puts the change on the
// same line as the software PC; the band screens show a grey that nothing changes on the rows
// around each band line, so the comparison does not depend on the dot.
//
// Input status 1: its bit 0 is the horizontal blanking alone, not the inverted display enable, so
// it reads 0 over the borders too. Between two displayed lines that only moves the start of a
// line a few dots early, but after the last line of the display it reads 0 for about half a
// microsecond before the vertical display end sets it: a program that polls fast enough counts
// one start of display enable more than the frame has lines (SCANS.COM counts 400 or 401 in the
// 400-line screens from run to run). The software PC counts the frame's lines, as on a VGA.
constexpr unsigned long dosbox_extra_display_starts = 1;

// Rows of a screen that it draws otherwise: left out of the comparison, the rest of the screen
// still counts.
struct Departure {
    const char* screen;
    int first_row;
    int end_row;
};
const Departure dosbox_departures[] = {
    // It takes line compare once a frame, before the display: a line compare written during the
    // display splits only the next frame. A VGA's CRT controller compares it with the line
    // counter at every line, so a split set above its line splits this frame (the software PC's
    // frame, checked against the VGA's picture in ScanOnTheSoftwarePc). Every frame of this
    // screen clears the split in the retrace, so DOSBox never shows it; the rows above it count.
    {"split_set_above", scancheck::split_row, 200},
};

struct Difference {
    size_t pixels = static_cast<size_t>(-1);  // -1: the sizes do not fit
    int x = -1;
    int y = -1;
    uint32_t seen = 0;
    uint32_t wanted = 0;
};

bool left_out(const std::string& screen, int row) {
    for (const Departure& d : dosbox_departures) {
        if (screen == d.screen && row >= d.first_row && row < d.end_row) return true;
    }
    return false;
}

// Frame pixel (x, y) stands for the block of window pixels at (x * sx, y * sy).
Difference compare(const std::string& screen, const dosbox::Image& shot, const vpc::Frame& frame) {
    Difference d;
    if (frame.width == 0 || frame.height == 0 || shot.width % frame.width != 0 || shot.height % frame.height != 0)
        return d;
    int sx = shot.width / frame.width, sy = shot.height / frame.height;
    d.pixels = 0;
    for (int y = 0; y < shot.height; ++y) {
        if (left_out(screen, y / sy)) continue;
        for (int x = 0; x < shot.width; ++x) {
            uint32_t wanted = frame.pixels[static_cast<size_t>(y / sy) * static_cast<size_t>(frame.width) +
                                           static_cast<size_t>(x / sx)];
            wanted &= dosbox_colour_bits;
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

std::string describe(const Difference& d, const dosbox::Image& shot, const vpc::Frame& frame) {
    if (d.pixels == static_cast<size_t>(-1))
        return "DOSBox showed " + std::to_string(shot.width) + "x" + std::to_string(shot.height) + ", the frame is " +
               std::to_string(frame.width) + "x" + std::to_string(frame.height);
    std::ostringstream s;
    s << d.pixels << " window pixels differ, the first at frame (" << d.x << ", " << d.y << "): DOSBox " << hex(d.seen)
      << ", software PC " << hex(d.wanted) << " (at DOSBox's colour precision)";
    return s.str();
}

vpc::Frame to_frame(const dosbox::Image& image) {
    vpc::Frame f;
    f.width = image.width;
    f.height = image.height;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) f.pixels.push_back(image.pixel(x, y));
    return f;
}

// Takes screenshots until one equals `wanted` outside the departures; `closest` is the nearest seen.
bool wait_for_screen(const std::string& screen, dosbox::Session& session, const vpc::Frame& wanted,
                     std::chrono::milliseconds timeout, dosbox::Image& closest, Difference& difference) {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end && session.running()) {
        dosbox::Image shot;
        if (session.screenshot(shot)) {
            Difference d = compare(screen, shot, wanted);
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

TEST(ScanOnDosbox, EachScreenIsAsOnTheSoftwarePc) {
    // Given the screens as the software PC draws them
    const std::vector<Screen>& expected = software_pc_screens();
    intro_test::ProgramRun run("scan", "SCANS.COM");
    run.set_machine("vgaonly");
    intro_test::TestFolder& folder = run.folder();
    ASSERT_TRUE(run.start());
    dosbox::Session& session = run.session();

    // When SCANS.COM runs them in turn, a key typed after each
    for (uint8_t s = 0; s < scancheck::screen_count; ++s) {
        std::string name = scancheck::screen_name(s);
        SCOPED_TRACE(name);
        std::string ready = std::string("SCAN") + static_cast<char>('0' + s) + ".RDY";
        ASSERT_TRUE(run.wait_for(ready, s == 0 ? 90s : 30s, "never drew it"));
        dosbox::Image shot;
        Difference difference;
        // Then DOSBox's window shows what the software PC draws
        if (!wait_for_screen(name, session, expected[s].frame, 10s, shot, difference)) {
            ADD_FAILURE() << describe(difference, shot, expected[s].frame);
            std::string error;
            frontend::write_png(to_frame(shot), (folder.path() / (name + "-dosbox.png")).string(), error);
            frontend::write_png(expected[s].frame, (folder.path() / (name + "-software-pc.png")).string(), error);
        }
        ASSERT_TRUE(session.type({"space"}));
    }
    ASSERT_TRUE(run.ended(30s));
    run.exit_dos();

    // And SCANS.COM counted the displayed lines of a frame as on the software PC, but for the
    // stretch DOSBox shows after the last line
    intro_test::Facts report;
    ASSERT_TRUE(run.report("SCANS.TXT", report));
    for (uint8_t s = 0; s < scancheck::screen_count; ++s) {
        std::string name = scancheck::screen_name(s);
        ASSERT_EQ(report[name].size(), 4u) << name;
        unsigned long counted = std::stoul(report[name], nullptr, 16);
        EXPECT_GE(counted, expected[s].display_lines) << name;
        EXPECT_LE(counted, expected[s].display_lines + dosbox_extra_display_starts) << name;
    }
}

}  // namespace
