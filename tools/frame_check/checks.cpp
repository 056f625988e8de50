/*
 * Checks recordings and screenshots against a log that gives the screen hash of each machine
 * frame, and returns 0 for a match, 1 for a mismatch or a failed read and 2 when no comparison
 * could be made. Timestamps pass through place() to become machine frames, decode_all() turns a
 * file into a list of starts and hashes, and that list goes either to check_gif() or to
 * check_order() and check_lines(). A lossy file is compared pixel by pixel with a reference that
 * must first pass check_recording() itself. The recording checks collect their faults in one
 * vector, which verdict() prints. The log has to be in ascending frame order.
 */
#include "tools/frame_check/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/virtual_pc/frame_hash.h"
#include "system/ilbm/picture.h"
#include "tools/frame_check/png_reader.h"
#include "tools/frame_check/video_reader.h"

namespace frame_check {
namespace {

namespace fs = std::filesystem;

// One machine frame lasts about 16.683 ms, so the frame three periods in is due at 50.05 ms.
constexpr double frame_seconds = 1001.0 / 60000.0;
// Rounding to a whole millisecond moves a time by at most 0.5 ms; the extra microsecond keeps
// floating-point error from turning an exact half into a fault.
constexpr double container_rounding = 0.000501;  // milliseconds, rounded to nearest
constexpr int gif_shortest_delay = 2;            // centiseconds
// The tests against this limit put `told++ < faults_told` last in the condition, so that
// short-circuiting lets the counter grow only when a fault was really found.
constexpr size_t faults_told = 5;                // of each kind

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// Both ends are included, so callers that hold a half-open range pass its end minus one.
std::string frame_range(uint64_t first, uint64_t last) {
    if (first == last) return "frame " + std::to_string(first);
    return "frames " + std::to_string(first) + "-" + std::to_string(last) + " (" + std::to_string(last - first + 1) +
           " frames)";
}

// Machine time, in whole centiseconds rounded to nearest, of the frame `n` periods into the run:
// what a GIF's running total of delays reaches there.
int64_t centiseconds_at(int64_t n) { return (n * 1001 * 2 + 600) / 1200; }

// A time in the stream's time base as the nearest machine frame after the first, and how far
// from that frame's time it lies, in seconds.
struct Placed {
    int64_t offset = 0;  // machine frames after the log's first
    // Positive when the time lies after that frame's time, negative when before it.
    double error = 0;
};
// Rounds pts * num / den seconds to whole periods of 1001/60000 s in integers, so the choice of
// frame has no floating-point error. With a 1/1000 time base, pts 17 gives a = 1020000 and b =
// 1001000, hence k = 3041000 / 2002000 = 1, and an error of 0.017 - 0.016683 = 0.000317 s.
Placed place(int64_t pts, int num, int den) {
    // 128 bits are needed because a large 64-bit pts multiplied by the numerator and 60000 could
    // overflow 64 bits.
    __int128 a = static_cast<__int128>(pts) * num * 60000, b = static_cast<__int128>(den) * 1001;
    // Integer division truncates toward zero, so a negative time is negated, rounded and negated
    // back; halves then round away from zero on both sides.
    __int128 k = a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
    Placed p;
    p.offset = static_cast<int64_t>(k);
    p.error = static_cast<double>(pts) * num / den - static_cast<double>(k) * frame_seconds;
    return p;
}

// One decoded frame of a recording, as the check needs it.
struct Shown {
    size_t index = 0;  // in the file, from 0
    int64_t pts = 0;   // stream time base
    int64_t duration = 0;
    // Not below the log's first frame, since decode_all() moves earlier times up to it. The GIF
    // check relies on this when it subtracts the first frame from it without a sign.
    uint64_t start = 0;  // the machine frame it starts at
    uint64_t hash = 0;
    int width = 0, height = 0;
};

// Every frame of `file`, hashed. A frame equal to the one before is not hashed again.
bool decode_all(const fs::path& file, VideoReader& reader, std::vector<Shown>& shown, uint64_t first,
                std::vector<std::string>& faults, std::string& error) {
    if (!reader.open(file, error)) return false;
    DecodedFrame frame, before;
    // Empty until a first frame has been hashed, so that frame is never compared with the blank
    // `before`.
    std::optional<uint64_t> before_hash;
    size_t told = 0;
    while (reader.next(frame, error)) {
        Shown s;
        s.index = shown.size();
        s.pts = frame.pts;
        s.duration = frame.duration;
        s.width = frame.rgb.width;
        s.height = frame.rgb.height;
        Placed p = place(frame.pts, reader.time_base_num(), reader.time_base_den());
        // The fault is recorded before the offset is raised to 0; a negative offset cast to
        // unsigned would otherwise wrap around. These faults are not limited in number.
        if (p.offset < 0) {
            faults.push_back("frame #" + std::to_string(s.index) + " has a time before the start (" +
                             std::to_string(frame.pts) + ")");
            p.offset = 0;
        } else if (reader.format_name() != "gif" && std::fabs(p.error) > container_rounding && told++ < faults_told) {
            faults.push_back(
                "frame #" + std::to_string(s.index) + " at " +
                seconds_text(static_cast<double>(frame.pts) * reader.time_base_num() / reader.time_base_den()) +
                " is " + std::to_string(p.error * 1000) + " ms from machine frame " +
                std::to_string(first + static_cast<uint64_t>(p.offset)) + "'s time");
        }
        s.start = first + static_cast<uint64_t>(p.offset);
        // The dimensions are compared as well as the pixels, because a 2 x 3 and a 3 x 2 picture
        // can hold the same pixel sequence.
        if (before_hash && frame.rgb.width == before.rgb.width && frame.rgb.height == before.rgb.height &&
            frame.rgb.pixels == before.rgb.pixels) {
            s.hash = *before_hash;
        } else {
            s.hash = vpc::frame_hash(frame.rgb);
            before_hash = s.hash;
            // Swapping keeps the hashed picture for the next comparison without copying its
            // pixels. What `frame` holds afterwards is stale, but everything needed from it is
            // already in `s` and the next read replaces it.
            std::swap(before, frame);
        }
        shown.push_back(s);
    }
    // The read loop stops both at the end of the file and on a failure; only the error text tells
    // the two apart.
    if (!error.empty()) return false;
    if (shown.empty()) {
        error = "'" + file.string() + "' holds no frame";
        return false;
    }
    return true;
}

// Consecutive log lines of one screen: a picture of the machine, from `start` until the next
// run's start (or the end of the log).
struct Run {
    // Indices into the log, with end_line one past the run's last line.
    size_t first_line = 0, end_line = 0;
    // `end` is exclusive too, and equals the next run's start even where the log skips frame
    // numbers in between.
    uint64_t start = 0, end = 0;
    uint64_t screen = 0;
};

// Opens a run whenever the screen hash changes and closes the one before it at that point. Frames
// 10, 11, 12 with screens A, A, B give the runs 10 to 12 and 12 to 13. The log must not be empty,
// because the last run is closed after the loop without a test.
std::vector<Run> runs_of(const std::vector<LogLine>& log) {
    std::vector<Run> runs;
    for (size_t i = 0; i < log.size(); ++i) {
        if (runs.empty() || runs.back().screen != log[i].screen) {
            if (!runs.empty()) runs.back().end = log[i].frame, runs.back().end_line = i;
            runs.push_back(Run{i, i, log[i].frame, 0, log[i].screen});
        }
    }
    runs.back().end = log.back().frame + 1;
    runs.back().end_line = log.size();
    return runs;
}

// Appended to a hash mismatch, and empty when the size is the machine's, so the reader sees at
// once if the recording was scaled or cropped.
std::string size_note(const Shown& s) {
    if (s.width == intro::picture_width && s.height == intro::picture_height) return "";
    return " (the recording's frames are " + std::to_string(s.width) + " x " + std::to_string(s.height) +
           ", the machine's " + std::to_string(intro::picture_width) + " x " + std::to_string(intro::picture_height) +
           ")";
}

// The decoded frames in time order, starting at the log's first frame, the file ending where the
// log does.
void check_order(const std::vector<LogLine>& log, const std::vector<Shown>& shown, uint64_t end_start,
                 std::vector<std::string>& faults) {
    const uint64_t first = log.front().frame;
    if (shown.front().start != first)
        faults.push_back("the first frame is at machine frame " + std::to_string(shown.front().start) +
                         ", not at the log's first, " + std::to_string(first));
    size_t told = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        // Starts have to rise strictly; check_lines() only walks forward through them and depends
        // on that order.
        if (shown[i].start <= shown[i - 1].start && told++ < faults_told)
            faults.push_back("frames #" + std::to_string(i - 1) + " and #" + std::to_string(i) +
                             " both stand for machine frame " + std::to_string(shown[i].start));
    }
    // Ends are exclusive: a log whose last frame is 99 needs a recording that ends at 100.
    const uint64_t end = log.back().frame + 1;
    if (end_start != end)
        faults.push_back("the recording ends at machine frame " + std::to_string(end_start) + ", the log at " +
                         std::to_string(end) + " (after its last frame, " + std::to_string(log.back().frame) + ")");
}

// Each log line in the decoded frame on show at its time, hashing as its screen; the lines that
// differ told in runs.
void check_lines(const std::vector<LogLine>& log, const std::vector<Shown>& shown, std::vector<std::string>& faults) {
    size_t told = 0;
    // Index of the decoded frame on show. It only moves forward, so the whole comparison is a
    // single pass over the log and the recording. Neither list may be empty.
    size_t at = 0;
    std::optional<size_t> run_first;
    // Closes the pending run of differing lines, if there is one, and reports it by its first line
    // only. The counter goes up for each run closed, told or not, which is what the closing "more
    // runs" line is computed from: 7 runs give 5 messages and "2 more".
    auto tell = [&](size_t last_line) {
        if (run_first && told++ < faults_told) {
            const LogLine& l = log[*run_first];
            // The decoded frame is looked up again from the start because `at` may have moved past
            // the one that was on show at the run's first line.
            size_t k = 0;
            while (k + 1 < shown.size() && shown[k + 1].start <= l.frame) ++k;
            const Shown& s = shown[k];
            faults.push_back(frame_range(l.frame, log[last_line].frame) + " differ: frame " + std::to_string(l.frame) +
                             " is " + vpc::hash_hex(l.screen) + " in the log, the recording's frame #" +
                             std::to_string(s.index) + " (from machine frame " + std::to_string(s.start) + ") is " +
                             vpc::hash_hex(s.hash) + size_note(s));
        }
        run_first.reset();
    };
    for (size_t i = 0; i < log.size(); ++i) {
        while (at + 1 < shown.size() && shown[at + 1].start <= log[i].frame) ++at;
        // False only for log lines that come before the first decoded frame, which count as
        // differing.
        bool covered = shown[at].start <= log[i].frame;
        if (covered && shown[at].hash == log[i].screen) {
            // A matching line ends any pending run at the line before it. At i = 0 nothing can be
            // pending, and i - 1 would wrap.
            if (i > 0) tell(i - 1);
            continue;
        }
        if (!run_first) run_first = i;
    }
    // A run that reaches the end of the log has no matching line after it to close it.
    tell(log.size() - 1);
    if (told > faults_told)
        faults.push_back("... and " + std::to_string(told - faults_told) + " more runs of differing frames");
}

// `what` is printed only on success, so whatever a failing file should still report has to be
// among the faults.
int verdict(const fs::path& file, const std::string& what, const std::vector<std::string>& faults, std::ostream& out) {
    if (faults.empty()) {
        out << file.string() << ": " << what << "\n";
        return 0;
    }
    out << file.string() << ": does not match the frame log:\n";
    for (const std::string& f : faults) out << "  " << f << "\n";
    return 1;
}

// A GIF's delays are whole centiseconds that follow the running total of machine time, each at
// least 2 cs, and a machine picture that would be shown for less than 2 cs is merged into the
// next one, which takes over its start (at the end, a last picture that short takes over the frame
// before). So: each GIF picture starts where a machine picture starts, at that frame's time
// rounded to the centisecond, and shows the last machine picture that began before the next GIF
// picture; the machine pictures it passes over are exactly the merged ones, each shown by the
// machine for less than 2 cs on the GIF's clock (or, in the last GIF picture, followed by a last
// machine picture that short).
int check_gif(const std::vector<LogLine>& log, const fs::path& file, VideoReader& reader,
              const std::vector<Shown>& shown, std::ostream& out) {
    std::vector<std::string> faults;
    const uint64_t first = log.front().frame;
    const int num = reader.time_base_num(), den = reader.time_base_den();
    // The comparisons below use pts and duration directly as centiseconds, so with another time
    // base they would mean nothing and the check stops here.
    if (num != 1 || den != 100) {
        faults.push_back("the GIF reader's time base is " + std::to_string(num) + "/" + std::to_string(den) +
                         ", not centiseconds");
        return verdict(file, "", faults, out);
    }
    std::vector<Run> runs = runs_of(log);
    // Takes a frame number not below `first`. Frames 0 to 4 of the run map to 0, 2, 3, 5 and 7 cs,
    // so a single frame lasts either 1 or 2 cs depending on where it falls.
    auto cs = [&](uint64_t frame) { return centiseconds_at(static_cast<int64_t>(frame - first)); };

    size_t told_delay = 0, told_time = 0;
    int64_t total = 0;
    for (const Shown& s : shown) {
        if (s.duration < gif_shortest_delay && told_delay++ < faults_told)
            faults.push_back("picture #" + std::to_string(s.index) + " has a delay of " + std::to_string(s.duration) +
                             " cs (browsers show under 2 cs as 10 cs)");
        if (s.pts != total && told_time++ < faults_told)
            faults.push_back("picture #" + std::to_string(s.index) + " starts at " + std::to_string(s.pts) +
                             " cs, after delays adding up to " + std::to_string(total) + " cs");
        if (s.pts != cs(s.start) && told_time++ < faults_told)
            faults.push_back("picture #" + std::to_string(s.index) + " starts at " + std::to_string(s.pts) +
                             " cs; machine frame " + std::to_string(s.start) + " is at " + std::to_string(cs(s.start)) +
                             " cs");
        // Continues from the picture's actual time rather than from the expected total, so one gap
        // is reported once and not again for every later picture.
        total = s.pts + s.duration;
    }
    const uint64_t end = log.back().frame + 1;
    if (total != cs(end))
        faults.push_back("the delays add up to " + std::to_string(total) +
                         " cs, the machine's time to the end of the log is " + std::to_string(cs(end)) + " cs");

    // The machine pictures each GIF picture passes over.
    std::vector<bool> excused(runs.size(), false);
    size_t merged_runs = 0, merged_frames = 0, told_start = 0, told_drop = 0;
    // Index of the machine run being matched; it moves forward with the GIF pictures, each of
    // which covers the runs that start in [from, to).
    size_t r = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const uint64_t from = shown[i].start, to = i + 1 < shown.size() ? shown[i + 1].start : end;
        while (r < runs.size() && runs[r].start < from) ++r;
        if ((r >= runs.size() || runs[r].start != from) && told_start++ < faults_told)
            faults.push_back("picture #" + std::to_string(i) + " starts at machine frame " + std::to_string(from) +
                             ", where the machine's picture did not change");
        // The last run that starts before the next GIF picture is the one this picture has to
        // show; those from r up to it were passed over.
        size_t last = r;
        while (last + 1 < runs.size() && runs[last + 1].start < to) ++last;
        // No machine picture starts within this GIF picture, so there is nothing to excuse and
        // runs[last] may not exist. The wrong start has already been counted above.
        if (r >= runs.size() || runs[r].start >= to) continue;
        const bool final_picture = i + 1 == shown.size();
        const bool short_last = cs(runs[last].end) - cs(runs[last].start) < gif_shortest_delay;
        for (size_t k = r; k < last; ++k) {
            // Length is taken as a difference of rounded times, not from the frame count. A run of
            // only the second frame spans 2 to 3 cs and may be merged; one of only the third spans
            // 3 to 5 cs and may not.
            bool short_run = cs(runs[k].end) - cs(runs[k].start) < gif_shortest_delay;
            if (short_run || (final_picture && short_last)) {
                excused[k] = true;
                ++merged_runs;
                merged_frames += runs[k].end_line - runs[k].first_line;
            } else if (told_drop++ < faults_told) {
                faults.push_back("the machine's picture of " + frame_range(runs[k].start, runs[k].end - 1) + ", " +
                                 std::to_string(cs(runs[k].end) - cs(runs[k].start)) +
                                 " cs long, is missing: picture #" + std::to_string(i) +
                                 " passes over it, which only a picture under 2 cs may be");
            }
        }
        r = last;
    }

