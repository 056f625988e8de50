// Screenshots (--screenshot N:FILE.png): the frame shown after retrace N, as an 8-bit RGB PNG,
// written as every output is (output_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/virtual_pc/renderer.h"

namespace player {

struct Screenshot {
    uint64_t frame = 0;
    std::filesystem::path file;
};

// Writes `frame` to `path`: a failure leaves no partial file and the old one as it was; false
// with `error` ("cannot write 'PATH': why").
bool write_png(const vpc::Frame& frame, const std::string& path, std::string& error);

}  // namespace player
