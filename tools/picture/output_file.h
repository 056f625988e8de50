// Where the tool's outputs go, and reading its inputs, "-" being the standard streams.
//
// An output never destroys what its name stands for. The bytes are made whole in memory first
// and then, by what the name is:
//   - a regular file, or a name that does not exist: written to a temporary file beside it and
//     renamed over it (keeping the old file's permissions), so a failure leaves neither a partial
//     file nor a damaged old one;
//   - a symbolic link (or a chain of them): the same, beside the file it leads to; the link stays;
//   - a FIFO, a character device, "-", or a name for the tool's own standard output
//     (/dev/stdout): written directly, as `cat` would;
//   - a folder, a block device or a socket: refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

struct OutputTarget {
    enum class Kind { replace, direct, standard_output };
    Kind kind = Kind::replace;
    std::string name;  // as the user gave it, for messages
    std::string path;  // replace: the file renamed over; direct: what is opened
    int descriptor = -1;  // standard_output: 1 or 2
    bool exists = false;  // replace: a file is there now
};

// What `name` is and how it will be written; false with `error` when it cannot be (a folder, a
// block device, a folder that does not exist, standard output on a terminal). Checked again when
// writing.
bool find_output(const std::string& name, OutputTarget& target, std::string& error);

// Writes `bytes` to `name` as above; false with `error`, nothing changed on a replace target.
bool write_output(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);

// The whole file, "-" for standard input; false with `error` set.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace picture