    // Every log line not merged away in the GIF picture on show at its time.
    // (The start and the end are held above, in centiseconds.)
    std::vector<LogLine> kept;
    // Excused runs are left out because the GIF shows another machine picture at their time, and
    // their hashes would be reported as differing.
    for (size_t k = 0; k < runs.size(); ++k)
        if (!excused[k])
            for (size_t l = runs[k].first_line; l < runs[k].end_line; ++l) kept.push_back(log[l]);
    if (!kept.empty()) check_lines(kept, shown, faults);
    std::string what = "GIF, " + std::to_string(shown.size()) + " pictures over the " + std::to_string(log.size()) +
                       " logged frames " + std::to_string(first) + "-" + std::to_string(log.back().frame) + ", " +
                       std::to_string(total) + " cs: every picture the machine's at its time; " +
                       std::to_string(merged_runs) + " machine pictures (" + std::to_string(merged_frames) +
                       " frames) under 2 cs merged into the next, as documented";
    return verdict(file, what, faults, out);
}

}  // namespace

// Decodes the whole file first, then picks the check by pixel format and container. An empty log
// is turned away at the start, since the checks behind it read its first and last lines without
// testing.
int check_recording(const std::vector<LogLine>& log, const fs::path& file, std::ostream& out) {
    if (log.empty()) {
        out << file.string() << ": not checked: no frame to hold it against\n";
        return 2;
    }
    VideoReader reader;
    std::vector<Shown> shown;
    std::vector<std::string> faults;
    std::string error;
    if (!decode_all(file, reader, shown, log.front().frame, faults, error)) {
        out << file.string() << ": " << error << "\n";
        return 1;
    }
    // Exact hashes can't be expected to survive a conversion to YUV and back, so this returns 2,
    // not checked, rather than a mismatch.
    if (reader.yuv()) {
        out << file.string() << ": " << reader.codec_name() << " in " << reader.pixel_format_name()
            << " is not exact RGB: check it with --against REF --psnr-floor DB\n";
        return 2;
    }
    if (reader.format_name() == "gif") return check_gif(log, file, reader, shown, out);
    Placed end = place(reader.end_pts(), reader.time_base_num(), reader.time_base_den());
    uint64_t end_frame = log.front().frame + static_cast<uint64_t>(std::max<int64_t>(end.offset, 0));
    // FFmpeg writes an APNG of one frame as a plain PNG: a still picture, with no time to end at.
    if (shown.size() == 1 && (reader.format_name() == "apng" || reader.format_name() == "png_pipe"))
        end_frame = log.back().frame + 1;
    // Both checks add to the faults decode_all() has already gathered, so one run reports timing,
    // order and content together.
    check_order(log, shown, end_frame, faults);
    check_lines(log, shown, faults);
    return verdict(file,
                   reader.codec_name() + " (" + reader.pixel_format_name() + "), " + std::to_string(shown.size()) +
                       " frames cover the " + std::to_string(log.size()) + " logged frames " +
                       std::to_string(log.front().frame) + "-" + std::to_string(log.back().frame) +
                       ": every one hashes as the log's screen",
                   faults, out);
}

