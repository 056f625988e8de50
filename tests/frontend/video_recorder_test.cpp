// The video recordings as a user makes them (the player, headless, on the sample pictures), read
// back by FFmpeg's own ffprobe and ffmpeg: every displayed frame of the frame log at its own
// timestamp, lossless formats equal to the screenshots pixel for pixel, lossy ones within a
// stated PSNR; and the failures that must leave nothing behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "frontend/recording/formats.h"
#include "frontend/recording/video/segment_encoder.h"
#include "frontend/recording/video/video_recorder.h"
#include "frontend/recording/video/video_row.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

namespace {

namespace fs = std::filesystem;

const std::string player_program = INTRO_PLAYER;
const fs::path samples = INTRO_SAMPLES;
constexpr double frame_seconds = 1001.0 / 60000.0;

struct LogLine {
    uint64_t frame = 0;
    std::string screen;
};

std::vector<LogLine> read_log(const fs::path& file) {
    static const std::regex pattern(R"re(\{"frame":(\d+),"time_ns":\d+,"screen":"([0-9a-f]{16})".*)re");
    std::vector<LogLine> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, pattern)) lines.push_back({std::stoull(m[1]), m[2]});
    }
    return lines;
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Frame timestamps as ffprobe reads them.
std::vector<double> frame_times(const fs::path& file) {
    std::istringstream in(
        output_of("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + quoted(file)));
    std::vector<double> times;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) != 0)) times.push_back(std::stod(line));
    }
    return times;
}

// The stream's r_frame_rate and avg_frame_rate as ffprobe reports them, each "num/den".
std::vector<std::string> stream_rates(const fs::path& file) {
    std::istringstream in(
        output_of("ffprobe -v error -select_streams v:0 -show_entries "
                  "stream=r_frame_rate,avg_frame_rate -of default=nw=1:nk=1 " +
                  quoted(file)));
    std::vector<std::string> rates;
    for (std::string line; std::getline(in, line);) rates.push_back(line);
    return rates;
}

double fraction(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return 0;
    double den = std::stod(text.substr(slash + 1));
    return den == 0 ? 0 : std::stod(text.substr(0, slash)) / den;
}

