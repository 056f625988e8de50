#include "frontend/recording/formats.h"

#include <algorithm>
#include <cctype>

#include "frontend/recording/apng/apng_recorder.h"
#include "frontend/recording/gif/gif_recorder.h"
#include "frontend/recording/recorder.h"
#include "frontend/recording/video/video_loader.h"
#include "frontend/recording/video/video_row.h"

// A row names only what its format has; the rest keeps the defaults of formats.h.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace frontend {
namespace {

// The video writer's rows. The codecs' settings are the fastest that keep the size and, for the
// lossy ones, the PSNR (bench/record_formats.sh, on the samples and on dithered photographs).
constexpr VideoRow webm{
    .muxer = "webm",
    // VP9's real-time mode ("good" runs at half real time). 640 pixels make two tile columns,
    // a thread each; row-based threading on top of them was slower. Segments of at most 64
    // frames, eight at once: a key frame each costs the samples 18% (0.75 to 0.88 MB) and
    // makes the recording half again as fast.
    .coding = {.encoders = {"libvpx-vp9"},
               .pixel_format = "yuv420p",
               .options = "deadline=realtime:cpu-used=8:row-mt=0:tile-columns=1",
               .key_frame_interval = 600,
               .threads = 2,
               .encoders_at_once = 8,
               .segment_frames = 64},
    // VP9 keeps RGB as planar GBR when it must be exact. A key frame in mid-fade costs as much
    // as three to five fade steps (250-300 KB at 640 x 480): segments end at a new picture, at a
    // dark one, and after 100 frames only. With the screen tuning, speed 7 makes the samples
    // 11.4 MB where speed 8 makes 12.9 MB, for a fifth more CPU; fewer segments code side by
    // side, so each takes four threads (row-based: 10-15% sooner than two on the two tiles).
    // See docs/performance.md.
    .lossless = {.encoders = {"libvpx-vp9"},
                 .pixel_format = "gbrp",
                 .options = "deadline=realtime:cpu-used=7:row-mt=1:tile-columns=1:lossless=1:tune-content=screen",
                 .key_frame_interval = 600,
                 .threads = 4,
                 .encoders_at_once = 8,
                 .segment_frames = 100,
                 .dark_cut_frames = 16},
    .rate_option = "crf",
    .rate_options = "b=0",
};

constexpr VideoRow mp4{
    .muxer = "mp4",
    // MP4 puts its index before the samples only once it knows them all: into a pipe it goes in
    // fragments from one key frame to the next; its header waits for the first of them, so that
    // it can say how far the B-frames put the pictures back (an edit list).
    .streamed_options = "movflags=frag_keyframe+delay_moov",
    // A key frame every 10 s: the holds stay cheap. At scale 1 "veryfast" with tune=animation
    // (longer references, more B-frames for flat pictures) records twice as fast as "fast" and
    // no larger; scaled, "veryfast" makes the file 30% larger, so "fast" stays. Segments of at
    // most 100 frames (2% larger on the samples), up to eight at once on three threads each.
    // The rate control takes every picture as one frame long (force-cfr), as when every frame
    // of a hold was coded: given the holds' durations, it made the samples a third larger for
    // 0.35 dB of PSNR.
    .coding = {.encoders = {"libx264"},
               .pixel_format = "yuv420p",
               .options = "preset=veryfast:tune=animation:x264-params=force-cfr=1",
               .key_frame_interval = 600,
               .threads = 3,
               .encoders_at_once = 8,
               .segment_frames = 100,
               .scaled_options = "preset=fast:tune=animation:x264-params=force-cfr=1"},
    // Lossless H.264 on RGB itself (High 4:4:4 Predictive): a YUV round trip would not be exact.
    // "veryfast" would double the file.
    .lossless = {.encoders = {"libx264rgb"},
                 .pixel_format = "bgr0",
                 .options = "preset=fast:qp=0",
                 .key_frame_interval = 600,
                 .threads = 3,
                 .encoders_at_once = 8,
                 .segment_frames = 100},
    .rate_option = "crf",
};

constexpr VideoRow matroska{
    .muxer = "matroska",
    // Every frame a key frame, coded whole: frames go to up to sixteen encoders at once, one
    // thread each. Golomb-Rice coding: the range coder makes a third of the size but takes a
    // quarter more work a frame, and FFV1's work a frame is what the recording's speed is
    // (dithered photographs, side by side: 0.56 s against 0.75 s, about 18 ms a frame). Level
    // 3 in 4 slices, each with a CRC, so that a damaged file loses a slice, not the rest.
    .coding = {.encoders = {"ffv1"},
               .pixel_format = "bgr0",
               .options = "level=3:coder=0:slices=4:slicecrc=1",
               .key_frame_interval = 1,
               .threads = 1,
               .encoders_at_once = 16,
               .independent_frames = true},
};

// Every writer the player has is named here, and only here. Each writes the title and the
// comment where its format keeps them (a GIF's comment block, PNG text chunks, the container's
// metadata).
constexpr RecordFormat formats[] = {
    {
        .name = "GIF",
        .extensions = {".gif"},
        .manual = "delays of at least 2 cs, frames merged where the machine changed the picture faster",
        .is_lossless = true,
        .loops = true,
        .open = open_gif_recorder,
    },
    {
        .name = "animated PNG",
        .extensions = {".apng", ".png"},
        .help = "animated PNG, lossless",
        .is_lossless = true,
        .scales = true,
        .loops = true,
        .open = open_apng_recorder,
    },
    {
        .name = "WebM",
        .extensions = {".webm"},
        .help = "VP9",
        .lossless_help = "VP9",
        .rate = {.smallest = 0, .largest = 63, .default_value = 30},
        .scales = true,
        .open = open_video_recorder,
        .video = &webm,
    },
    {
        .name = "MP4",
        .extensions = {".mp4"},
        .help = "H.264, yuv420p",
        .manual = "H.264 in yuv420p",
        .lossless_help = "H.264 on RGB",
        .rate = {.smallest = 0, .largest = 51, .default_value = 18},
        .scales = true,
        .open = open_video_recorder,
        .video = &mp4,
    },
    {
        .name = "Matroska",
        .extensions = {".mkv"},
        .help = "FFV1, lossless",
        .is_lossless = true,
        .scales = true,
        .open = open_video_recorder,
        .video = &matroska,
    },
};

}  // namespace

std::span<const RecordFormat> record_formats() { return formats; }

std::unique_ptr<Recorder> open_recorder(const RecordSettings& settings, std::string& error) {
    return settings.format->open(settings, error);
}

bool format_from_extension(const std::filesystem::path& file, const RecordFormat*& format) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const RecordFormat& f : formats) {
        for (const char* e : f.extensions) {
            if (e != nullptr && ext == e) {
                format = &f;
                return true;
            }
        }
    }
    return false;
}

std::string known_extensions() {
    std::string list;
    for (const RecordFormat& f : formats) {
        for (const char* e : f.extensions) {
            if (e != nullptr) list += (list.empty() ? "" : ", ") + std::string(e);
        }
    }
    return list;
}

}  // namespace frontend
