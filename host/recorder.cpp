#include "host/recorder.h"

#include <algorithm>
#include <cctype>

#include "host/gif_recorder.h"
#include "host/video_recorder.h"

namespace player {
namespace {

struct Extension {
    const char* name;
    RecordFormat format;
};

constexpr Extension extensions[] = {
    {".gif", RecordFormat::gif},   {".apng", RecordFormat::apng}, {".png", RecordFormat::apng},
    {".webm", RecordFormat::webm}, {".mp4", RecordFormat::mp4},   {".mkv", RecordFormat::mkv},
};

}  // namespace

bool format_from_extension(const std::filesystem::path& file, RecordFormat& format) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Extension& e : extensions) {
        if (ext == e.name) {
            format = e.format;
            return true;
        }
    }
    return false;
}

const char* known_extensions() { return ".gif, .apng, .png, .webm, .mp4, .mkv"; }

int largest_crf(RecordFormat format) {
    switch (format) {
    case RecordFormat::mp4:
        return 51;
    case RecordFormat::webm:
        return 63;
    default:
        return 0;
    }
}

std::unique_ptr<Recorder> open_recorder(const RecordSettings& settings, std::string& error) {
    if (settings.format == RecordFormat::gif) {
        auto gif = std::make_unique<GifRecorder>();
        if (!gif->open(settings, error)) return nullptr;
        return gif;
    }
    auto video = std::make_unique<VideoRecorder>();
    if (!video->open(settings, video_codec_for(settings), error)) return nullptr;
    return video;
}

}  // namespace player