// Proves the reference against the log first, which lets its pixels stand in for the machine's,
// then measures the PSNR of each lossy frame against the reference frame on show at the same time.
// A non-zero status from the reference check is passed on unchanged.
int check_lossy(const std::vector<LogLine>& log, const fs::path& file, const fs::path& reference, double psnr_floor,
                std::ostream& out) {
    int status = check_recording(log, reference, out);
    if (status == 0 && log.empty()) status = 2;
    if (status != 0) {
        out << file.string() << ": not compared: its reference does not match the frame log\n";
        return status;
    }
    VideoReader lossy, ref;
    std::string error;
    if (!lossy.open(file, error) || !ref.open(reference, error)) {
        out << error << "\n";
        return 1;
    }
    const uint64_t first = log.front().frame;
    std::vector<std::string> faults;
    // `ref_next` is read one frame ahead, because only the next frame's start tells how long
    // `ref_frame` stays on show.
    DecodedFrame frame, ref_frame, ref_next;
    bool have_next = ref.next(ref_next, error);
    bool have_ref = false;
    uint64_t ref_next_start =
        have_next ? first + static_cast<uint64_t>(std::max<int64_t>(
                                place(ref_next.pts, ref.time_base_num(), ref.time_base_den()).offset, 0))
                  : 0;
    double lowest = INFINITY, sum = 0;
    uint64_t lowest_frame = 0;
    size_t frames = 0, identical = 0, told = 0;
    std::optional<uint64_t> last_start;
    while (lossy.next(frame, error)) {
        Placed p = place(frame.pts, lossy.time_base_num(), lossy.time_base_den());
        uint64_t start = first + static_cast<uint64_t>(std::max<int64_t>(p.offset, 0));
        // This limit is shared with the repeated-frame and size faults below, so the three kinds
        // together give at most five messages.
        if ((p.offset < 0 || std::fabs(p.error) > container_rounding) && told++ < faults_told)
            faults.push_back("frame #" + std::to_string(frames) + " is not at a machine frame's time (" +
                             std::to_string(p.error * 1000) + " ms from frame " + std::to_string(start) + ")");
        if (last_start && start <= *last_start && told++ < faults_told)
            faults.push_back("frame #" + std::to_string(frames) + " stands for machine frame " + std::to_string(start) +
                             " as the frame before it does");
        if (!last_start && start != first)
            faults.push_back("the first frame is at machine frame " + std::to_string(start) + ", not " +
                             std::to_string(first));
        last_start = start;
        // Advances to the last reference frame that starts no later than this one, so a reference
        // with fewer, longer frames is held across several lossy ones.
        while (have_next && ref_next_start <= start) {
            std::swap(ref_frame, ref_next);
            have_ref = true;
            have_next = ref.next(ref_next, error);
            if (have_next)
                ref_next_start = first + static_cast<uint64_t>(std::max<int64_t>(
                                             place(ref_next.pts, ref.time_base_num(), ref.time_base_den()).offset, 0));
        }
        // A failed read of the reference also ends the inner loop; stopping here keeps this frame
        // from being measured against the wrong picture.
        if (!error.empty()) break;
        ++frames;
        if (!have_ref || ref_frame.rgb.width != frame.rgb.width || ref_frame.rgb.height != frame.rgb.height) {
            if (told++ < faults_told)
                faults.push_back("frame #" + std::to_string(frames - 1) + " (machine frame " + std::to_string(start) +
                                 ") has no frame of its size in the reference");
            continue;
        }
        uint64_t squares = 0;
        const size_t n = frame.rgb.pixels.size();
        for (size_t i = 0; i < n; ++i) {
            uint32_t a = frame.rgb.pixels[i], b = ref_frame.rgb.pixels[i];
            // Covers the three 8-bit channels in the low 24 bits; the top byte is ignored.
            for (int shift = 0; shift < 24; shift += 8) {
                int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
                squares += static_cast<uint64_t>(d * d);
            }
        }
        // Equal pictures have no finite PSNR, and the division below would be by zero, so they are
        // counted apart from the minimum and the sum.
        if (squares == 0) {
            ++identical;
            continue;
        }
        // The mean square error is squares / (3n), over three channels for each pixel. If every
        // channel is off by 1, squares is 3n and the result is 10 * log10(65025), about 48.13 dB.
        double psnr = 10 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(n) / static_cast<double>(squares));
        sum += psnr;
        if (psnr < lowest) lowest = psnr, lowest_frame = start;
    }
    if (!error.empty()) {
        out << error << "\n";
        return 1;
    }
    if (frames == 0) faults.push_back("it holds no frame");
    Placed end = place(lossy.end_pts(), lossy.time_base_num(), lossy.time_base_den());
    if (first + static_cast<uint64_t>(std::max<int64_t>(end.offset, 0)) != log.back().frame + 1)
        faults.push_back("it ends at machine frame " +
                         std::to_string(first + static_cast<uint64_t>(std::max<int64_t>(end.offset, 0))) +
                         ", the log at " + std::to_string(log.back().frame + 1));
    char summary[256];
    if (frames > identical)
        std::snprintf(summary, sizeof summary,
                      "PSNR against %s: minimum %.2f dB (machine frame %llu), mean %.2f dB over %zu frames",
                      reference.string().c_str(), lowest, static_cast<unsigned long long>(lowest_frame),
                      sum / static_cast<double>(frames - identical), frames - identical);
    else
        std::snprintf(summary, sizeof summary, "PSNR against %s: every frame identical", reference.string().c_str());
    std::string what = lossy.codec_name() + " (" + lossy.pixel_format_name() + "), " + std::to_string(frames) +
                       " frames; " + summary +
                       (identical > 0 && frames > identical ? ", " + std::to_string(identical) + " identical" : "");
    // The floor applies to the worst frame, not to the mean, and a value equal to the floor
    // passes. When every frame is identical there is no minimum to test.
    if (frames > identical && lowest < psnr_floor) {
        char text[160];
        std::snprintf(text, sizeof text, "PSNR %.2f dB at machine frame %llu is under the floor of %.2f dB", lowest,
                      static_cast<unsigned long long>(lowest_frame), psnr_floor);
        faults.push_back(text);
        // Added as a fault because verdict() leaves out `what`, and the summary in it, on a
        // mismatch.
        faults.push_back(summary);
    }
    return verdict(file, what, faults, out);
}

// Holds one PNG against one log line by hash, finding the line by binary search.
int check_screenshot(const std::vector<LogLine>& log, uint64_t frame, const fs::path& file, std::ostream& out) {
    vpc::Frame picture;
    std::string error;
    if (!read_png(file, picture, error)) {
        out << error << "\n";
        return 1;
    }
    auto line =
        std::lower_bound(log.begin(), log.end(), frame, [](const LogLine& l, uint64_t f) { return l.frame < f; });
    // The search gives the first line not below the frame, which may be a later one: asking for 11
    // in a log of 10 and 12 lands on 12. An empty log also ends here.
    if (line == log.end() || line->frame != frame) {
        out << file.string() << ": the frame log has no frame " << frame << "\n";
        return 1;
    }
    uint64_t hash = vpc::frame_hash(picture);
    if (hash != line->screen) {
        out << file.string() << ": does not match the frame log: frame " << frame << " is "
            << vpc::hash_hex(line->screen) << " in the log, the screenshot (" << picture.width << " x "
            << picture.height << ") is " << vpc::hash_hex(hash) << "\n";
        return 1;
    }
    out << file.string() << ": frame " << frame << ", " << vpc::hash_hex(hash) << " as in the log\n";
    return 0;
}

}  // namespace frame_check
