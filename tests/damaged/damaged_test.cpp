// Damaged pictures played by the player: whatever lies under the name "kelu.dat" or "ra07.dat",
// `intro --headless` ends normally (status 0, or 3 with the reason for a picture it did not show; no signal, no
// sanitizer report) within the frames the sequence allows, and shows what the reader's rules make of the file.
//
// What the screen shows is checked frame by frame against a reference run: a plain model of the
// reader (tests/system/ilbm/reader_model.h), run over the whole of load_buffer (the bytes past the
// file's end included), works out what picture_buffer and picture_palette hold after each picture, and
// an intact picture made of exactly that is played the same way. Every frame's screen hash of the
// two runs must agree. Each case also names what its screen shows, as docs/behaviour.md's table
// says: nothing visible, the first picture again (or the intact picture), or its own decoded
// picture with its colours.
//
// Each case is made here from a good picture of our own: cut short, with lengths that point
// past the buffer, with runs that overflow the picture, with odd colour maps, without chunks,
// with ids at the very end, longer than the load buffer, or not a file at all. Each is played as
// the first picture (with a good second one) and as the second (after a good first one).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/system/ilbm/ilbm_file.h"
#include "tests/system/ilbm/reader_model.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t load_buffer_bytes = 153600;
constexpr int hold_frames = 240;
constexpr int longest_fade_out = 64;  // one frame more than the largest 6-bit component
// Start-up and the loads take a frame or two of virtual time; this is room for them, not for
// another hold.
constexpr int start_up_frames = 8;
constexpr int one_picture_frames = hold_frames + longest_fade_out;
constexpr int whole_run_frames = 2 * one_picture_frames + start_up_frames;

// ---------------------------------------------------------------------------------------------
// A picture file of our own, chunk by chunk

void put32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::char_traits<char>::length(text)); }

Bytes chunk(const char* id, const Bytes& data, bool pad = true) {
    Bytes b;
    append(b, id);
    put32(b, static_cast<uint32_t>(data.size()));
    append(b, data);
    if (pad && data.size() % 2 != 0) b.push_back(0);
    return b;
}

Bytes bitmap_header(uint8_t planes = 4, uint8_t compression = 1) {
    Bytes b;
    put16(b, 640);
    put16(b, 480);
    put16(b, 0);
    put16(b, 0);
    b.push_back(planes);
    b.push_back(0);  // no mask plane
    b.push_back(compression);
    b.push_back(0);
    put16(b, 0);
    b.push_back(10);
    b.push_back(11);
    put16(b, 640);
    put16(b, 480);
    return b;
}

Bytes colour_map(size_t colours) {
    Bytes b;
    for (size_t i = 0; i < colours; ++i) {
        b.push_back(static_cast<uint8_t>(i * 17));
        b.push_back(static_cast<uint8_t>(255 - i * 17));
        b.push_back(static_cast<uint8_t>(i * 53 % 256));
    }
    return b;
}

// Sixteen bands of 30 lines, each plane row one ByteRun1 run of 80 bytes.
Bytes packed_body() {
    Bytes b;
    for (int y = 0; y < 480; ++y) {
        for (int p = 0; p < 4; ++p) {
            b.push_back(static_cast<uint8_t>(257 - 80));
            b.push_back((y / 30) >> p & 1 ? 0xFF : 0x00);
        }
    }
    return b;
}

Bytes form(const Bytes& chunks, int64_t length = -1) {
    Bytes b;
    append(b, "FORM");
    put32(b, static_cast<uint32_t>(length >= 0 ? length : static_cast<int64_t>(chunks.size() + 4)));
    append(b, "ILBM");
    append(b, chunks);
    return b;
}

// The FORM length made to cover everything that was appended after the form was built.
Bytes sealed(Bytes b) {
    uint32_t length = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return b;
}

