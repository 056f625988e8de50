// INTRO.COM under DOSBox, with the pictures in samples/: its screen during the first hold equals
// the software PC's frame of the same moment pixel for pixel, a key typed in the hold moves on to
// the second picture, and after the program ends the DOS shell takes typed keys again.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/dosbox/dosbox_session.h"
#include "tests/dosbox/test_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool read_png(const std::filesystem::path& file, dosbox::Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
        error = "cannot read " + file.string() + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = "cannot decode " + file.string() + ": " + png.message;
        return false;
    }
    return true;
}

size_t differing_pixels(const dosbox::Image& a, const dosbox::Image& b) {
    if (a.width != b.width || a.height != b.height) return static_cast<size_t>(-1);
    size_t count = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        count += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return count;
}

size_t distinct_colours(const dosbox::Image& image) {
    std::set<uint32_t> colours;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) colours.insert(image.pixel(x, y));
    return colours.size();
}

// Frames of the software PC's run: two frames late in the first hold, and two late in the second
// picture's hold, after its fade-in has ended. With a key at `key_frame` the second hold follows
// at most 64 fade-out frames and a load after it; without a key, after the first hold's 240
// frames and its fade-out. Each fade-in has ended 128 frames into its hold.
struct Expected {
    dosbox::Image first;
    dosbox::Image second;
};

constexpr uint64_t key_frame = 200;

// The player exits with 3 when it names a damaged picture's problem; it still plays it.
bool software_pc_frames(const std::filesystem::path& folder, const std::filesystem::path& out, bool with_key,
                        bool damaged, Expected& expected, std::string& error) {
    const uint64_t second = with_key ? key_frame + 220 : 240 + 65 + 150;
    const uint64_t frames[4] = {key_frame - 20, key_frame - 10, second, second + 10};
    std::vector<std::string> argv{INTRO_PLAYER, "--headless", "-C", folder.string()};
    if (with_key) argv.push_back("--keys=" + std::to_string(key_frame) + ":space");
    for (uint64_t frame : frames)
        argv.push_back("--screenshot=" + std::to_string(frame) + ":" +
                       (out / (std::to_string(frame) + ".png")).string());
    std::string output;
    int status = dosbox::run(argv, &output, {}, 120s);
    if (status != 0 && !(damaged && status == 3)) {
        error = "the Linux player failed (" + std::to_string(status) + "): " + output;
        return false;
    }
    dosbox::Image shots[4];
    for (int i = 0; i < 4; ++i) {
        if (!read_png(out / (std::to_string(frames[i]) + ".png"), shots[i], error)) return false;
    }
    if (differing_pixels(shots[0], shots[1]) != 0 || differing_pixels(shots[2], shots[3]) != 0) {
        error = "the software PC's frames are not inside the holds after the fade-ins";
        return false;
    }
    for (int i : {0, 2}) {
        if (distinct_colours(shots[i]) < 2) {
            error =
                "the software PC's frame " + std::to_string(frames[i]) + " shows a single colour: nothing to compare";
            return false;
        }
    }
    expected.first = shots[0];
    expected.second = shots[2];
    return true;
}

// Takes screenshots until one equals `wanted`; `closest` is the fewest differing pixels seen.
bool wait_for_screen(dosbox::Session& session, const dosbox::Image& wanted, std::chrono::milliseconds timeout,
                     size_t& closest) {
    closest = static_cast<size_t>(-1);
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end && session.running()) {
        dosbox::Image shot;
        if (session.screenshot(shot)) {
            size_t differing = differing_pixels(shot, wanted);
            closest = std::min(closest, differing);
            if (differing == 0) return true;
        }
        std::this_thread::sleep_for(40ms);
    }
    return false;
}

bool wait_for_change(dosbox::Session& session, const dosbox::Image& shown, std::chrono::milliseconds timeout) {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        dosbox::Image shot;
        if (session.screenshot(shot) && differing_pixels(shot, shown) != 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A 640 x 480 picture of 16 colours as a binary PPM, drawn from `seed`: bands, a checkerboard,
// diagonals and single pixels on every edge, with the darkest and brightest components.
std::string test_ppm(uint32_t seed) {
    const uint8_t levels[4] = {0, 85, 170, 255};
    uint8_t palette[16][3];
    for (int i = 0; i < 16; ++i) {
        palette[i][0] = levels[(i + seed) % 4];
        palette[i][1] = levels[(i / 4 + seed) % 4];
        palette[i][2] = levels[(i * 3 + seed / 2) % 4];
    }
    palette[15][0] = palette[15][1] = palette[15][2] = 255;
    std::string ppm = "P6\n640 480\n255\n";
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            int index = (y / 30 + static_cast<int>(seed)) % 16;
            if (x >= 320 && y >= 240)
                index = ((x / 8 + y / 8) & 1) != 0 ? 15 : 0;
            else if ((x + y + static_cast<int>(seed)) % 97 == 0)
                index = (x / 40) % 16;
            if (x == 0 || y == 0 || x == 639 || y == 479) index = (x * 7 + y * 3) % 16;
            for (int c = 0; c < 3; ++c) ppm.push_back(static_cast<char>(palette[index][c]));
        }
    }
    return ppm;
}

