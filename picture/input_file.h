// Reading the tool's inputs whole, "-" being standard input. Outputs are written by the
// programs' one output unit (frontend/output_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

// The whole file, "-" for standard input; false with `error` set.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace picture
