/*
 * Opens the recorder for a video format by loading a shared module at run time and calling the one
 * C function looked up in it. A format that cannot be streamed is checked against its target
 * first, so a refusal costs no module load. Either failure returns null with the reason in
 * `error`.
 */
#include "frontend/recording/video/video_loader.h"

#include "frontend/module.h"
#include "frontend/output_file.h"
#include "frontend/recording/formats.h"
#include "frontend/recording/recorder.h"
#include "frontend/recording/video/video_row.h"

namespace frontend {
namespace {

constexpr const char* video_module = "libintro_video.so";
using OpenVideo = Recorder* (*)(const RecordSettings*, const std::string*, std::string*);

// The module is found as every module of the program is (module.h).
OpenVideo load_video_module(std::string& error) {
    // The symbol is found by its text and cast to `OpenVideo`, so the compiler cannot catch a
    // mismatch: change the name or parameters in video_module.cpp too.
    const Module module = load_module(video_module, "intro_open_video_recorder");
    if (module.entry == nullptr) {
        error = module.missing ? "--record: the video formats need " + module.error + "; .gif records without it"
                               : "--record: " + module.error;
        return nullptr;
    }
    return reinterpret_cast<OpenVideo>(module.entry);
}

}  // namespace

std::unique_ptr<Recorder> open_video_recorder(const RecordSettings& settings, std::string& error) {
    output::Target target;
    std::string ignored;  // a target that cannot be written is told when the writer creates it
    if (settings.format->video->streamed_options == nullptr &&
        output::find_target(settings.file.string(), target, ignored) && target.kind != output::Target::Kind::replace) {
        std::string streamed;
        for (const RecordFormat& f : record_formats()) {
            // Formats without a video row stay in the list; only video rows with null
            // `streamed_options` drop out.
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
    // On failure the module deletes its recorder and returns null, giving an empty pointer.
    return std::unique_ptr<Recorder>(open(&settings, &formats, &error));
}

}  // namespace frontend
