// Reading the tool's inputs, "-" being standard input, never more than the reader can use.
// Outputs are written by the programs' one output unit (frontend/output_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

// The most an image or palette file may hold: a raw 128-megapixel PPM takes 384 MiB.
constexpr uint64_t image_file_limit = uint64_t{1} << 30;

// The whole file, "-" for standard input, when it holds at most `limit` bytes; false with
// `error` ("cannot read 'NAME': REASON") when it cannot be read, holds more or does not fit in
// memory.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                     uint64_t limit = image_file_limit);

// The file's first `limit` bytes at most, and in `size` how long it is (a file's length, or
// what a stream gave, read on and counted without keeping it). A stream that goes on past
// `image_file_limit` bytes is an error (an endless one would never end).
bool read_file_start(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, uint64_t& size,
                     std::string& error);

}  // namespace picture
