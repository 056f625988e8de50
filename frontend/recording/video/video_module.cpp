// The video recorder as a module of its own, loaded by the player only when a video format is
// recorded: FFmpeg's libraries and the hundred libraries they bring are not loaded by every run.
#include <string>

#include "frontend/recording/formats.h"
#include "frontend/recording/video/video_recorder.h"
#include "frontend/recording/video/video_row.h"

extern "C" __attribute__((visibility("default"))) frontend::Recorder* intro_open_video_recorder(
    const frontend::RecordSettings* settings, const std::string* formats, std::string* error) {
    auto* video = new frontend::VideoRecorder();
    if (!video->open(*settings, settings->format->video->coding_for(settings->lossless), *formats, *error)) {
        delete video;
        return nullptr;
    }
    return video;
}
