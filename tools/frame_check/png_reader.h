// A PNG file as the 8-bit RGB frame the frame log hashes (libpng's simplified reader: palettes,
// grey and 16-bit files are expanded, an alpha channel is composed onto black).
#pragma once

#include <filesystem>
#include <string>

#include "platform/virtual_pc/frame.h"

namespace frame_check {

bool read_png(const std::filesystem::path& file, vpc::Frame& frame, std::string& error);

}  // namespace frame_check