Bytes good_picture() {
    Bytes chunks = chunk("BMHD", bitmap_header());
    append(chunks, chunk("CMAP", colour_map(16)));
    append(chunks, chunk("BODY", packed_body()));
    return form(chunks);
}

Bytes cut(Bytes b, size_t size) {
    b.resize(std::min(b.size(), size));
    return b;
}

Bytes padded(Bytes b, size_t size, uint8_t value = 0) {
    b.resize(size, value);
    return b;
}

size_t find(const Bytes& b, const char* id) {
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::equal(id, id + 4, b.begin() + static_cast<std::ptrdiff_t>(i))) return i;
    ADD_FAILURE() << id << " not in the picture";
    return 0;
}

Bytes with_length(Bytes b, const char* id, uint32_t length) {
    size_t at = find(b, id) + 4;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return b;
}

Bytes picture_from(std::initializer_list<Bytes> chunks) {
    Bytes all;
    for (const Bytes& c : chunks) append(all, c);
    return form(all);
}

// A body made of `runs` repeats of 128 bytes: far more than the picture holds.
Bytes overflowing_body(size_t runs) {
    Bytes b;
    for (size_t i = 0; i < runs; ++i) {
        b.push_back(0x81);
        b.push_back(static_cast<uint8_t>(i));
    }
    return b;
}

// A file that fills load_buffer to its last byte: a bitmap header, then `filler`, then `tail`.
// With `body`, a BODY that never ends comes first, so that the filler (runs of nothing) is
// decoded right up to the tail.
Bytes full_buffer_ending_in(const char* tail, bool body) {
    Bytes b = form(chunk("BMHD", bitmap_header()), 0xFFFFFFF0u);
    if (body) {
        append(b, "BODY");
        put32(b, 0xFFFFFFF0u);
    }
    size_t tail_size = std::char_traits<char>::length(tail);
    b.resize(load_buffer_bytes - tail_size, body ? 0x80 : 0x00);
    append(b, tail);
    return b;
}

