// The checks of intro-frame-check: each output of a run held against the run's frame log, every
// frame hashed with the log's own formula (platform/virtual_pc/frame_hash.h).
//
// A recording's frame N of the machine is at (N - F) x 1001/60000 s, F being the log's first
// frame; a decoded frame stands for the machine frames from its timestamp (mapped to the nearest
// machine frame: containers keep milliseconds) up to the next decoded frame's, the last one up to
// the end of the log. Every log line must lie in a decoded frame that hashes as its screen.
// A GIF may drop what its documented rule drops (see check_gif in checks.cpp) and no more.
//
// Each check writes its account to `out` and returns an exit status: 0 everything matches, 1 it
// does not (or a file cannot be read), 2 the check cannot be made as asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "tools/frame_check/frame_log.h"

namespace frame_check {

// A lossless recording (.gif, .apng/.png, .mkv, .webm and .mp4 made with --lossless).
int check_recording(const std::vector<LogLine>& log, const std::filesystem::path& file, std::ostream& out);

// A lossy recording held to `psnr_floor` dB against `reference`, a lossless recording of the same
// run that must itself match the log exactly.
int check_lossy(const std::vector<LogLine>& log, const std::filesystem::path& file,
                const std::filesystem::path& reference, double psnr_floor, std::ostream& out);

// A --screenshot of frame `frame`.
int check_screenshot(const std::vector<LogLine>& log, uint64_t frame, const std::filesystem::path& file,
                     std::ostream& out);

}  // namespace frame_check
