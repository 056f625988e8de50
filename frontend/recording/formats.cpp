#include "frontend/recording/formats.h"

#include <algorithm>
#include <cctype>

#include "frontend/recording/recorder.h"

// A row names only what its format has; the rest keeps the defaults of formats.h.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace player {
namespace {

constexpr RecordFormat formats[] = {
    {
        .name = "GIF",
        .extensions = {".gif"},
        .metadata = true,  // in a comment block
        .is_lossless = true,
        .open = open_gif_recorder,
    },
    {
        .name = "animated PNG",
        .extensions = {".apng", ".png"},
        .help = "animated PNG, lossless",
        .muxer = "apng",
        .muxer_options = "plays=0",
        .coding = {.encoders = {"apng"}, .pixel_format = "rgb24",
                   .options = "pred=none"},  // smaller and faster than mixed on these pictures
        .is_lossless = true,  // FFmpeg's APNG writer has no metadata
        .scales = true,
        .delays_in_ms = true,
        .open = open_video_recorder,
    },
    {
        .name = "WebM",
        .extensions = {".webm"},
        .help = "VP9",
        .muxer = "webm",
        // VP9's real-time mode: fast enough for a window, where "good" runs at half real time.
        .coding = {.encoders = {"libvpx-vp9"}, .pixel_format = "yuv420p",
                   .options = "deadline=realtime:cpu-used=8:row-mt=1", .key_frame_interval = 600},
        // VP9 keeps RGB as planar GBR when it must be exact.
        .lossless = {.encoders = {"libvpx-vp9"}, .pixel_format = "gbrp",
                     .options = "deadline=realtime:cpu-used=8:row-mt=1:lossless=1", .key_frame_interval = 600,
                     .help = "VP9"},
        .rate = {.option = "crf", .smallest = 0, .largest = 63, .default_value = 30, .options = "b=0"},
        .metadata = true,
        .scales = true,
        .open = open_video_recorder,
    },
    {
        .name = "MP4",
        .extensions = {".mp4"},
        .help = "H.264, yuv420p",
        .muxer = "mp4",
        // A key frame every 10 s: the holds stay cheap.
        .coding = {.encoders = {"libx264"}, .pixel_format = "yuv420p", .options = "preset=fast",
                   .key_frame_interval = 600},
        // Lossless H.264 on RGB itself (High 4:4:4 Predictive): a YUV round trip would not be exact.
        .lossless = {.encoders = {"libx264rgb"}, .pixel_format = "bgr0", .options = "preset=fast:qp=0",
                     .key_frame_interval = 600, .help = "H.264 on RGB"},
        .rate = {.option = "crf", .smallest = 0, .largest = 51, .default_value = 18},
        .metadata = true,
        .scales = true,
        .open = open_video_recorder,
    },
    {
        .name = "Matroska",
        .extensions = {".mkv"},
        .help = "FFV1, lossless",
        .muxer = "matroska",
        .coding = {.encoders = {"ffv1"}, .pixel_format = "bgr0", .options = "level=3:slicecrc=1",
                   .key_frame_interval = 1},
        .metadata = true,
        .is_lossless = true,
        .scales = true,
        .holds_by_duration = true,
        .open = open_video_recorder,
    },
};

}  // namespace

std::span<const RecordFormat> record_formats() { return formats; }

bool format_from_extension(const std::filesystem::path& file, const RecordFormat*& format) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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

}  // namespace player
