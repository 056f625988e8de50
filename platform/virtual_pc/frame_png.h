// Frames as PNG files (8-bit RGB), for tests and the screenshots (frontend/screenshot.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual_pc/frame.h"

namespace vpc {

// The PNG file of `frame`, in memory; false with `error` when the frame has no pixels.
bool encode_png(const Frame& frame, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vpc
