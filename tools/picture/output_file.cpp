#include "tools/picture/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace picture {
namespace {

namespace fs = std::filesystem;

// As many links as Linux follows before it says ELOOP.
constexpr int link_limit = 40;

std::string cannot_write(const std::string& name, const std::string& why) {
    return "cannot write " + name + ": " + why;
}

std::string system_error() {
    return std::strerror(errno);
}

// Follows symbolic links from `name` to the first name that is not one (it may not exist).
bool follow_links(const std::string& name, std::string& end, std::string& error) {
    fs::path at(name);
    for (int hops = 0; hops <= link_limit; ++hops) {
        struct stat s {};
        if (lstat(at.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) {
            end = at.string();
            return true;
        }
        std::vector<char> text(static_cast<size_t>(s.st_size > 0 ? s.st_size : 255) + 1);
        ssize_t n = readlink(at.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<size_t>(n) >= text.size()) {
            error = cannot_write(name, "its symbolic link cannot be read");
            return false;
        }
        fs::path next(std::string(text.data(), static_cast<size_t>(n)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    error = cannot_write(name, "too many levels of symbolic links");
    return false;
}

bool is_standard_stream(const struct stat& s, int descriptor) {
    struct stat stream {};
    return fstat(descriptor, &stream) == 0 && stream.st_dev == s.st_dev && stream.st_ino == s.st_ino;
}

bool refuse_kind(const std::string& name, mode_t mode, std::string& error) {
    if (S_ISDIR(mode))
        error = cannot_write(name, "it is a folder");
    else if (S_ISBLK(mode))
        error = cannot_write(name, "it is a block device; pictures go to files, FIFOs and character devices");
    else if (S_ISSOCK(mode))
        error = cannot_write(name, "it is a socket");
    else
        error = cannot_write(name, "it is neither a file, a FIFO nor a character device");
    return false;
}

// A name that will be a new file: its folder must be there.
bool new_file(const std::string& name, const std::string& path, OutputTarget& target, std::string& error) {
    if (fs::path(path).filename().empty()) {
        error = cannot_write(name, "not a file name");
        return false;
    }
    fs::path folder = fs::path(path).parent_path();
    struct stat s {};
    if (stat(folder.empty() ? "." : folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        error = cannot_write(name, "the folder " + (folder.empty() ? std::string(".") : folder.string()) +
                                       " does not exist");
        return false;
    }
    target.kind = OutputTarget::Kind::replace;
    target.path = path;
    target.exists = false;
    return true;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The temporary file beside the target, renamed over it once complete and on disk.
bool replace(const OutputTarget& target, const std::vector<uint8_t>& bytes, std::string& error) {
    const fs::path path(target.path);
    const fs::path folder = path.parent_path();
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = cannot_write(target.name, system_error());
        return false;
    }
    const std::string temporary(name.data());
    // mkstemp makes the file private: the result gets the old file's permissions and owner, or
    // those of any new file.
    struct stat old {};
    if (target.exists && stat(target.path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        fchmod(fd, old.st_mode & 07777);
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner's own group or root may give a file away; the file stays the writer's.
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    if (!ok) error = cannot_write(target.name, system_error());
    if (close(fd) != 0 && ok) {
        error = cannot_write(target.name, system_error());
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), target.path.c_str()) != 0) {
        error = cannot_write(target.name, system_error());
        ok = false;
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

bool write_directly(const OutputTarget& target, const std::vector<uint8_t>& bytes, std::string& error) {
    int fd = target.descriptor;
    if (target.kind == OutputTarget::Kind::direct) {
        // No O_CREAT: the FIFO or device is there, and nothing else is made in its place.
        fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = cannot_write(target.name, system_error());
            return false;
        }
    }
    bool ok = write_all(fd, bytes);
    if (!ok) error = cannot_write(target.name, system_error());
    if (target.kind == OutputTarget::Kind::direct) {
        if (close(fd) != 0 && ok) {
            error = cannot_write(target.name, system_error());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool find_output(const std::string& name, OutputTarget& target, std::string& error) {
    target = OutputTarget{};
    target.name = name;
    if (name.empty()) {
        error = "cannot write to an empty file name";
        return false;
    }
    if (name == "-") {
        target.name = "standard output";
        target.kind = OutputTarget::Kind::standard_output;
        target.descriptor = STDOUT_FILENO;
    } else {
        struct stat s {};
        if (lstat(name.c_str(), &s) != 0) {
            if (errno != ENOENT) {
                error = cannot_write(name, system_error());
                return false;
            }
            return new_file(name, name, target, error);
        }
        if (S_ISLNK(s.st_mode)) {
            if (stat(name.c_str(), &s) != 0) {
                if (errno != ENOENT) {
                    error = cannot_write(name, system_error());
                    return false;
                }
                // A link to a name that does not exist yet: the file is made there.
                std::string end;
                return follow_links(name, end, error) && new_file(name, end, target, error);
            }
        }
        if (S_ISREG(s.st_mode) || S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode)) {
            // /dev/stdout, /proc/self/fd/1: the stream the tool was given, used as it is (a file
            // opened for appending keeps its earlier contents).
            for (int stream : {STDOUT_FILENO, STDERR_FILENO})
                if (is_standard_stream(s, stream)) {
                    target.kind = OutputTarget::Kind::standard_output;
                    target.descriptor = stream;
                    break;
                }
        }
        if (target.kind != OutputTarget::Kind::standard_output) {
            if (S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode)) {
                target.kind = OutputTarget::Kind::direct;
                target.path = name;
                return true;
            }
            if (!S_ISREG(s.st_mode)) return refuse_kind(name, s.st_mode, error);
            std::string end;
            if (!follow_links(name, end, error)) return false;
            target.kind = OutputTarget::Kind::replace;
            target.path = end;
            target.exists = true;
            return true;
        }
    }
    if (isatty(target.descriptor)) {
        error = "not writing a picture to a terminal; redirect standard output to a file or a program";
        return false;
    }
    return true;
}

bool write_output(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
    OutputTarget target;
    if (!find_output(name, target, error)) return false;
    if (target.kind == OutputTarget::Kind::replace) return replace(target, bytes, error);
    return write_directly(target, bytes, error);
}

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
