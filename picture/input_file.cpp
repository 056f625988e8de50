#include "picture/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace picture {
namespace {

std::string system_error() { return std::strerror(errno); }

}  // namespace

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    bytes.clear();
    int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + name + ": " + system_error();
        return false;
    }
    struct stat s {};
    if (fstat(fd, &s) == 0 && S_ISDIR(s.st_mode)) {
        if (!standard_input) close(fd);
        error = "cannot read " + name + ": it is a folder";
        return false;
    }
    bool ok = true;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + name + ": " + system_error();
            ok = false;
        }
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (!standard_input) close(fd);
    return ok;
}

}  // namespace picture