Bytes noise(size_t size, uint32_t seed) {
    Bytes b(size);
    for (uint8_t& v : b) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// The cases

enum class Entry { file, directory, dangling_link, link_outside, unreadable };

// What the sequence does with the entry: a file it can load is shown (whatever it holds); one it
// cannot load ends the run at once.
enum class Loads { yes, no };

// What the screen shows while the damaged picture is held, as the table in docs/behaviour.md
// says. `good` is the good picture: the intact one, or, for a damaged second picture, the first
// picture again (the same good picture). `own`: a picture of its own, the decoded body with its
// colours, visible.
enum class Shows { nothing, good, own };

struct Damage {
    const char* name;
    std::function<Bytes()> bytes;
    Shows as_first = Shows::good;
    Shows as_second = Shows::good;
    Loads loads = Loads::yes;
    Entry entry = Entry::file;
};

std::vector<Damage> damages() {
    const Bytes good = good_picture();
    constexpr Shows nothing = Shows::nothing, again = Shows::good, intact = Shows::good, own = Shows::own;
    // As the second picture, a file shorter than the first lies over the first file's bytes in
    // load_buffer, so that what is cut off is often there again: such a cut of the good picture
    // reads as the good picture whole.
    return {
        {"intact", [=] { return good; }, intact, intact},
        // Cut short.
        {"empty", [] { return Bytes{}; }, nothing, again},
        {"cut_inside_form_id", [=] { return cut(good, 3); }, nothing, again},
        {"cut_inside_form_length", [=] { return cut(good, 6); }, nothing, again},
        {"cut_after_form_length", [=] { return cut(good, 8); }, nothing, again},
        {"cut_after_form_type", [=] { return cut(good, 12); }, nothing, again},
        {"cut_inside_bitmap_header", [=] { return cut(good, 25); }, nothing, again},
        {"cut_after_body_id", [=] { return cut(good, find(good, "BODY") + 4); }, own, again},
        {"cut_inside_body_length", [=] { return cut(good, find(good, "BODY") + 6); }, own, again},
        {"cut_in_half", [=] { return cut(good, good.size() / 2); }, own, again},
        {"last_byte_missing", [=] { return cut(good, good.size() - 1); }, own, again},
        // Lengths beyond the buffer, or wrapping.
        {"form_length_ffffffff", [=] { return with_length(good, "FORM", 0xFFFFFFFFu); }, nothing, again},
        {"form_length_0", [=] { return with_length(good, "FORM", 0); }, nothing, again},
        {"form_ends_before_header", [=] { return with_length(good, "FORM", 12); }, nothing, again},
        {"body_length_ffffffff", [=] { return with_length(good, "BODY", 0xFFFFFFFFu); }, own, again},
        {"body_length_80000000", [=] { return with_length(good, "BODY", 0x80000000u); }, intact, intact},
        {"body_length_past_buffer", [=] { return with_length(good, "BODY", load_buffer_bytes); }, intact, intact},
        {"stored_body_past_buffer",
         [] {
             return picture_from({chunk("BMHD", bitmap_header(4, 0)), chunk("CMAP", colour_map(16)),
                                  with_length(chunk("BODY", Bytes(4000, 0x55)), "BODY", 0x00100000u)});
         },
         own, own},
        // Runs past the destination.
        {"runs_past_picture_buffer",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()), chunk("CMAP", colour_map(16)),
                                  chunk("BODY", overflowing_body(2400))});
         },
         own, own},
        {"literal_run_past_file_end",
         [] {
             Bytes b = picture_from({chunk("BMHD", bitmap_header()), chunk("CMAP", colour_map(16))});
             append(b, "BODY");
             put32(b, 1);
             b.push_back(0x7F);  // 128 bytes to copy, none there
             return sealed(b);
         },
         own, own},
        {"body_runs_to_buffer_end", [] { return full_buffer_ending_in("\x7F", true); }, nothing, again},
        {"repeat_run_at_buffer_end", [] { return full_buffer_ending_in("\x81", true); }, nothing, again},
        // Colour maps.
        {"colour_map_256_colours",
         [] {
             return picture_from(
                 {chunk("BMHD", bitmap_header()), chunk("CMAP", colour_map(256)), chunk("BODY", packed_body())});
         },
         intact, intact},
        {"colour_map_length_ffff",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()),
                                  with_length(chunk("CMAP", colour_map(16)), "CMAP", 0xFFFF),
                                  chunk("BODY", packed_body())});
         },
         intact, intact},
        {"colour_map_high_half_set",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()),
                                  with_length(chunk("CMAP", colour_map(16)), "CMAP", 0x00010030u),
                                  chunk("BODY", packed_body())});
         },
         intact, intact},
        // Colour 15's blue keeps the value it had: 0 as first, the good picture's as second.
        {"colour_map_47_bytes",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()), chunk("CMAP", cut(colour_map(16), 47)),
                                  chunk("BODY", packed_body())});
         },
         own, intact},
        {"colour_map_50_bytes",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()), chunk("CMAP", cut(colour_map(17), 50)),
                                  chunk("BODY", packed_body())});
         },
         intact, intact},
        // The colours come from past the file's end: nothing there as first, the first file's
        // bytes as second.
        {"colour_map_at_file_end",
         [] {
             Bytes b = picture_from({chunk("BMHD", bitmap_header()), chunk("BODY", packed_body())});
             b = with_length(b, "BODY", static_cast<uint32_t>(packed_body().size() + 8 + 4));
             append(b, "CMAP");
             put32(b, 0xFFFFFFFFu);
             return sealed(b);
         },
         nothing, own},
        // Chunks missing.
        {"no_bitmap_header",
         [] {
             return picture_from({chunk("CMAP", colour_map(16)), chunk("BODY", packed_body())});
         },
         nothing, again},
        {"no_body",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()), chunk("CMAP", colour_map(16))});
         },
         nothing, again},
        {"no_colour_map",
         [] {
             return picture_from({chunk("BMHD", bitmap_header()), chunk("BODY", packed_body())});
         },
         nothing, again},
        {"form_only", [] { return form({}); }, nothing, again},
        {"not_a_form",
         [=] {
             Bytes b = good;
             b[0] = 'f';
             return b;
         },
         nothing, again},
        // Ids at the very end. As second, the bytes after an id are the first file's.
        {"ends_in_bitmap_header_id",
         [] {
             Bytes b = form({});
             append(b, "BMHD");
             return sealed(b);
         },
         nothing, again},
        {"ends_in_body_id",
         [] {
             Bytes b = form(chunk("BMHD", bitmap_header()));
             append(b, "BODY");
             return sealed(b);
         },
         nothing, own},
        {"ends_in_half_body_id",
         [] {
             Bytes b = form(chunk("BMHD", bitmap_header()));
             append(b, "BO");
             return sealed(b);
         },
         nothing, again},
        {"ends_in_colour_map_id",
         [] {
             Bytes b = form(chunk("BMHD", bitmap_header()));
             append(b, "BODY");
             put32(b, 8);
             append(b, "CMAP");
             append(b, "BODY");
             return sealed(b);
         },
         nothing, own},
        {"full_buffer_ends_in_body_id", [] { return full_buffer_ending_in("BODY", false); }, nothing, again},
        {"full_buffer_ends_in_colour_map_id", [] { return full_buffer_ending_in("CMAP", true); }, nothing, again},
        // Sizes around the buffer's.
        {"exactly_153600_bytes", [=] { return padded(good, load_buffer_bytes); }, intact, intact},
        {"one_byte_too_long", [=] { return padded(good, load_buffer_bytes + 1); }, nothing, again, Loads::no},
        {"a_megabyte", [=] { return padded(good, 1u << 20, 0xAA); }, nothing, again, Loads::no},
        // Odd headers and plain garbage.
        {"zero_planes_compression_ff",
         [] {
             return picture_from(
                 {chunk("BMHD", bitmap_header(0, 0xFF)), chunk("CMAP", colour_map(16)), chunk("BODY", packed_body())});
         },
         intact, intact},
        {"noise", [] { return noise(20000, 7); }, nothing, again},
        {"noise_behind_a_form_header",
         [] {
             Bytes b = form({}, 0x7FFFFFFF);
             append(b, noise(load_buffer_bytes - 12, 9));
             return b;
         },
         nothing, again},
        {"all_ff", [] { return Bytes(load_buffer_bytes, 0xFF); }, nothing, again},
        // Not a file.
        {"directory", [] { return Bytes{}; }, nothing, again, Loads::no, Entry::directory},
        {"dangling_link", [] { return Bytes{}; }, nothing, again, Loads::no, Entry::dangling_link},
        {"link_outside_the_folder", [] { return Bytes{}; }, nothing, again, Loads::no, Entry::link_outside},
        {"unreadable", [=] { return good; }, nothing, again, Loads::no, Entry::unreadable},
    };
}

