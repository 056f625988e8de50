#include "frontend/recording/recorder.h"

#include <dlfcn.h>

#include "frontend/recording/apng/apng_recorder.h"
#include "frontend/recording/gif/gif_recorder.h"

#ifndef INTRO_VIDEO_MODULE_DIRS
#define INTRO_VIDEO_MODULE_DIRS "."
#endif

namespace frontend {
namespace {

constexpr const char* video_module = "libintro_video.so";
using OpenVideo = Recorder* (*)(const RecordSettings*, const std::string*, std::string*);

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
            error =
                "--record: cannot load the video recorder '" + candidate.string() + "': " + (why != nullptr ? why : "");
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

std::unique_ptr<Recorder> open_recorder(const RecordSettings& settings, std::string& error) {
    return settings.format->open(settings, error);
}

std::unique_ptr<Recorder> open_gif_recorder(const RecordSettings& settings, std::string& error) {
    auto gif = std::make_unique<GifRecorder>();
    if (!gif->open(settings, error)) return nullptr;
    return gif;
}

std::unique_ptr<Recorder> open_video_recorder(const RecordSettings& settings, std::string& error) {
    OpenVideo open = load_video_module(error);
    if (open == nullptr) return nullptr;
    std::string formats = known_extensions();
    return std::unique_ptr<Recorder>(open(&settings, &formats, &error));
}

}  // namespace frontend
