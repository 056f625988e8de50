#include "frontend/recording/recorder.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>

#include "frontend/recording/apng/apng_recorder.h"
#include "frontend/recording/gif/gif_recorder.h"

#ifndef INTRO_VIDEO_MODULE_DIRS
#define INTRO_VIDEO_MODULE_DIRS "."
#endif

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

constexpr const char* video_module = "libintro_video.so";
using OpenVideo = Recorder* (*)(const RecordSettings*, std::string*);

// The module sits beside the player in a build, and under lib/intro after an install; it is
// looked for there only, never on a search path.
OpenVideo load_video_module(std::string& error) {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "--record: cannot find the player's own folder to load the video recorder";
        return nullptr;
    }
    std::string tried;
    std::string dirs = INTRO_VIDEO_MODULE_DIRS;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = program.parent_path() / dirs.substr(start, end - start) / video_module;
        start = end + 1;
        if (!std::filesystem::exists(candidate, ec)) {
            tried += (tried.empty() ? "" : ", ") + candidate.lexically_normal().string();
            continue;
        }
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            error = "--record: cannot load the video recorder '" + candidate.string() + "': " + (why != nullptr ? why : "");
            return nullptr;
        }
        // Kept loaded for the rest of the run: the recorder's code lives there.
        auto open = reinterpret_cast<OpenVideo>(dlsym(handle, "intro_open_video_recorder"));
        if (open == nullptr) error = "--record: '" + candidate.string() + "' is not the player's video recorder";
        return open;
    }
    error = "--record: the video formats need " + std::string(video_module) + ", which is not installed (looked for " +
            tried + "); .gif records without it";
    return nullptr;
}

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
    if (settings.format == RecordFormat::apng) return open_apng_recorder(settings, error);
    OpenVideo open = load_video_module(error);
    if (open == nullptr) return nullptr;
    return std::unique_ptr<Recorder>(open(&settings, &error));
}

}  // namespace player