// ---------------------------------------------------------------------------------------------
// What the screen should show: the reader's rules, written out over the whole load_buffer

struct ShownState {
    Bytes load = Bytes(load_buffer_bytes, 0);     // load_buffer, fresh from DOS: zero
    Bytes picture = Bytes(load_buffer_bytes, 0);  // picture_buffer
    Bytes palette = Bytes(48, 0);                 // picture_palette, 6-bit
};

// The file loaded over what load_buffer held, decoded, and its colour map read; with no BODY end
// (a failed decode) no colour map is read.
void show_in_model(ShownState& state, const Bytes& file) {
    std::copy(file.begin(), file.end(), state.load.begin());
    const ilbm_test::ReaderModel reader(state.load);
    ilbm_test::ModelDecode decode;
    bool decoded = reader.decode(state.picture, decode);
    reader.read_cmap(state.palette, decoded ? decode.body_end : 0);
}

// An intact picture that the player shows as `state` says: its body and its colours.
Bytes picture_of(const ShownState& state) {
    Bytes colours;
    for (uint8_t c : state.palette) colours.push_back(static_cast<uint8_t>(c << 2));
    Bytes b = picture_from(
        {chunk("BMHD", bitmap_header()), chunk("CMAP", colours), chunk("BODY", ilbm_test::pack(state.picture))});
    EXPECT_LE(b.size(), load_buffer_bytes) << "the reference picture must fit load_buffer";
    return b;
}

