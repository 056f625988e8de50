// The writer of FFmpeg's formats, as the player reaches it: a module of its own
// (libintro_video.so, video_module.cpp), loaded only when such a format is recorded, so that
// FFmpeg's libraries and the hundred libraries they bring are not loaded by every run.
#pragma once

#include <memory>
#include <string>

#include "frontend/recording/recorder.h"

namespace frontend {

std::unique_ptr<Recorder> open_video_recorder(const RecordSettings& settings, std::string& error);

}  // namespace frontend
