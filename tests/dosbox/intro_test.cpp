// INTRO.COM under DOSBox, with the pictures in samples/: its screen during the first hold equals
// the software PC's frame of the same moment pixel for pixel, a key typed in the hold moves on to
// the second picture, and after the program ends the DOS shell takes typed keys again.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/dosbox/dosbox_session.h"
#include "tests/dosbox/program_run.h"
#include "tests/dosbox/screen_match.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using intro_test::differing_pixels;
using intro_test::read_png;
using intro_test::wait_for_screen;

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

// The player exits with 3 when it names a damaged picture's problem; it still plays it. With
// `ends_after_first` the software PC must end before the second hold: its screenshots of that
// hold are then never written (and the player exits with 1 for them).
bool software_pc_frames(const std::filesystem::path& folder, const std::filesystem::path& out, bool with_key,
                        bool damaged, bool ends_after_first, Expected& expected, std::string& error) {
    const uint64_t second = with_key ? key_frame + 220 : 240 + 65 + 150;
    const uint64_t frames[4] = {key_frame - 20, key_frame - 10, second, second + 10};
    std::vector<std::string> argv{INTRO_PLAYER, "--headless", "-C", folder.string()};
    if (with_key) argv.push_back("--keys=" + std::to_string(key_frame) + ":space");
    for (uint64_t frame : frames)
        argv.push_back("--screenshot=" + std::to_string(frame) + ":" +
                       (out / (std::to_string(frame) + ".png")).string());
    std::string output;
    int status = dosbox::run(argv, &output, {}, 120s);
    if (status != 0 && !(damaged && status == 3) && !(ends_after_first && status == 1)) {
        error = "the Linux player failed (" + std::to_string(status) + "): " + output;
        return false;
    }
    const int held = ends_after_first ? 2 : 4;
    dosbox::Image shots[4];
    for (int i = 0; i < held; ++i) {
        if (!read_png(out / (std::to_string(frames[i]) + ".png"), shots[i], error)) return false;
    }
    if (ends_after_first && std::filesystem::exists(out / (std::to_string(frames[2]) + ".png"))) {
        error = "the software PC went on to a second picture";
        return false;
    }
    if (differing_pixels(shots[0], shots[1]) != 0 || (!ends_after_first && differing_pixels(shots[2], shots[3]) != 0)) {
        error = "the software PC's frames are not inside the holds after the fade-ins";
        return false;
    }
    for (int i = 0; i < held; i += 2) {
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

bool wait_for_change(dosbox::Session& session, const dosbox::Image& shown, std::chrono::milliseconds timeout) {
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        dosbox::Image shot;
        if (session.screenshot(shot) && differing_pixels(shot, shown) != 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The intro's graphics mode with every colour black (DOS's text screen is 400 lines high).
bool black_graphics_screen(const dosbox::Image& image) {
    if (image.width != 640 || image.height != 480) return false;
    for (uint8_t component : image.rgb)
        if (component != 0) return false;
    return true;
}

// A program that shows no further picture: once its window has gone black, it stays black
// until the program has ended. (At its end every colour is black, so DOS's prompt, drawn in
// the graphics mode, stays unseen.)
::testing::AssertionResult stays_black_to_the_end(intro_test::ProgramRun& run, std::chrono::milliseconds timeout) {
    bool black = false;
    Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        bool ended = run.folder().exists(intro_test::ended_file);
        dosbox::Image shot;
        if (run.session().screenshot(shot)) {
            if (black_graphics_screen(shot))
                black = true;
            else if (black)
                return ::testing::AssertionFailure() << "a picture was shown after the screen had gone black";
        }
        if (ended) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(40ms);
    }
    return ::testing::AssertionFailure() << "INTRO.COM did not end\n" << run.session().log();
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

// A run of `program` installed as INTRO.COM, the pictures still to be put into its folder.
intro_test::ProgramRun intro_run(const std::string& label, const std::string& program = "INTRO.COM") {
    return intro_test::ProgramRun(label, program, "INTRO.COM");
}

// Runs INTRO.COM on the pictures in its folder and compares its screen with the software PC's.
// With `key_in_first_hold` a key ends the first hold as soon as its picture is seen whole;
// without, the first hold runs its 240 frames. A key ends the second hold in both.
void run_intro(intro_test::ProgramRun& run, bool key_in_first_hold, bool damaged = false,
               bool ends_after_first = false) {
    const std::filesystem::path& folder = run.folder().path();
    std::filesystem::path expected_dir = folder.parent_path() / "expected";
    std::filesystem::create_directories(expected_dir);
    Expected expected;
    std::string error;
    ASSERT_TRUE(software_pc_frames(folder, expected_dir, key_in_first_hold, damaged, ends_after_first, expected, error))
        << error;
    ASSERT_EQ(expected.first.width, 640);
    ASSERT_EQ(expected.first.height, 480);

    ASSERT_TRUE(run.start());
    dosbox::Session& session = run.session();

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

    // Then the second picture is held, again as on the software PC, or the program ends as it does
    if (ends_after_first) {
        ASSERT_TRUE(stays_black_to_the_end(run, 30s));
        EXPECT_TRUE(run.shell_takes_keys());
        return;
    }
    ASSERT_TRUE(wait_for_screen(session, expected.second, 30s, closest))
        << "no screenshot equalled the software PC's second hold; closest differed in " << closest << " pixels";
    ASSERT_TRUE(session.type({"space"}));
    ASSERT_TRUE(run.ended(30s));

    // And afterwards the DOS shell takes typed keys: the keyboard vector was given back
    EXPECT_TRUE(run.shell_takes_keys());
}

TEST(IntroOnDosbox, SamplePicturesShowAsOnTheSoftwarePcAndAKeyMovesOn) {
    intro_test::ProgramRun run = intro_run("intro-samples");
    run.folder().copy_in(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat", "KELU.DAT");
    run.folder().copy_in(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat", "RA07.DAT");
    run_intro(run, true);
}

TEST(IntroOnDosbox, NetpbmPicturesShowAsOnTheSoftwarePcThroughAFullHold) {
    intro_test::ProgramRun run = intro_run("intro-netpbm");
    std::string error;
    ASSERT_TRUE(make_ilbm(run.folder(), 1, "KELU.DAT", error)) << error;
    ASSERT_TRUE(make_ilbm(run.folder(), 6, "RA07.DAT", error)) << error;
    run_intro(run, false);
}

// INTRO386.COM, the C++ system compiled for a 386, shows the same: the assembly's reference on
// real DOS.
TEST(IntroOnDosbox, TheCppBuildShowsTheSamplesAsOnTheSoftwarePc) {
    intro_test::ProgramRun run = intro_run("intro386-samples", "INTRO386.COM");
    run.folder().copy_in(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat", "KELU.DAT");
    run.folder().copy_in(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat", "RA07.DAT");
    run_intro(run, true);
}

// Damaged pictures: DOS's reads of a short file, the reader's bounds and the stored-body copy of
// INTRO.COM against the software PC's C++ system, screen for screen in both holds. Each case
// changes one of two good pictures (packed, unless it says otherwise) in the way its name says.
struct DamagedCase {
    const char* name;
    bool packed;         // the damaged picture's body; the other one is packed
    bool damage_second;  // else the first picture is the damaged one
    void (*damage)(std::string& ilbm);
    bool ends_after_first;  // the second picture cannot be loaded: the intro ends after the first
};

void set_big_endian_32(std::string& bytes, size_t position, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[position + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t big_endian_32(const std::string& bytes, size_t position) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[position + i]);
    return value;
}

std::string chunk(const std::string& id, const std::string& data) {
    std::string c = id + std::string(4, '\0') + data;
    set_big_endian_32(c, 4, static_cast<uint32_t>(data.size()));
    if (data.size() % 2 != 0) c.push_back('\0');  // the pad byte of an odd length
    return c;
}

// The first chunk `id` after the FORM header: where its id starts, and its data.
size_t chunk_at(const std::string& ilbm, const char* id) {
    size_t at = ilbm.find(id, 12);
    if (at == std::string::npos) ADD_FAILURE() << "no " << id << " chunk";
    return at;
}

std::string chunk_data(const std::string& ilbm, const char* id) {
    size_t at = chunk_at(ilbm, id);
    return ilbm.substr(at + 8, big_endian_32(ilbm, at + 4));
}

// The length field of the first chunk `id`.
void set_chunk_length(std::string& ilbm, const char* id, uint32_t length) {
    set_big_endian_32(ilbm, chunk_at(ilbm, id) + 4, length);
}

// The FORM of `chunks` in this order, its length true.
std::string ilbm_of(const std::string& chunks) {
    std::string form = "FORM" + std::string(4, '\0') + "ILBM" + chunks;
    set_big_endian_32(form, 4, static_cast<uint32_t>(form.size() - 8));
    return form;
}

// Where the ByteRun1 step at or after `at_least` starts: a control byte, never run data.
size_t step_boundary(const std::string& body, size_t at_least) {
    size_t i = 0;
    while (i < at_least && i < body.size()) {
        uint8_t control = static_cast<uint8_t>(body[i]);
        i += 1 + (control < 0x80 ? control + 1u : control > 0x80 ? 1u : 0u);
    }
    return i;
}

std::string unpacked(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size();) {
        uint8_t control = static_cast<uint8_t>(body[i++]);
        if (control < 0x80) {
            out += body.substr(i, control + 1u);
            i += control + 1u;
        } else if (control > 0x80 && i < body.size()) {
            out.append(257u - control, body[i++]);
        }
    }
    return out;
}

// ByteRun1 over the whole body as one stream, so that runs go on across plane rows and rows
// (netpbm packs each plane row by itself).
std::string packed_as_one_stream(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        size_t same = 1;
        while (i + same < raw.size() && same < 128 && raw[i + same] == raw[i]) ++same;
        if (same >= 3) {
            out.push_back(static_cast<char>(257u - same));
            out.push_back(raw[i]);
            i += same;
            continue;
        }
        size_t literal = 0;
        while (i + literal < raw.size() && literal < 128 &&
               !(i + literal + 2 < raw.size() && raw[i + literal] == raw[i + literal + 1] &&
                 raw[i + literal] == raw[i + literal + 2]))
            ++literal;
        out.push_back(static_cast<char>(literal - 1));
        out += raw.substr(i, literal);
        i += literal;
    }
    return out;
}

// A file of exactly 153,600 bytes that the buffer's end cuts in the body, at `tail` (a step
// without all of its bytes): half of the picture's steps, behind no-op control bytes enough to
// reach that far.
void cut_by_the_buffer_end(std::string& ilbm, const std::string& tail) {
    const std::string body = chunk_data(ilbm, "BODY");
    const size_t body_data = chunk_at(ilbm, "BODY") + 8;
    const std::string half = body.substr(0, step_boundary(body, body.size() / 2));
    ASSERT_LT(body_data + half.size() + tail.size(), 153600u);
    std::string nops(153600 - body_data - half.size() - tail.size(), '\x80');
    ilbm = ilbm.substr(0, body_data) + nops + half + tail;
    set_chunk_length(ilbm, "BODY", 0x10000000u);
}

std::ostream& operator<<(std::ostream& out, const DamagedCase& c) { return out << c.name; }

const DamagedCase damaged_cases[] = {
    // A stored body, copied in blocks across the 64 KiB steps of both buffers; a whole one does
    // not fit load_buffer beside its header, so the file is cut to the buffer's 153,600 bytes
    // and its last rows keep what picture_buffer held.
    {"stored_cut_to_153600_bytes", false, false, [](std::string& b) { b.resize(153600); }, false},
    // A file that ends in the middle of its body: the rows in the file, the rest zero.
    {"cut_in_half", true, false, [](std::string& b) { b.resize(b.size() / 2); }, false},
    // 47 colour bytes: colour 15's blue keeps its 0.
    {"colour_map_47_bytes", true, false, [](std::string& b) { set_chunk_length(b, "CMAP", 47); }, false},
    // A body length past the buffer: decoded up to the end of load_buffer or a full picture.
    {"body_length_80000000", true, false, [](std::string& b) { set_chunk_length(b, "BODY", 0x80000000u); }, false},
    // A BODY length that wraps ends the body before its data: as second, the first picture's
    // body with this file's colours.
    {"body_length_ffffffff", true, true, [](std::string& b) { set_chunk_length(b, "BODY", 0xFFFFFFFFu); }, false},
    // A FORM length that wraps ends the FORM before any header: as second, the first picture again.
    {"form_length_ffffffff", true, true, [](std::string& b) { set_big_endian_32(b, 4, 0xFFFFFFFFu); }, false},
    // A FORM that ends inside the bitmap header: the header is found, no BODY before the FORM's
    // end, so nothing is decoded and no colour map read: the first picture again.
    {"form_ends_in_the_header", true, true, [](std::string& b) { set_big_endian_32(b, 4, 20); }, false},
    // Runs that go on across plane rows and rows.
    {"runs_across_rows_and_planes", true, false,
     [](std::string& b) {
         b = ilbm_of(chunk("BMHD", chunk_data(b, "BMHD")) + chunk("CMAP", chunk_data(b, "CMAP")) +
                     chunk("BODY", packed_as_one_stream(unpacked(chunk_data(b, "BODY")))));
     },
     false},
    // Chunks before the header, of odd lengths with their pad bytes, one an annotation whose text
    // names CMAP and BODY: the byte search takes the "CMAP" inside the text for the colour map,
    // its length from the text and its colours from what follows.
    {"chunks_before_the_header_and_cmap_in_a_text", true, false,
     [](std::string& b) {
         b = ilbm_of(chunk("ANNO", "CMAP and BODY") + chunk("CAMG", std::string("\0\0\x80\x04", 4)) +
                     chunk("DPPS", std::string(111, '\x01')) + b.substr(12));
     },
     false},
    // A colour map after the body lies past the BODY end, where it is not looked for: the first
    // picture's colours.
    {"colour_map_after_the_body", true, true,
     [](std::string& b) {
         b = ilbm_of(chunk("BMHD", chunk_data(b, "BMHD")) + chunk("BODY", chunk_data(b, "BODY")) +
                     chunk("CMAP", chunk_data(b, "CMAP")));
     },
     false},
    // Any compression but 0 is read as ByteRun1.
    {"compression_2", true, false, [](std::string& b) { b[chunk_at(b, "BMHD") + 8 + 10] = 2; }, false},
    // The last step of the body, a literal run of 128 bytes, reaches past the BODY's end and the
    // file's: its bytes come from load_buffer as the first picture's file left it.
    {"literal_run_past_the_body_end", true, true,
     [](std::string& b) {
         std::string body = chunk_data(b, "BODY");
         body = body.substr(0, step_boundary(body, body.size() / 3)) + "\x7f";
         b = ilbm_of(chunk("BMHD", chunk_data(b, "BMHD")) + chunk("CMAP", chunk_data(b, "CMAP")) + chunk("BODY", body));
         if (body.size() % 2 != 0) b.pop_back();  // no pad byte: the run's control byte is the file's last
     },
     false},
    // A literal run that the end of load_buffer cuts short, and a repeat run whose byte would lie
    // past it: the decode stops there; the rest keeps the first picture's rows.
    {"literal_run_cut_by_the_buffer_end", true, true,
     [](std::string& b) { cut_by_the_buffer_end(b, "\x7f" + std::string(60, '\x55')); }, false},
    {"repeat_run_cut_by_the_buffer_end", true, true, [](std::string& b) { cut_by_the_buffer_end(b, "\xf0"); }, false},
    // A chunk of 70,000 bytes before the header: the header, the colour map and the body lie past
    // 64 KiB, where the searches go on in their third stretch.
    {"a_chunk_of_70000_bytes_before_the_header", true, false,
     [](std::string& b) { b = ilbm_of(chunk("ANNO", std::string(70000, 'x')) + b.substr(12)); }, false},
    // A colour map at the very end of a file of 153,600 bytes, behind a body whose length reaches
    // past it: of its 48 bytes only the 10 in load_buffer are read; the rest keep the first
    // picture's colours.
    {"colour_map_cut_by_the_buffer_end", true, true,
     [](std::string& b) {
         std::string body = chunk_data(b, "BODY");
         std::string form = ilbm_of(chunk("BMHD", chunk_data(b, "BMHD")) + "BODY" + std::string(4, '\0') + body);
         set_chunk_length(form, "BODY", 0x10000000u);
         std::string cmap = "CMAP" + std::string(4, '\0') + chunk_data(b, "CMAP").substr(0, 10);
         set_big_endian_32(cmap, 4, 48);
         ASSERT_LT(form.size() + cmap.size(), 153600u);
         b = form + std::string(153600 - form.size() - cmap.size(), '\x80') + cmap;
         set_big_endian_32(b, 4, 153600 - 8);
     },
     false},
    // An empty file loads: load_buffer keeps the first picture's file, so it shows again.
    {"second_empty", true, true, [](std::string& b) { b.clear(); }, false},
    // One byte more than load_buffer holds: the load fails and the intro ends after the first.
    {"second_153601_bytes", true, true, [](std::string& b) { b.resize(153601, 'z'); }, true},
};

class DamagedOnDosbox : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedOnDosbox, ShowsAsOnTheSoftwarePc) {
    const DamagedCase& c = GetParam();
    intro_test::ProgramRun run = intro_run(std::string("intro-damaged-") + c.name);
    std::string error;
    std::string pictures[2];
    const int damaged = c.damage_second ? 1 : 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(netpbm_ilbm(run.folder(), i == 0 ? 3 : 8, i == damaged ? c.packed : true, pictures[i], error))
            << error;
    c.damage(pictures[damaged]);
    run.folder().write("KELU.DAT", pictures[0]);
    run.folder().write("RA07.DAT", pictures[1]);
    run_intro(run, true, true, c.ends_after_first);
}

INSTANTIATE_TEST_SUITE_P(IntroOnDosbox, DamagedOnDosbox, ::testing::ValuesIn(damaged_cases),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// Folders in which the first picture cannot be loaded: DOS refuses to open it, or it is longer
// than load_buffer. INTRO.COM ends before anything is shown, and so does the software PC.
struct EndsAtOnceCase {
    const char* name;
    void (*prepare)(const intro_test::TestFolder& folder);
};

std::ostream& operator<<(std::ostream& out, const EndsAtOnceCase& c) { return out << c.name; }

const EndsAtOnceCase ends_at_once_cases[] = {
    {"no_pictures", [](const intro_test::TestFolder&) {}},
    // A folder named kelu.dat: the open fails as for a missing file.
    {"kelu_dat_a_folder",
     [](const intro_test::TestFolder& folder) { std::filesystem::create_directory(folder.path() / "KELU.DAT"); }},
    // One byte more than load_buffer holds: the load fails rather than cut the picture.
    {"kelu_dat_153601_bytes",
     [](const intro_test::TestFolder& folder) {
         std::string ilbm;
         std::string error;
         ASSERT_TRUE(netpbm_ilbm(folder, 2, true, ilbm, error)) << error;
         ilbm.resize(153601, 'z');
         folder.write("KELU.DAT", ilbm);
     }},
};

class EndsAtOnceOnDosbox : public ::testing::TestWithParam<EndsAtOnceCase> {};

TEST_P(EndsAtOnceOnDosbox, ShowsNothingAndGivesTheKeyboardBack) {
    // Given INTRO.COM with a first picture that cannot be loaded, and a good second one
    const EndsAtOnceCase& c = GetParam();
    intro_test::ProgramRun run = intro_run(std::string("intro-ends-") + c.name);
    ASSERT_NO_FATAL_FAILURE(c.prepare(run.folder()));
    std::string error;
    ASSERT_TRUE(make_ilbm(run.folder(), 5, "RA07.DAT", error)) << error;

    // The software PC shows no frame at all
    std::filesystem::path log = run.folder().path().parent_path() / "frames.jsonl";
    std::string output;
    int status =
        dosbox::run({INTRO_PLAYER, "--headless", "-C", run.folder().path().string(), "--frame-log", log.string()},
                    &output, {}, 60s);
    EXPECT_TRUE(status == 0 || status == 3) << output;
    EXPECT_EQ(intro_test::TestFolder::read_file(log), "") << "the software PC ran frames";

    // When INTRO.COM runs, it ends by itself with nothing shown, and the DOS shell takes typed keys again
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(stays_black_to_the_end(run, 60s));
    EXPECT_TRUE(run.shell_takes_keys());
}

INSTANTIATE_TEST_SUITE_P(IntroOnDosbox, EndsAtOnceOnDosbox, ::testing::ValuesIn(ends_at_once_cases),
                         [](const ::testing::TestParamInfo<EndsAtOnceCase>& info) { return info.param.name; });

// INTRO.COM in little memory: HOG.COM (tests/dosbox/i186/hog.S) stays resident with all of DOS's
// memory but the paragraphs given, and INTRO.COM runs in what is left, its output to a file.
// docs/dos.md states what it needs: a free block of 313,424 bytes (4C85h paragraphs) when it
// starts, which DOS takes its environment from before. Given exactly that, its environment does
// not fit beside it and it must print the message that the C++ system prints short of memory
// (the Linux player's on the software PC), end and give the keyboard back; given 512 bytes more
// for the environment (DOSBox's takes about 230), it shows the pictures as on the software PC.
struct MemoryCase {
    const char* name;
    const char* left_paragraphs;  // HOG.COM's argument, hexadecimal
    bool enough;
};

std::ostream& operator<<(std::ostream& out, const MemoryCase& c) { return out << c.name; }

const MemoryCase memory_cases[] = {
    {"no_room_for_the_environment", "4C85", false},
    {"512_bytes_for_the_environment", "4CA5", true},
};

class MemoryOnDosbox : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryOnDosbox, ShortOfMemoryItSaysSoAndEndsElseItPlays) {
    // Given INTRO.COM, the samples and HOG.COM holding all memory but the case's
    const MemoryCase& c = GetParam();
    intro_test::ProgramRun run = intro_run(std::string("intro-memory-") + c.name);
    run.folder().copy_in(std::filesystem::path(INTRO_SAMPLES) / "kelu.dat", "KELU.DAT");
    run.folder().copy_in(std::filesystem::path(INTRO_SAMPLES) / "ra07.dat", "RA07.DAT");
    run.folder().copy_in(intro_test::com_program("HOG.COM"), "HOG.COM");
    run.set_commands({std::string("HOG ") + c.left_paragraphs, "INTRO.COM > OUT.TXT",
                      std::string("echo done>") + intro_test::ended_file});

    if (c.enough) {
        // When it runs, it shows both pictures as the software PC does, and prints nothing
        run_intro(run, true);
        EXPECT_EQ(run.folder().read("OUT.TXT"), "");
        return;
    }

    // When it runs short of memory, it prints what the software PC prints short of memory
    std::string expected;
    int status = dosbox::run({INTRO_PLAYER, "--headless", "-C", run.folder().path().string(), "--memory", "300"},
                             &expected, {}, 60s);
    ASSERT_EQ(status, 3);
    ASSERT_EQ(expected, "ERROR: Memory allocation failed!\r\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.ended(30s));
    EXPECT_EQ(run.folder().read("OUT.TXT"), expected);

    // And the DOS shell takes typed keys again
    EXPECT_TRUE(run.shell_takes_keys());
}

INSTANTIATE_TEST_SUITE_P(IntroOnDosbox, MemoryOnDosbox, ::testing::ValuesIn(memory_cases),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

}  // namespace