// ---------------------------------------------------------------------------------------------
// Running the player

// Statuses of the child when it never became the player (the player itself uses 0, 1, 2, 128+).
constexpr int status_cannot_switch_user = 126;
constexpr int status_cannot_start = 127;

struct PlayerRun {
    int status = -1;
    int signal = 0;
    bool timed_out = false;
    std::string err;
    std::vector<int> frames;           // the "frame" of every line of the frame log
    std::vector<std::string> screens;  // its "screen" hash
    std::vector<bool> visible;         // and its "visible"
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Plays the folder headless; as the user `run_as` when given (to make a file unreadable to a
// player started by root).
PlayerRun play(const fs::path& folder, const passwd* run_as = nullptr) {
    fs::path log = folder / "frames.jsonl", out = folder / "stdout.txt", err = folder / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (run_as != nullptr && (setgid(run_as->pw_gid) != 0 || setuid(run_as->pw_uid) != 0))
            _exit(status_cannot_switch_user);
        execl(INTRO_PLAYER, INTRO_PLAYER, "--headless", "-C", folder.c_str(), "--frame-log", log.c_str(),
              static_cast<char*>(nullptr));
        _exit(status_cannot_start);
    }
    PlayerRun r;
    // A run in virtual time takes seconds; this deadline only turns a hang into a failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.err = read_text(err);
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("\"frame\":");
        if (at == std::string::npos) continue;
        r.frames.push_back(std::atoi(line.c_str() + at + 8));
        size_t screen = line.find("\"screen\":\"");
        r.screens.push_back(
            screen == std::string::npos ? "" : line.substr(screen + 10, line.find('"', screen + 10) - screen - 10));
        r.visible.push_back(line.find("\"visible\":true") != std::string::npos);
    }
    return r;
}

class Folder {
public:
    Folder() {
        // Open to every user: the unreadable case plays as another one.
        chmod(path().c_str(), 0777);
    }
    const fs::path& path() const { return scratch_.path(); }

private:
    test_support::ScratchFolder scratch_;
};

void place(const fs::path& folder, const char* name, const Damage& d) {
    fs::path p = folder / name;
    switch (d.entry) {
        case Entry::directory: fs::create_directory(p); break;
        case Entry::dangling_link: fs::create_symlink(folder / "nothing-here.dat", p); break;
        case Entry::link_outside:
            fs::create_symlink("/dev/null", p);  // a link out of the folder to no plain file
            break;
        case Entry::file:
        case Entry::unreadable: {
            Bytes b = d.bytes();
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
            if (d.entry == Entry::unreadable) chmod(p.c_str(), 0);
            break;
        }
    }
}

void place_bytes(const fs::path& folder, const char* name, const Bytes& b) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void place_good(const fs::path& folder, const char* name) { place_bytes(folder, name, good_picture()); }

// Frame by frame: the frame number and the screen's hash.
std::vector<std::string> screens_of(const PlayerRun& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.frames.size(); ++i) out.push_back(std::to_string(r.frames[i]) + ":" + r.screens[i]);
    return out;
}

