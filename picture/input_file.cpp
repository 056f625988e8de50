#include "picture/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "picture/text.h"

namespace picture {
namespace {

// How far a stream (a pipe, a device) is read on and counted past what is kept.
constexpr uint64_t counted_limit = image_file_limit;

std::string shown(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

std::string system_error(int code) {
    std::string text = std::strerror(code);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

class Input {
public:
    explicit Input(const std::string& path) : standard_(path == "-") {
        fd_ = standard_ ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~Input() {
        if (fd_ >= 0 && !standard_) close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    int fd() const { return fd_; }

private:
    bool standard_;
    int fd_ = -1;
};

// Up to `limit` bytes into `bytes`, then on to the end counting (when `count_rest`), though no
// further than `count_limit` (an endless stream, /dev/zero or `yes`, would never end): `size` is
// all there was, and `endless` says it went past that. False with errno set when a read fails.
bool read_up_to(int fd, uint64_t limit, std::vector<uint8_t>& bytes, uint64_t& size, bool count_rest,
                uint64_t count_limit, bool& endless) {
    uint8_t buffer[65536];
    size = 0;
    endless = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        const auto got = static_cast<uint64_t>(n);
        if (size < limit) {
            const auto kept = static_cast<size_t>(std::min<uint64_t>(got, limit - size));
            bytes.insert(bytes.end(), buffer, buffer + kept);
        }
        size += got;
        if (size > limit && !count_rest) return true;
        if (size > count_limit) {
            endless = true;
            return true;
        }
    }
}

bool read_input(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, uint64_t& size, bool whole,
                std::string& error) {
    bytes.clear();
    size = 0;
    Input input(path);
    if (input.fd() < 0) {
        error = "cannot read " + shown(path) + ": " + system_error(errno);
        return false;
    }
    struct stat s {};
    bool regular = false;
    if (fstat(input.fd(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) {
            error = "cannot read " + shown(path) + ": it is a folder";
            return false;
        }
        regular = S_ISREG(s.st_mode);
    }
    auto too_long = [&](uint64_t length) {
        error = "cannot read " + shown(path) + ": it is " + with_commas(length) + " bytes, more than the " +
                with_commas(limit) + " the tool reads";
        return false;
    };
    if (whole && regular && static_cast<uint64_t>(s.st_size) > limit) return too_long(static_cast<uint64_t>(s.st_size));
    try {
        if (regular) bytes.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(s.st_size), limit)));
        // A file's own length when it has one: what is past the limit is not read at all.
        bool endless = false;
        if (!read_up_to(input.fd(), limit, bytes, size, !whole && !regular, counted_limit, endless)) {
            error = "cannot read " + shown(path) + ": " + system_error(errno);
            bytes.clear();
            return false;
        }
        if (endless) {
            bytes = {};
            error = "cannot read " + shown(path) + ": it goes on past " + with_commas(counted_limit) +
                    " bytes, more than the tool counts of a stream";
            return false;
        }
    } catch (const std::bad_alloc&) {
        bytes = {};
        error = "cannot read " + shown(path) + ": not enough memory for its " + with_commas(size) + " bytes";
        return false;
    }
    if (regular && !whole) size = std::max(size, static_cast<uint64_t>(s.st_size));
    if (whole && size > limit) {
        bytes = {};
        error =
            "cannot read " + shown(path) + ": it holds more than the " + with_commas(limit) + " bytes the tool reads";
        return false;
    }
    return true;
}

}  // namespace

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t limit) {
    uint64_t size = 0;
    return read_input(path, limit, bytes, size, true, error);
}

bool read_file_start(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, uint64_t& size,
                     std::string& error) {
    return read_input(path, limit, bytes, size, false, error);
}

}  // namespace picture