// A Matroska track's DefaultDuration in nanoseconds (element 23E383), or -1 without one.
int64_t default_duration(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(64 * 1024, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    size_t at = bytes.find("\x23\xE3\x83");
    if (at == std::string::npos || at + 4 > bytes.size()) return -1;
    auto size_byte = static_cast<unsigned char>(bytes[at + 3]);
    if ((size_byte & 0xF8) != 0x80 || at + 4 + (size_byte & 0x07) > bytes.size()) return -1;
    int64_t value = 0;
    for (int i = 0; i < (size_byte & 0x07); ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
    return value;
}

// The frames at the given indices of the machine's 60000/1001 grid, as RGB.
std::vector<std::string> decode_frames(const fs::path& file, const std::vector<int>& indices, int width, int height) {
    std::string select;
    for (int i : indices) select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(i) + ")";
    std::string raw = output_of("ffmpeg -v error -i " + quoted(file) + " -vf \"fps=60000/1001,select='" + select +
                                "'\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 pipe: 2>/dev/null");
    std::vector<std::string> frames;
    size_t size = static_cast<size_t>(width) * height * 3;
    for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
    return frames;
}

std::string png_rgb(const fs::path& png) {
    return output_of("ffmpeg -v error -i " + quoted(png) + " -f rawvideo -pix_fmt rgb24 pipe: 2>/dev/null");
}

// PSNR over the three components; `shot` is the machine's 640 x 480 frame, `video` that frame
// recorded at `scale`.
double psnr(const std::string& shot, const std::string& video, int scale) {
    const int w = 640 * scale, h = 480 * scale;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double d = static_cast<unsigned char>(video[(static_cast<size_t>(y) * w + x) * 3 + c]) -
                           static_cast<double>(static_cast<unsigned char>(
                               shot[(static_cast<size_t>(y / scale) * 640 + x / scale) * 3 + c]));
                sum += d * d;
            }
    double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class VideoTest : public ::testing::Test {
protected:
    test_support::ScratchFolder scratch;
    fs::path dir = scratch.path();
};

struct Format {
    std::string name;
    std::string extension;
    std::vector<std::string> options;
    int scale = 1;
    double min_psnr = 0;            // 0: lossless, equal to the pixel
    bool held_by_duration = false;  // a held picture is one longer frame (every format now)
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class EveryFormat : public VideoTest, public ::testing::WithParamInterface<Format> {};

// Frames chosen across the run: a fade-in step, the first hold, a fade-out step, the second
// picture's hold, and the black after it.
const std::vector<uint64_t> checked_frames = {41, 201, 290, 400, 606};

TEST_P(EveryFormat, FramesAndTimesAreTheFrameLogsAndPixelsTheScreenshots) {
    const Format& f = GetParam();
    fs::path video = dir / ("run" + f.extension), log = dir / "frames.jsonl";
    std::vector<std::string> args = {"--headless",   "-C",          samples.string(), "--record",
                                     video.string(), "--frame-log", log.string()};
    for (uint64_t n : checked_frames)
        args.push_back("--screenshot=" + std::to_string(n) + ":" + (dir / (std::to_string(n) + ".png")).string());
    args.insert(args.end(), f.options.begin(), f.options.end());
    test_process::Result r = test_process::run(player_program, args);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(video.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the mode of the other outputs (the test runs under umask 022)

    std::vector<LogLine> lines = read_log(log);
    ASSERT_GT(lines.size(), 600u);
    const uint64_t first = lines.front().frame;
    // What the file must hold: every displayed frame, or, where a hold is one long frame, the
    // frames at which the picture changed.
    std::vector<double> expected;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (f.held_by_duration && i > 0 && lines[i].screen == lines[i - 1].screen) continue;
        expected.push_back(static_cast<double>(lines[i].frame - first) * frame_seconds);
    }
    std::vector<double> times = frame_times(video);
    ASSERT_EQ(times.size(), expected.size());
    // WebM, Matroska and APNG keep milliseconds, MP4 the machine's own time base.
    for (size_t i = 0; i < times.size(); ++i) ASSERT_NEAR(times[i], expected[i], 0.0006) << "frame " << i;
    if (f.extension != ".apng") {
        double duration =
            std::stod(output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(video)));
        EXPECT_NEAR(duration, static_cast<double>(lines.back().frame + 1 - first) * frame_seconds, 0.002);
    }

    // The stream carries the machine's rate. Matroska and WebM can only say it as a default
    // duration in whole nanoseconds, which FFmpeg's reader (5.1) turns into a fraction of terms
    // under 30000: 16,683,333 ns reads back as 19001/317, 5e-8 from 60000/1001.
    const std::vector<std::string> rates = stream_rates(video);
    ASSERT_EQ(rates.size(), 2u);
    bool matroska = f.extension == ".webm" || f.extension == ".mkv";
    if (matroska) {
        EXPECT_EQ(default_duration(video), 16683333);
    }
    // MP4 says it in its time base (r_frame_rate, the first); its average rate is the frames over
    // the time, fewer where pictures are held. An APNG has delays only (tested below).
    for (size_t i = 0; i < rates.size(); ++i) {
        if (matroska) {
            EXPECT_NEAR(fraction(rates[i]) * 1001.0 / 60000.0, 1.0, 1e-7) << rates[i];
        } else if (f.extension == ".mp4" && i == 0) {
            EXPECT_EQ(rates[i], "60000/1001");
        }
    }

    std::vector<int> indices;
    for (uint64_t n : checked_frames) indices.push_back(static_cast<int>(n - first));
    std::vector<std::string> decoded = decode_frames(video, indices, 640 * f.scale, 480 * f.scale);
    ASSERT_EQ(decoded.size(), checked_frames.size());
    for (size_t k = 0; k < checked_frames.size(); ++k) {
        std::string shot = png_rgb(dir / (std::to_string(checked_frames[k]) + ".png"));
        ASSERT_EQ(shot.size(), 640u * 480u * 3u);
        double quality = psnr(shot, decoded[k], f.scale);
        if (f.min_psnr == 0)
            EXPECT_EQ(quality, 99.0) << "frame " << checked_frames[k] << " is not exact";
        else
            EXPECT_GE(quality, f.min_psnr) << "frame " << checked_frames[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, EveryFormat,
                         ::testing::Values(Format{"apng", ".apng", {}, 1, 0, true},
                                           Format{"webm", ".webm", {}, 1, 26, true},
                                           Format{"webm_lossless", ".webm", {"--lossless"}, 1, 0, true},
                                           Format{"mp4", ".mp4", {}, 1, 27, true},
                                           Format{"mp4_scaled", ".mp4", {"--record-scale", "2"}, 2, 38, true},
                                           Format{"mp4_lossless", ".mp4", {"--lossless"}, 1, 0, true},
                                           Format{"mkv", ".mkv", {}, 1, 0, true},
                                           Format{"mkv_scaled", ".mkv", {"--record-scale=3"}, 3, 0, true}),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

// A SIGINT ends the run at its next frame; the recording ends at the frames being coded, is
// finished, and plays to the frame it says it ends at.
TEST_F(VideoTest, ASignalLeavesAVideoThatPlaysToWhereTheRunStopped) {
    fs::path video = dir / "run.mp4";
    test_process::Child child = test_process::start(
        player_program, {"--headless", "-C", samples.string(), "--record", video.string(), "--frame-log", "-"});
    // A held picture is one longer frame: the video holds the frames at which the picture changed
    // up to the frame it ends at.
    std::string seen = test_process::read_until(
        child.out, [](const std::string& line) { return line.rfind("{\"frame\":150,", 0) == 0; });
    kill(child.pid, SIGINT);
    test_process::Result r = test_process::finish(child, seen);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    size_t logged = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    ASSERT_GE(logged, 150u);
    ASSERT_LT(logged, 600u);
    { std::ofstream(dir / "log.jsonl") << r.out; }
    std::vector<LogLine> lines = read_log(dir / "log.jsonl");
    std::smatch said;
    ASSERT_TRUE(
        std::regex_search(r.err, said,
                          std::regex("interrupted: .* (ends at frame ([0-9]+)|holds no frame \\(its encoders had "
                                     "finished none\\));")))
        << r.err;
    if (!said[2].matched) {
        // A busy machine: the run had outpaced its encoders so far that none had a frame done.
        // The file is still finished under its name, and holds no frame, as said.
        EXPECT_TRUE(fs::is_regular_file(video));
        EXPECT_EQ(std::system(("ffprobe -v error " + quoted(video)).c_str()), 0);
        EXPECT_TRUE(frame_times(video).empty());
        return;
    }
    uint64_t last = std::stoull(said[2]);
    ASSERT_LE(last, lines.back().frame);
    size_t changes = 0;
    for (size_t i = 0; i < lines.size() && lines[i].frame <= last; ++i)
        changes += i == 0 || lines[i].screen != lines[i - 1].screen;
    EXPECT_EQ(frame_times(video).size(), changes);
}

TEST_F(VideoTest, AnEncoderMissingFromTheLibrariesIsAClearErrorAndLeavesNoFile) {
    frontend::RecordSettings settings;
    settings.file = dir / "run.mp4";
    ASSERT_TRUE(frontend::format_from_extension(settings.file, settings.format));
    frontend::VideoCoding coding = settings.format->video->coding_for(false);
    coding.encoders[0] = "no-such-encoder";
    frontend::VideoRecorder recorder;
    std::string error;
    EXPECT_FALSE(recorder.open(settings, coding, frontend::known_extensions(), error));
    EXPECT_NE(error.find("'no-such-encoder' encoder"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(dir));
}

// Frames made for the segment tests: two pictures of stripes, each faded in over `steps` frames;
// each picture's first frame is black.
struct Fades {
    std::vector<vpc::IndexedFrame> frames;
    std::vector<bool> same_indices;
    std::vector<uint64_t> numbers;  // the retrace each is shown at
};

Fades two_fades(int steps) {
    Fades f;
    for (int picture = 0; picture < 2; ++picture) {
        vpc::IndexedFrame frame;
        frame.width = 640;
        frame.height = 480;
        frame.indices.resize(640u * 480u);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                frame.indices[static_cast<size_t>(y) * 640 + x] =
                    static_cast<uint8_t>(((x + picture * 37) / 40 + y / 30) % 16);
        for (int step = 0; step <= steps; ++step) {
            auto level = static_cast<uint32_t>(255 * step / steps);
            for (uint32_t i = 0; i < 16; ++i)
                frame.colours[i] = ((level * (i & 1)) << 16) | ((level * i / 15) << 8) | (level * (15 - i) / 15);
            f.same_indices.push_back(step > 0);
            f.numbers.push_back(f.frames.size() + 1);
            f.frames.push_back(frame);
        }
    }
    return f;
}

// Records `fades` through the video recorder with `coding`; true when the file was finished.
bool record_fades(const fs::path& file, const frontend::VideoCoding& coding, const Fades& fades, std::string& error) {
    frontend::RecordSettings settings;
    settings.file = file;
    if (!frontend::format_from_extension(file, settings.format)) return false;
    frontend::VideoRecorder recorder;
    if (!recorder.open(settings, coding, frontend::known_extensions(), error)) return false;
    for (size_t i = 0; i < fades.frames.size(); ++i) {
        frontend::DisplayedFrame frame;
        frame.number = fades.numbers[i];
        frame.picture = &fades.frames[i];
        frame.same_indices = fades.same_indices[i];
        frame.hash = i + 1;  // every frame another picture
        if (!recorder.add(frame, error)) return false;
    }
    return recorder.finish(fades.numbers.back() + 1, error);
}

struct Packet {
    double pts = 0;  // seconds
    double dts = 0;
    bool key = false;
};

std::vector<Packet> packets_of(const fs::path& file) {
    std::istringstream in(
        output_of("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,flags "
                  "-of csv=p=0 " +
                  quoted(file)));
    std::vector<Packet> packets;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string pts, dts, flags;
        if (std::getline(fields, pts, ',') && std::getline(fields, dts, ',') && std::getline(fields, flags))
            packets.push_back({std::stod(pts), std::stod(dts), flags.find('K') != std::string::npos});
    }
    return packets;
}

// Every packet's timestamps, size and MD5, as FFmpeg's framemd5 lists them (a Matroska file's
// own identifiers are random, so the files themselves differ).
std::string packet_digests(const fs::path& file) {
    return output_of("ffmpeg -v error -i " + quoted(file) + " -map 0:v -c copy -f framemd5 - 2>/dev/null");
}

// FFV1 codes every frame alone: frames coded by sixteen encoders at once make the very stream one
// encoder makes, packet for packet (frames in their order, every encoder under the one header).
TEST_F(VideoTest, FramesCodedBySeveralEncodersAtOnceMakeTheStreamOneEncoderMakes) {
    Fades fades = two_fades(24);
    const frontend::RecordFormat* mkv = nullptr;
    ASSERT_TRUE(frontend::format_from_extension("a.mkv", mkv));
    frontend::VideoCoding alone = mkv->video->coding, together = mkv->video->coding;
    alone.encoders_at_once = 1;
    together.encoders_at_once = 16;
    std::string error;
    ASSERT_TRUE(record_fades(dir / "alone.mkv", alone, fades, error)) << error;
    ASSERT_TRUE(record_fades(dir / "together.mkv", together, fades, error)) << error;
    std::string a = packet_digests(dir / "alone.mkv"), b = packet_digests(dir / "together.mkv");
    std::istringstream lines(a);
    size_t packets = 0;
    for (std::string line; std::getline(lines, line);) packets += !line.empty() && line[0] != '#';
    EXPECT_EQ(packets, fades.frames.size());
    EXPECT_EQ(a, b);
}

// H.264 in segments coded side by side: each segment starts with a key frame (at each new
// picture, and after at most segment_frames frames), and the decoding times rise across the
// segments' seams and never pass a frame's own time, although each segment's encoder starts its
// B-frame delay afresh (from the spacing of its first frames: here the second picture's first
// frames are held long, which puts its encoder's first decoding times far back). Every frame is
// there, in its place: its mean brightness is its own fade step's (neighbouring steps differ by
// 4.25).
TEST_F(VideoTest, SegmentsCodedSideBySideStartWithKeyFramesAndDecodeInOrder) {
    Fades fades = two_fades(30);  // new pictures at frames 0 and 31
    for (size_t i = 32; i < fades.numbers.size(); ++i) fades.numbers[i] += i == 32 ? 40 : 80;
    const frontend::RecordFormat* mp4 = nullptr;
    ASSERT_TRUE(frontend::format_from_extension("a.mp4", mp4));
    frontend::VideoCoding coding = mp4->video->coding;
    coding.encoders_at_once = 4;
    coding.threads = 1;
    coding.segment_frames = 12;
    std::string error;
    fs::path video = dir / "segments.mp4";
    ASSERT_TRUE(record_fades(video, coding, fades, error)) << error;
    std::vector<Packet> packets = packets_of(video);
    ASSERT_EQ(packets.size(), fades.frames.size());
    std::vector<int> keys;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
        }
        EXPECT_LE(packets[i].dts, packets[i].pts) << "packet " << i;
        if (packets[i].key) keys.push_back(static_cast<int>(std::lround(packets[i].pts / frame_seconds)));
    }
    std::sort(keys.begin(), keys.end());
    // Segments start at frames 0, 12 and 24, at the new picture (31), then at 43 and 55.
    std::vector<int> expected;
    for (size_t i : {0, 12, 24, 31, 43, 55}) expected.push_back(static_cast<int>(fades.numbers[i] - 1));
    EXPECT_EQ(keys, expected);

    std::vector<int> all;
    for (uint64_t n : fades.numbers) all.push_back(static_cast<int>(n - 1));
    std::vector<std::string> decoded = decode_frames(video, all, 640, 480);
    ASSERT_EQ(decoded.size(), fades.frames.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        double shown = 0, made = 0;
        for (unsigned char byte : decoded[i]) shown += byte;
        for (uint8_t index : fades.frames[i].indices) {
            uint32_t c = fades.frames[i].colours[index];
            made += static_cast<double>((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF));
        }
        EXPECT_NEAR(shown / static_cast<double>(decoded[i].size()), made / (640.0 * 480.0 * 3.0), 2.0) << "frame " << i;
    }
}

// Where segments start when they also end at dark pictures: each fade-in below is dark (no
// channel above 64) for its steps 0 to 7. A segment that has run `dark_cut_frames` frames ends
// at the next dark one; a bright picture never ends one, nor does a dark one sooner.
TEST_F(VideoTest, SegmentsAlsoEndAtDarkPicturesOnceLongEnough) {
    struct Case {
        int dark_cut_frames;
        int segment_frames;
        std::vector<size_t> starts;  // indices into the fades' frames
    };
    const Case cases[] = {
        {3, 0, {0, 3, 6, 31, 34, 37}},
        {5, 0, {0, 5, 31, 36}},
        {9, 0, {0, 31}},                  // no dark picture left once the segment is long enough
        {4, 20, {0, 4, 24, 31, 35, 55}},  // and after 20 frames whatever the picture
    };
    const frontend::RecordFormat* mp4 = nullptr;
    ASSERT_TRUE(frontend::format_from_extension("a.mp4", mp4));
    Fades fades = two_fades(30);  // new pictures at frames 0 and 31
    for (const Case& c : cases) {
        SCOPED_TRACE("dark_cut_frames " + std::to_string(c.dark_cut_frames));
        frontend::VideoCoding coding = mp4->video->coding;
        coding.encoders_at_once = 4;
        coding.threads = 1;
        coding.segment_frames = c.segment_frames;
        coding.dark_cut_frames = c.dark_cut_frames;
        std::string error;
        fs::path video = dir / "dark.mp4";
        ASSERT_TRUE(record_fades(video, coding, fades, error)) << error;
        std::vector<int> keys;
        for (const Packet& p : packets_of(video))
            if (p.key) keys.push_back(static_cast<int>(std::lround(p.pts / frame_seconds)));
        std::sort(keys.begin(), keys.end());
        std::vector<int> expected;
        for (size_t i : c.starts) expected.push_back(static_cast<int>(fades.numbers[i] - 1));
        EXPECT_EQ(keys, expected);
    }
}

// A cut ends the stream with what the encoder gives back of the frames it was sent: x264 holds
// its first frames back (its lookahead), so five frames and a cut come out only through the
// flush the cut makes, and those packets are the stream's end, not left out.
TEST(SegmentEncoderCut, ThePacketsTheFlushGivesEndTheStream) {
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    auto open = [x264](std::string& error) -> AVCodecContext* {
        AVCodecContext* c = avcodec_alloc_context3(x264);
        c->width = 640;
        c->height = 480;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1001, 60000};
        c->thread_count = 1;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "veryfast", 0);
        int code = avcodec_open2(c, x264, &options);
        av_dict_free(&options);
        if (code < 0) {
            error = "libx264 refused its settings";
            avcodec_free_context(&c);
        }
        return c;
    };
    auto image = std::make_shared<vpc::IndexedFrame>(two_fades(4).frames[0]);
    frontend::SegmentEncoder encoder;
    encoder.start(
        open, nullptr, [] { return std::make_unique<frontend::FrameConverter>(AV_PIX_FMT_YUV420P, 1); }, 1, false, 100,
        size_t{1} << 30);
    frontend::SegmentEncoder::Failure failure;
    for (int i = 0; i < 5; ++i) {
        frontend::QueuedPicture picture;
        picture.image = image;
        for (uint32_t k = 0; k < 16; ++k) picture.colours[k] = 0x111111u * k * static_cast<uint32_t>(i + 1) / 5;
        picture.pts = i;
        ASSERT_TRUE(encoder.send(std::move(picture), i == 0, failure)) << failure.message;
    }
    // The worker opens its encoder and hands it the five frames; they stay in it.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         encoder.frames_sent() < 5 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(encoder.frames_sent(), 5u);
    encoder.cut();
    std::deque<AVPacket*> packets;
    ASSERT_TRUE(encoder.finish(failure, [&] {
        encoder.take_ready(packets);
        return true;
    })) << failure.message;
    encoder.take_ready(packets);
    std::vector<int64_t> shown;
    for (AVPacket*& p : packets) {
        shown.push_back(p->pts);
        av_packet_free(&p);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

// Colours changed under the beam show band by band in every lossless recording: a frame whose
// index 1 is red above row 100, blue from pixel 320 of it, green from row 300; then a fade step
// of the same indices without bands, all white (the GIF numbers the banded frame's colours anew,
// and must not show the white step through those numbers).
TEST_F(VideoTest, ColoursChangedUnderTheBeamAreRecordedBandByBand) {
    vpc::IndexedFrame banded;
    banded.width = 640;
    banded.height = 480;
    banded.indices.assign(640u * 480u, 1);
    banded.indices[0] = 2;  // one pixel of another index, black throughout
    banded.colours[1] = 0xFF0000;
    vpc::ColourBand blue{100, 320, {}}, green{300, 0, {}};
    blue.colours[1] = 0x0000FF;
    green.colours[1] = 0x00FF00;
    banded.bands = {blue, green};
    vpc::IndexedFrame white = banded;
    white.bands.clear();
    white.colours[1] = 0xFFFFFF;

    for (const char* name : {"run.gif", "run.apng", "run.mkv", "run.webm"}) {
        SCOPED_TRACE(name);
        frontend::RecordSettings settings;
        settings.file = dir / name;
        settings.lossless = true;  // WebM: VP9 on planar G, B, R
        ASSERT_TRUE(frontend::format_from_extension(settings.file, settings.format));
        std::string error;
        std::unique_ptr<frontend::Recorder> recorder;
        if (settings.format->video != nullptr) {
            auto video = std::make_unique<frontend::VideoRecorder>();
            ASSERT_TRUE(
                video->open(settings, settings.format->video->coding_for(true), frontend::known_extensions(), error))
                << error;
            recorder = std::move(video);
        } else {
            recorder = settings.format->open(settings, error);
            ASSERT_NE(recorder, nullptr) << error;
        }
        frontend::DisplayedFrame first{1, 0, &banded, false, 1}, second{20, 0, &white, true, 2};
        ASSERT_TRUE(recorder->add(first, error)) << error;
        ASSERT_TRUE(recorder->add(second, error)) << error;
        ASSERT_TRUE(recorder->finish(40, error)) << error;

        std::vector<std::string> decoded = decode_frames(settings.file, {0, 19}, 640, 480);
        ASSERT_EQ(decoded.size(), 2u);
        auto at = [](const std::string& rgb, int x, int y) {
            size_t i = (static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) * 3;
            return static_cast<uint32_t>(static_cast<unsigned char>(rgb[i])) << 16 |
                   static_cast<uint32_t>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
                   static_cast<unsigned char>(rgb[i + 2]);
        };
        EXPECT_EQ(at(decoded[0], 1, 0), 0xFF0000u);
        EXPECT_EQ(at(decoded[0], 319, 100), 0xFF0000u);
        EXPECT_EQ(at(decoded[0], 320, 100), 0x0000FFu);
        EXPECT_EQ(at(decoded[0], 0, 101), 0x0000FFu);
        EXPECT_EQ(at(decoded[0], 639, 299), 0x0000FFu);
        EXPECT_EQ(at(decoded[0], 0, 300), 0x00FF00u);
        EXPECT_EQ(at(decoded[0], 639, 479), 0x00FF00u);
        EXPECT_EQ(at(decoded[1], 0, 0), 0x000000u);
        EXPECT_EQ(at(decoded[1], 1, 0), 0xFFFFFFu);
        EXPECT_EQ(at(decoded[1], 639, 479), 0xFFFFFFu);
    }
}

// A disk that fills (here: the largest file size the process may write) stops the run with a
// clear error; the half-written file is removed and a file of that name stays as it was.
TEST_F(VideoTest, ADiskThatFillsIsAClearErrorAndLosesNothing) {
    for (const char* name : {"run.mkv", "run.gif"}) {
        fs::path video = dir / name;
        { std::ofstream(video) << "keep"; }
        std::string command = "trap '' XFSZ; ulimit -f 300; exec '" + player_program + "' --headless -C '" +
                              samples.string() + "' --record '" + video.string() + "'";
        test_process::Result r = test_process::run("/bin/sh", {"-c", command});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("cannot write '" + video.string() + "'"), std::string::npos) << r.err;
        std::ifstream in(video);
        std::string kept((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(kept, "keep") << name;
        size_t files = static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
        EXPECT_EQ(files, 1u) << name;  // no temporary file left beside it
        fs::remove(video);
    }
}

TEST_F(VideoTest, AnUnknownExtensionIsRefusedBeforeAnythingPlays) {
    fs::path video = dir / "run.avi";
    test_process::Result r =
        test_process::run(player_program, {"--headless", "-C", samples.string(), "--record", video.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(".mp4"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir));
}

// A headless recording over a second tells its progress; its last line counts every displayed
// frame and the machine time they span (a large Matroska file takes seconds to record).
TEST_F(VideoTest, AHeadlessRecordingOverASecondShowsItsProgress) {
    fs::path video = dir / "run.mkv";
    test_process::Result r = test_process::run(
        player_program, {"--headless", "-C", samples.string(), "--record", video.string(), "--record-scale", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("intro: recording '" + video.string() + "': 607 frames, 10.13 s of machine time"),
              std::string::npos)
        << r.err;
}

// Browsers keep APNG delays in whole milliseconds: each changed picture is one frame, starting at the machine's time of
// that change rounded to the millisecond, and held pictures lengthen its delay, so the delays add up to the machine's
// time.
TEST_F(VideoTest, AnAnimatedPngHasDelaysInWholeMillisecondsThatKeepTheMachinesTime) {
    fs::path video = dir / "run.png", log = dir / "frames.jsonl";
    test_process::Result r = test_process::run(player_program, {"--headless", "-C", samples.string(), "--record",
                                                                video.string(), "--frame-log", log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<LogLine> lines = read_log(log);
    ASSERT_EQ(lines.size(), 607u);
    std::vector<uint64_t> changes;  // machine frames since the first, at each change of picture
    for (size_t i = 0; i < lines.size(); ++i)
        if (i == 0 || lines[i].screen != lines[i - 1].screen) changes.push_back(lines[i].frame - lines.front().frame);
    changes.push_back(lines.back().frame + 1 - lines.front().frame);  // the end

    std::ifstream in(video, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 8u);
    auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])); };
    auto be32 = [&](size_t at) { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); };
    size_t controls = 0;
    uint64_t total_ms = 0;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t length = be32(at);
        if (bytes.compare(at + 4, 4, "fcTL") == 0 && at + 8 + 26 <= bytes.size()) {
            // sequence, width, height, x, y (4 bytes each), then delay numerator and denominator
            uint32_t num = byte(at + 28) << 8 | byte(at + 29), den = byte(at + 30) << 8 | byte(at + 31);
            ASSERT_EQ(den, 1000u) << "frame " << controls;
            total_ms += num;
            ++controls;
            ASSERT_LT(controls, changes.size());
            EXPECT_NEAR(static_cast<double>(total_ms), static_cast<double>(changes[controls]) * frame_seconds * 1000,
                        0.5)
                << "frame " << controls;
        }
        at += 12 + length;
    }
    EXPECT_EQ(controls + 1, changes.size());
}

}  // namespace

namespace {

// The frames a recording shows, each its time (ffprobe's) and the MD5 of its picture, for
// comparing one file with another.
std::vector<std::string> frame_hashes(const fs::path& video) {
    std::string md5 =
        output_of("ffmpeg -v error -i " + quoted(video) + " -fps_mode passthrough -f framemd5 - | grep -v '^#'");
    std::vector<double> times = frame_times(video);
    std::vector<std::string> lines;
    std::istringstream in(md5);
    for (std::string line; std::getline(in, line);) {
        size_t i = lines.size();
        lines.push_back((i < times.size() ? std::to_string(times[i]) : "?") + " " + line.substr(line.rfind(' ') + 1));
    }
    return lines;
}

}  // namespace

// MP4 into a FIFO goes in fragments: the reader gets every frame at its time, as in a file.
TEST_F(VideoTest, AnMp4IntoAFifoShowsWhatAFileShows) {
    fs::path fifo = dir / "run.mp4", copy = dir / "copy.mp4", file = dir / "file.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] { std::system(("cat " + quoted(fifo) + " > " + quoted(copy)).c_str()); });
    test_process::Result r =
        test_process::run(player_program, {"--headless", "-C", samples.string(), "--record", fifo.string()});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    r = test_process::run(player_program, {"--headless", "-C", samples.string(), "--record", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> streamed = frame_hashes(copy), whole = frame_hashes(file);
    EXPECT_GT(whole.size(), 200u);
    EXPECT_EQ(streamed, whole);
}

// Ctrl-C while the encoders are behind: the file ends at the frames being coded, is complete,
// and shows the run's frames up to where it says; a second Ctrl-C gives the file up, leaving
// nothing. Scale 4 keeps the encoders busy long after the machine has made every frame.
// (How soon it stops is bench/record_floor.sh's matter, not a test's.)
TEST_F(VideoTest, ASignalEndsAHeadlessRecordingAtTheFramesBeingCodedAndASecondAbandonsIt) {
    fs::path whole = dir / "whole.mp4";
    // Lossless, so that the frames coded before the cut are the whole run's to the pixel.
    std::vector<std::string> options = {"--headless",     "-C", samples.string(), "--lossless",
                                        "--record-scale", "4",  "--record"};
    auto with = [&](const fs::path& f) {
        std::vector<std::string> a = options;
        a.push_back(f.string());
        return a;
    };
    for (int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        fs::path video = dir / ("cut" + std::to_string(signals) + ".mp4");
        test_process::Child child = test_process::start(player_program, with(video));
        // The progress line comes once the recording has taken a second; the signal waits for one
        // that counts a frame, so that even on a busy machine the encoders have one to keep.
        std::string seen = test_process::read_until(child.err, [](const std::string& line) {
            return std::regex_search(line, std::regex("intro: recording .*: [1-9][0-9]* frames?,"));
        });
        kill(child.pid, SIGINT);
        if (signals == 2) {
            // Apart, so that they are two signals and not one: the first is taken at once, and the
            // encoders of scale 4 are far from done.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(child.pid, SIGINT);
        }
        std::string err = seen + test_process::read_all(child.err);
        test_process::Result r = test_process::finish(child);
        std::smatch said;
        if (signals == 2) {
            EXPECT_EQ(r.signal, SIGINT);
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().find("cut2") != std::string::npos) left.push_back(e.path().string());
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        ASSERT_TRUE(std::regex_search(err, said,
                                      std::regex("intro: interrupted: " + video.string() +
                                                 " ends at frame ([0-9]+); Ctrl-C again abandons it\n")))
            << err;
        EXPECT_EQ(r.status, 128 + SIGINT) << err;
        uint64_t last = std::stoull(said[1]);
        EXPECT_LT(last, 600u);
        // The same run recorded whole: the cut file is its beginning, frame for frame.
        if (!fs::exists(whole)) {
            ASSERT_EQ(test_process::run(player_program, with(whole)).status, 0);
        }
        std::vector<std::string> cut = frame_hashes(video), full = frame_hashes(whole);
        ASSERT_FALSE(cut.empty());
        ASSERT_LT(cut.size(), full.size());
        for (size_t i = 0; i + 1 < cut.size(); ++i) EXPECT_EQ(cut[i], full[i]) << "frame " << i;
        std::vector<double> times = frame_times(video);
        EXPECT_LE(times.back(), static_cast<double>(last) * 1001.0 / 60000.0);
    }
}

// --loop reaches the file: the count a GIF's NETSCAPE2.0 block and an APNG's acTL carry, read
// from the bytes the player wrote (a GIF's is of the plays after the first).
TEST_F(VideoTest, TheLoopOptionGivesTheAnimationsTheirPlays) {
    auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    for (const char* name : {"run.gif", "run.apng"}) {
        SCOPED_TRACE(name);
        fs::path file = dir / name;
        test_process::Result r = test_process::run(
            player_program, {"--headless", "-C", samples.string(), "--record", file.string(), "--loop", "3"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string b = bytes(file);
        if (file.extension() == ".gif") {
            size_t at = b.find("NETSCAPE2.0");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(b.substr(at + 11, 4), std::string("\x03\x01\x02\x00", 4));
        } else {
            size_t at = b.find("acTL");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(b.substr(at + 8, 4), std::string("\x00\x00\x00\x03", 4));
        }
    }
}