// The first frame at which two runs' screens part, for the message.
std::string first_difference(const PlayerRun& a, const PlayerRun& b) {
    size_t n = std::min(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < n; ++i) {
        if (a.frames[i] != b.frames[i] || a.screens[i] != b.screens[i])
            return "frame " + std::to_string(a.frames[i]) + " (log line " + std::to_string(i + 1) + ")";
    }
    return "after " + std::to_string(n) + " frames (" + std::to_string(a.frames.size()) + " against " +
           std::to_string(b.frames.size()) + ")";
}

// Two good pictures, played once per test process.
const PlayerRun& good_run() {
    static const PlayerRun run = [] {
        Folder folder;
        place_good(folder.path(), "kelu.dat");
        place_good(folder.path(), "ra07.dat");
        return play(folder.path());
    }();
    return run;
}

// Who plays the unreadable case: ourselves unless we are root, for whom no file is unreadable;
// then "nobody". nullptr when there is no way to make a file unreadable to the player.
const passwd* player_user(std::string& why_not) {
    if (geteuid() != 0) return nullptr;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) why_not = "running as root and there is no user 'nobody' to run the player as";
    return nobody;
}

struct Placement {
    const char* damaged;  // the name the damaged entry goes under
    const char* good;     // the other picture
};

void check_run(const Damage& d, const Placement& where) {
    Folder folder;
    place(folder.path(), where.damaged, d);
    place_good(folder.path(), where.good);
    const passwd* as = nullptr;
    if (d.entry == Entry::unreadable) {
        std::string why_not;
        as = player_user(why_not);
        if (!why_not.empty()) GTEST_SKIP() << why_not;
    }

    PlayerRun r = play(folder.path(), as);
    if (as != nullptr && (r.status == status_cannot_switch_user || r.status == status_cannot_start))
        GTEST_SKIP() << "the player cannot be started as '" << as->pw_name
                     << "' (the build folder is closed to other users), so no file can be unreadable to it";

    ASSERT_FALSE(r.timed_out) << "the player hung";
    ASSERT_EQ(r.signal, 0) << "the player was killed by signal " << r.signal << "\n" << r.err;
    // 3 exactly when the player said that a picture did not load or show correctly.
    EXPECT_EQ(r.status, r.err.find("intro: ") == std::string::npos ? 0 : 3) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    int last = r.frames.empty() ? 0 : r.frames.back();
    EXPECT_LE(last, whole_run_frames) << "the run outlasted two whole pictures";

    bool first_damaged = std::string(where.damaged) == "kelu.dat";
    if (d.loads == Loads::no) {
        // A picture that cannot be loaded ends the run at once: after the first picture when it
        // is the second, before anything is shown when it is the first.
        int allowed = first_damaged ? start_up_frames : one_picture_frames + start_up_frames;
        EXPECT_LE(last, allowed) << "the run went on past a picture that could not be loaded";
        if (first_damaged) {
            for (bool v : r.visible) EXPECT_FALSE(v) << "something was shown although nothing was loaded";
        }
    } else {
        // A loaded picture, whatever it holds, gets its hold: both pictures take their frames.
        EXPECT_GE(last, 2 * hold_frames) << "a hold was cut short";
    }

    // The screen, frame by frame, is that of a run of intact pictures that hold what the reader's
    // rules make of the files (or of the good picture alone, when the damaged one does not load).
    ShownState state;
    Folder reference;
    if (!first_damaged) {
        place_good(reference.path(), "kelu.dat");
        show_in_model(state, good_picture());
    }
    if (d.loads == Loads::yes) {
        show_in_model(state, d.bytes());
        place_bytes(reference.path(), where.damaged, picture_of(state));
        if (first_damaged) place_good(reference.path(), where.good);
    }
    PlayerRun expected = play(reference.path());
    ASSERT_EQ(expected.status, expected.err.find("intro: ") == std::string::npos ? 0 : 3) << expected.err;
    EXPECT_TRUE(screens_of(r) == screens_of(expected))
        << "the screen is not what the reader's rules make of the file, from " << first_difference(r, expected);

    // And it is what the table in docs/behaviour.md says of the case
    Shows shows = first_damaged ? d.as_first : d.as_second;
    if (d.loads == Loads::no) return;
    const PlayerRun& good = good_run();
    switch (shows) {
        case Shows::nothing:
            ASSERT_TRUE(first_damaged) << "as second the first picture's colours are always there";
            ASSERT_GE(r.visible.size(), static_cast<size_t>(hold_frames));
            for (size_t f = 0; f < static_cast<size_t>(hold_frames); ++f) {
                if (!r.visible[f]) continue;
                ADD_FAILURE() << "frame " << r.frames[f] << " of the hold shows something";
                break;
            }
            break;
        case Shows::good:
            EXPECT_TRUE(screens_of(r) == screens_of(good))
                << "not the good picture, from " << first_difference(r, good);
            break;
        case Shows::own: {
            EXPECT_FALSE(screens_of(r) == screens_of(good)) << "the good picture, not one of its own";
            bool visible = false;
            size_t from = first_damaged ? 0 : r.frames.size() - static_cast<size_t>(one_picture_frames);
            for (size_t f = from; f < r.visible.size(); ++f) visible = visible || r.visible[f];
            EXPECT_TRUE(visible) << "nothing of it was visible";
            break;
        }
    }
}

