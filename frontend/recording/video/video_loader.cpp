#include "frontend/recording/video/video_loader.h"

#include <dlfcn.h>

#include "frontend/output_file.h"
#include "frontend/recording/formats.h"
#include "frontend/recording/recorder.h"
#include "frontend/recording/video/video_row.h"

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

std::unique_ptr<Recorder> open_video_recorder(const RecordSettings& settings, std::string& error) {
    output::Target target;
    std::string ignored;  // a target that cannot be written is told when the writer creates it
    if (settings.format->video->streamed_options == nullptr &&
        output::find_target(settings.file.string(), target, ignored) && target.kind != output::Target::Kind::replace) {
        std::string streamed;
        for (const RecordFormat& f : record_formats()) {
            if (f.video != nullptr && f.video->streamed_options == nullptr) continue;
            for (const char* e : f.extensions)
                if (e != nullptr) streamed += (streamed.empty() ? "" : ", ") + std::string(e);
        }
        error = "--record: a " + std::string(settings.format->name) +
                " cannot be written into a pipe, a FIFO or a device: it goes back to its start when complete; " +
                streamed + " can";
        return nullptr;
    }
    OpenVideo open = load_video_module(error);
    if (open == nullptr) return nullptr;
    std::string formats = known_extensions();
    return std::unique_ptr<Recorder>(open(&settings, &formats, &error));
}

}  // namespace frontend