// The picture of `seed` as an ILBM, its body packed with ByteRun1 or stored.
bool netpbm_ilbm(const intro_test::TestFolder& folder, uint32_t seed, bool packed, std::string& ilbm,
                 std::string& error) {
    folder.write("picture.ppm", test_ppm(seed));
    int status = dosbox::run({"ppmtoilbm", "-maxplanes", "4", "-fixplanes", "4", packed ? "-compress" : "-nocompress",
                              (folder.path() / "picture.ppm").string()},
                             &ilbm, {}, 60s);
    std::filesystem::remove(folder.path() / "picture.ppm");
    if (status != 0 || ilbm.size() < 48) {
        error = "ppmtoilbm failed (" + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool make_ilbm(const intro_test::TestFolder& folder, uint32_t seed, const std::string& name, std::string& error) {
    std::string ilbm;
    if (!netpbm_ilbm(folder, seed, true, ilbm, error)) return false;
    folder.write(name, ilbm);
    return true;
}

// Runs INTRO.COM on the pictures in `folder` and compares its screen with the software PC's.
// With `key_in_first_hold` a key ends the first hold as soon as its picture is seen whole;
// without, the first hold runs its 240 frames. A key ends the second hold in both.
void run_intro(intro_test::TestFolder& folder, bool key_in_first_hold, const std::string& program = "INTRO.COM",
               bool damaged = false) {
    folder.copy_in(intro_test::com_program(program), "INTRO.COM");
    std::filesystem::path expected_dir = folder.path().parent_path() / "expected";
    std::filesystem::create_directories(expected_dir);
    Expected expected;
    std::string error;
    ASSERT_TRUE(software_pc_frames(folder.path(), expected_dir, key_in_first_hold, damaged, expected, error)) << error;
    ASSERT_EQ(expected.first.width, 640);
    ASSERT_EQ(expected.first.height, 480);

    dosbox::Session session(folder.path(), {"INTRO.COM", "echo done>ENDED.TXT"});
    ASSERT_TRUE(session.start()) << session.error();

    // When the first picture is held, its screen is the software PC's
    size_t closest = 0;
    ASSERT_TRUE(wait_for_screen(session, expected.first, 90s, closest))
        << "no screenshot equalled the software PC's first hold; closest differed in " << closest << " pixels\n"
        << session.log();

    if (key_in_first_hold) {
        // And a key typed in the hold ends it at once: without one the picture would stay for
        // the rest of its 240 frames, more than a second and a half after its fade-in has ended.
        Clock::time_point typed = Clock::now();
        ASSERT_TRUE(session.type({"space"}));
        EXPECT_TRUE(wait_for_change(session, expected.first, 1200ms)) << "the first picture stayed after a key";
        double seconds = std::chrono::duration<double>(Clock::now() - typed).count();
        ::testing::Test::RecordProperty("seconds_from_key_to_fade_out", std::to_string(seconds));
    }

    // Then the second picture is held, again as on the software PC
    ASSERT_TRUE(wait_for_screen(session, expected.second, 30s, closest))
        << "no screenshot equalled the software PC's second hold; closest differed in " << closest << " pixels";
    ASSERT_TRUE(session.type({"space"}));
    ASSERT_TRUE(session.wait_for_file("ENDED.TXT", 30s)) << "INTRO.COM did not end\n" << session.log();

    // And afterwards the DOS shell takes typed keys: the keyboard vector was given back
    ASSERT_TRUE(session.type_line("echo typed>typed.txt"));
    EXPECT_TRUE(session.wait_for_file("TYPED.TXT", 30s)) << "the DOS shell took no keys after INTRO.COM ended";
    session.type_line("exit");
    EXPECT_TRUE(session.wait_for_exit(30s)) << "DOSBox did not take the typed exit";
}

TEST(IntroOnDosbox, SamplePicturesShowAsOnTheSoftwarePcAndAKeyMovesOn) {
    intro_test::TestFolder folder("intro-samples");
    folder.copy_in(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat", "KELU.DAT");
    folder.copy_in(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat", "RA07.DAT");
    run_intro(folder, true);
}

TEST(IntroOnDosbox, NetpbmPicturesShowAsOnTheSoftwarePcThroughAFullHold) {
    intro_test::TestFolder folder("intro-netpbm");
    std::string error;
    ASSERT_TRUE(make_ilbm(folder, 1, "KELU.DAT", error)) << error;
    ASSERT_TRUE(make_ilbm(folder, 6, "RA07.DAT", error)) << error;
    run_intro(folder, false);
}

// INTRO386.COM, the C++ system compiled for a 386, shows the same: the assembly's reference on
// real DOS.
TEST(IntroOnDosbox, TheCppBuildShowsTheSamplesAsOnTheSoftwarePc) {
    intro_test::TestFolder folder("intro386-samples");
    folder.copy_in(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat", "KELU.DAT");
    folder.copy_in(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat", "RA07.DAT");
    run_intro(folder, true, "INTRO386.COM");
}

// Damaged pictures: DOS's reads of a short file, the reader's bounds and the stored-body copy of
// INTRO.COM against the software PC's C++ system, screen for screen in both holds. Each case
// changes one of two good pictures (packed, unless it says otherwise) in the way its name says.
struct DamagedCase {
    const char* name;
    bool packed;         // the damaged picture's body; the other one is packed
    bool damage_second;  // else the first picture is the damaged one
    void (*damage)(std::string& ilbm);
};

void set_big_endian_32(std::string& bytes, size_t position, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[position + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

// The length field of the first chunk `id`.
void set_chunk_length(std::string& ilbm, const char* id, uint32_t length) {
    size_t at = ilbm.find(id, 12);
    ASSERT_NE(at, std::string::npos) << "no " << id << " chunk";
    set_big_endian_32(ilbm, at + 4, length);
}

std::ostream& operator<<(std::ostream& out, const DamagedCase& c) { return out << c.name; }

const DamagedCase damaged_cases[] = {
    // A stored body, copied in blocks across the 64 KiB steps of both buffers; a whole one does
    // not fit load_buffer beside its header, so the file is cut to the buffer's 153,600 bytes
    // and its last rows keep what picture_buffer held.
    {"stored_cut_to_153600_bytes", false, false, [](std::string& b) { b.resize(153600); }},
    // A file that ends in the middle of its body: the rows in the file, the rest zero.
    {"cut_in_half", true, false, [](std::string& b) { b.resize(b.size() / 2); }},
    // 47 colour bytes: colour 15's blue keeps its 0.
    {"colour_map_47_bytes", true, false, [](std::string& b) { set_chunk_length(b, "CMAP", 47); }},
    // A body length past the buffer: decoded up to the end of load_buffer or a full picture.
    {"body_length_80000000", true, false, [](std::string& b) { set_chunk_length(b, "BODY", 0x80000000u); }},
    // A BODY length that wraps ends the body before its data: as second, the first picture's
    // body with this file's colours.
    {"body_length_ffffffff", true, true, [](std::string& b) { set_chunk_length(b, "BODY", 0xFFFFFFFFu); }},
    // A FORM length that wraps ends the FORM before any header: as second, the first picture again.
    {"form_length_ffffffff", true, true, [](std::string& b) { set_big_endian_32(b, 4, 0xFFFFFFFFu); }},
};

class DamagedOnDosbox : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedOnDosbox, ShowsAsOnTheSoftwarePc) {
    const DamagedCase& c = GetParam();
    intro_test::TestFolder folder(std::string("intro-damaged-") + c.name);
    std::string error;
    std::string pictures[2];
    const int damaged = c.damage_second ? 1 : 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(netpbm_ilbm(folder, i == 0 ? 3 : 8, i == damaged ? c.packed : true, pictures[i], error)) << error;
    c.damage(pictures[damaged]);
    folder.write("KELU.DAT", pictures[0]);
    folder.write("RA07.DAT", pictures[1]);
    run_intro(folder, true, "INTRO.COM", true);
}

INSTANTIATE_TEST_SUITE_P(IntroOnDosbox, DamagedOnDosbox, ::testing::ValuesIn(damaged_cases),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST(IntroOnDosbox, WithoutPicturesEndsAtOnceAndGivesTheKeyboardBack) {
    // Given INTRO.COM alone, with no kelu.dat to open
    intro_test::TestFolder folder("intro-empty");
    folder.copy_in(intro_test::com_program("INTRO.COM"), "INTRO.COM");
    dosbox::Session session(folder.path(), {"INTRO.COM", "echo done>ENDED.TXT"});
    ASSERT_TRUE(session.start()) << session.error();

    // When it runs, it ends by itself, and the DOS shell takes typed keys again
    ASSERT_TRUE(session.wait_for_file("ENDED.TXT", 60s)) << "INTRO.COM did not end\n" << session.log();
    ASSERT_TRUE(session.type_line("echo typed>typed.txt"));
    EXPECT_TRUE(session.wait_for_file("TYPED.TXT", 30s)) << "the DOS shell took no keys after INTRO.COM ended";
    session.type_line("exit");
    EXPECT_TRUE(session.wait_for_exit(30s)) << "DOSBox did not take the typed exit";
}

}  // namespace