struct Param {
    Damage damage;
    Placement where;
};

std::vector<Param> params() {
    std::vector<Param> all;
    for (const Damage& d : damages()) {
        all.push_back({d, {"kelu.dat", "ra07.dat"}});
        all.push_back({d, {"ra07.dat", "kelu.dat"}});
    }
    return all;
}

// The test's name says it all; without this GoogleTest prints the parameter as a memory dump.
void PrintTo(const Param& p, std::ostream* os) { *os << p.damage.name << " as " << p.where.damaged; }

class DamagedPicture : public ::testing::TestWithParam<Param> {};

TEST_P(DamagedPicture, PlaysToAnOrdinaryEndWithinTheSequencesFrames) { check_run(GetParam().damage, GetParam().where); }

INSTANTIATE_TEST_SUITE_P(Player, DamagedPicture, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             std::string as =
                                 std::string(info.param.where.damaged) == "kelu.dat" ? "as_kelu" : "as_ra07";
                             return std::string(info.param.damage.name) + "_" + as;
                         });

// The same picture as a good one shows that the frame bounds above are not loose: an intact
// run holds each picture for exactly 240 frames and fades it out in at most 64.
TEST(DamagedPictureBounds, AnIntactRunTakesTwoHoldsAndTwoFadeOuts) {
    Folder folder;
    place_good(folder.path(), "kelu.dat");
    place_good(folder.path(), "ra07.dat");
    PlayerRun r = play(folder.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.frames.empty());
    EXPECT_GT(r.frames.back(), 2 * hold_frames);
    EXPECT_LE(r.frames.back(), whole_run_frames);
}

// ---------------------------------------------------------------------------------------------
// Three views of one file that must agree: what `intro-picture info` says of it (and its exit
// status), what the player says on standard error after playing it, and what the player shows
// (against the reader's rules over load_buffer). Lengths are the reader's own 32-bit ones: an
// end that wraps lands where it lands, and a length that only overstates the file is harmless.

#ifdef INTRO_PICTURE
struct InfoRun {
    int status = -1;
    std::string out;
};

InfoRun run_info(const fs::path& file) {
    InfoRun r;
    std::string command = std::string("'") + INTRO_PICTURE + "' info '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Bytes body_length_plus(Bytes b, uint32_t more) {
    size_t at = find(b, "BODY") + 4;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | b[at + static_cast<size_t>(i)];
    return with_length(b, "BODY", length + more);
}

Bytes colour_map_after_body() {
    return picture_from({chunk("BMHD", bitmap_header()), chunk("BODY", packed_body()), chunk("CMAP", colour_map(16))});
}

