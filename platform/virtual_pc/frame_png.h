// Frames as PNG files (8-bit RGB), for tests and the player's screenshots.
#pragma once

#include <string>

#include "platform/virtual_pc/renderer.h"

namespace vpc {

// Writes `frame` to `path`; false with `error` when the file cannot be made or written.
bool write_png(const Frame& frame, const std::string& path, std::string& error);

}  // namespace vpc
