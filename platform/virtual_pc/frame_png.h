// Frames as PNG files (8-bit RGB), for tests and the player's screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual_pc/renderer.h"

namespace vpc {

// The PNG file of `frame`, in memory; false with `error` when the frame has no pixels.
bool encode_png(const Frame& frame, std::vector<uint8_t>& bytes, std::string& error);

// Writes `frame` to `path` as every output is written (host/output_file.h): a failure leaves no
// partial file and the old one as it was; false with `error` ("cannot write 'PATH': why").
bool write_png(const Frame& frame, const std::string& path, std::string& error);

}  // namespace vpc