struct ThreeViews {
    const char* name;
    std::function<Bytes()> bytes;
    int info_status;          // 0: the picture shows correctly
    const char* info_says;    // in info's report
    const char* info_not;     // never in it ("" for nothing)
    const char* player_says;  // in the player's message on kelu.dat; "" when it says nothing
};

TEST(ThreeViewsOfAPicture, InfoThePlayersMessageAndTheScreenAgree) {
    const ThreeViews cases[] = {
        {"form_length_fffffff7", [] { return with_length(good_picture(), "FORM", 0xFFFFFFF7u); }, 0,
         "shows this picture correctly", "", ""},
        {"form_length_fffffff8", [] { return with_length(good_picture(), "FORM", 0xFFFFFFF8u); }, 1,
         "ends the FORM at offset 0, before the form type: the player searches nothing", "past the end",
         "searches nothing"},
        {"form_length_smaller_than_the_file", [] { return with_length(good_picture(), "FORM", 60); }, 1,
         "lies past the end of the FORM (offset 68)", "", "past the end of the FORM"},
        {"body_length_overstating", [] { return body_length_plus(good_picture(), 1000); }, 0,
         "shows this picture correctly", "", ""},
        {"body_length_ffffffff_colour_map_after",
         [] { return with_length(colour_map_after_body(), "BODY", 0xFFFFFFFFu); }, 1,
         "before its data: the player decodes nothing of it", "colour map has", "decodes nothing"},
        {"body_length_ffffffff_colour_map_before", [] { return with_length(good_picture(), "BODY", 0xFFFFFFFFu); }, 1,
         "before its data: the player decodes nothing of it", "colour map (CMAP)", "decodes nothing"},
        // The BODY end wraps to offset 64, inside the colour map's data: the colour map is still found.
        {"body_end_wraps_into_the_file", [] { return with_length(good_picture(), "BODY", 0xFFFFFFFFu - 39); }, 1,
         "ends the BODY at offset 64", "colour map (CMAP)", "ends the BODY at offset 64"},
        {"colour_map_after_body", colour_map_after_body, 1, "comes after the body", "", "comes after the body"},
        {"empty", [] { return Bytes{}; }, 1, "the file is empty", "", "is empty"},
    };
    for (const ThreeViews& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const Bytes file = c.bytes();
        place_bytes(folder.path(), "kelu.dat", file);
        place_good(folder.path(), "ra07.dat");

        InfoRun info = run_info(folder.path() / "kelu.dat");
        EXPECT_EQ(info.status, c.info_status) << info.out;
        EXPECT_NE(info.out.find(c.info_says), std::string::npos) << info.out;
        if (*c.info_not != '\0') {
            EXPECT_EQ(info.out.find(c.info_not), std::string::npos) << info.out;
        }

        PlayerRun r = play(folder.path());
        const bool player_complains = r.err.find("kelu.dat'") != std::string::npos;
        EXPECT_EQ(player_complains, c.info_status != 0) << r.err;
        // The status says what the message says: 3 when a picture did not show as it should.
        EXPECT_EQ(r.status, player_complains ? 3 : 0) << r.err;
        if (*c.player_says != '\0') {
            EXPECT_NE(r.err.find(c.player_says), std::string::npos) << r.err;
        }

        ShownState state;
        show_in_model(state, file);
        Folder reference;
        place_bytes(reference.path(), "kelu.dat", picture_of(state));
        place_good(reference.path(), "ra07.dat");
        PlayerRun expected = play(reference.path());
        EXPECT_TRUE(screens_of(r) == screens_of(expected))
            << "the screen is not what the reader makes of the file, from " << first_difference(r, expected);
        // A picture info passes shows as the intact one does.
        if (c.info_status == 0) {
            EXPECT_TRUE(screens_of(r) == screens_of(good_run())) << first_difference(r, good_run());
        }
    }
}
#endif

}  // namespace
