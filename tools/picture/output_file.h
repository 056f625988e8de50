// Output files appear whole or not at all: written to a temporary file beside the target and
// renamed over it, so a failure leaves neither a partial file nor a damaged old one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace picture {

// `write` fills the temporary file named by its argument and reports failure through `error`.
bool replace_file(const std::string& path,
                  const std::function<bool(const std::string& temporary, std::string& error)>& write,
                  std::string& error);

bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// The whole file, or false with `error` set.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace picture
