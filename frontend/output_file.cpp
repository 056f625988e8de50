#include "frontend/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace output {
namespace {

namespace fs = std::filesystem;

// As many links as Linux follows before it says ELOOP.
constexpr int link_limit = 40;
// Less the umask, as open() applies it: the mode of any program's new output.
constexpr mode_t new_file_mode = 0666;
constexpr int name_attempts = 100;
// "." + 16 hex digits + ".part", after the target's own name.
constexpr size_t temporary_affix = 1 + 1 + 16 + 5;
constexpr size_t name_max = NAME_MAX;

// The named temporaries that exist now, so that an exit that skips destructors (std::exit, a
// signal's handler) can still remove them. Plain slots, read without locks from a handler.
constexpr size_t temporary_slots = 64;
std::array<std::atomic<char*>, temporary_slots> live_temporaries{};

void remember_temporary(const std::string& path) {
    char* copy = strdup(path.c_str());
    if (copy == nullptr) return;
    for (auto& slot : live_temporaries) {
        char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, copy)) return;
    }
    std::free(copy);  // more outputs at once than slots: the destructor still removes it
}

void forget_temporary(const std::string& path) {
    for (auto& slot : live_temporaries) {
        char* held = slot.load();
        if (held != nullptr && path == held && slot.compare_exchange_strong(held, nullptr)) {
            std::free(held);
            return;
        }
    }
}

extern "C" void remove_temporaries_at_exit() { remove_temporaries_now(); }

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string cannot_write(const std::string& name, const std::string& why) {
    return "cannot write " + quoted(name) + ": " + why;
}

std::string folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Follows symbolic links from `name` to the first name that is not one (it may not exist).
// By hand, because the end may not exist yet and the temporary goes beside it.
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
    error = cannot_write(name, reason(ELOOP));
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
        error = cannot_write(name, "it is a block device; outputs go to files, FIFOs and character devices");
    else if (S_ISSOCK(mode))
        error = cannot_write(name, "it is a socket");
    else
        error = cannot_write(name, "it is neither a file, a FIFO nor a character device");
    return false;
}

// A file renamed into place at `path`: its folder must be there and take a new name.
bool replace_at(const std::string& path, bool exists, Target& target, std::string& error) {
    if (fs::path(path).filename().empty()) {
        error = cannot_write(target.name, "not a file name");
        return false;
    }
    const std::string folder = folder_of(path);
    struct stat s {};
    if (stat(folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        error = cannot_write(target.name, "the folder " + quoted(folder) + " does not exist");
        return false;
    }
    // Asks the file system (a read-only one says so even to root) without making anything.
    if (access(folder.c_str(), W_OK) != 0) {
        error = cannot_write(target.name, reason(errno));
        return false;
    }
    target.kind = Target::Kind::replace;
    target.path = path;
    target.exists = exists;
    return true;
}

// The temporary's name beside `end`: ".NAME.<hex>.part", NAME cut short where the whole would
// pass the longest name the file system takes.
std::string temporary_name(const fs::path& end, const std::string& suffix) {
    std::string base = end.filename().string();
    if (base.size() + temporary_affix > name_max) base.resize(name_max - temporary_affix);
    return (end.parent_path() / ("." + base + "." + suffix + ".part")).string();
}

std::string random_suffix() {
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(getpid()));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

}  // namespace

std::string reason(int code) {
    switch (code) {
        case ENOSPC: return "the disk is full";
        case EFBIG: return "the file grew past the largest size allowed";
        case EDQUOT: return "the disk quota is used up";
        case EROFS: return "read-only file system";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "it is a folder";
        case ELOOP: return "too many levels of symbolic links";
        case EPIPE: return "the reader went away";
        default: break;
    }
    std::string text = std::strerror(code);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

void remove_temporaries_now() {
    for (auto& slot : live_temporaries) {
        char* held = slot.load();
        if (held != nullptr) unlink(held);
    }
}

void prepare_process() {
    // A closed standard descriptor would be the next file opened: a recording would take
    // descriptor 1 and get the program's text. /dev/null holds the place.
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    // A reader that went away and a file size limit are write errors, named by the output
    // they hit (EPIPE, EFBIG), not deaths without a word that lose the other outputs.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    static bool registered = false;
    if (!registered) registered = std::atexit(remove_temporaries_at_exit) == 0;
}

std::string write_error(const fs::path& name, int code) { return cannot_write(name.string(), reason(code)); }

bool find_target(const std::string& name, Target& target, std::string& error, Terminal terminal) {
    target = Target{};
    target.name = name;
    if (name.empty()) {
        error = "cannot write to an empty file name";
        return false;
    }
    if (name == "-") {
        target.name = "standard output";
        target.kind = Target::Kind::standard_stream;
        target.descriptor = STDOUT_FILENO;
    } else {
        struct stat s {};
        if (lstat(name.c_str(), &s) != 0) {
            if (errno != ENOENT) {
                error = cannot_write(name, reason(errno));
                return false;
            }
            return replace_at(name, false, target, error);
        }
        if (S_ISLNK(s.st_mode) && stat(name.c_str(), &s) != 0) {
            if (errno != ENOENT) {
                error = cannot_write(name, reason(errno));
                return false;
            }
            // A link to a name not there yet: the file is made where it leads.
            std::string end;
            return follow_links(name, end, error) && replace_at(end, false, target, error);
        }
        if (S_ISREG(s.st_mode) || S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode)) {
            // /dev/stdout, /proc/self/fd/1: the stream the program was given, used as it is (a
            // file opened for appending keeps its earlier contents).
            for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
                if (is_standard_stream(s, stream)) {
                    target.kind = Target::Kind::standard_stream;
                    target.descriptor = stream;
                    break;
                }
            }
        }
        if (target.kind != Target::Kind::standard_stream) {
            if (S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode)) {
                if (access(name.c_str(), W_OK) != 0) {
                    error = cannot_write(name, reason(errno));
                    return false;
                }
                target.kind = Target::Kind::direct;
                target.path = name;
                return true;
            }
            if (!S_ISREG(s.st_mode)) return refuse_kind(name, s.st_mode, error);
            std::string end;
            return follow_links(name, end, error) && replace_at(end, true, target, error);
        }
    }
    if (terminal == Terminal::refused && isatty(target.descriptor)) {
        error = "not writing a picture to a terminal; redirect standard output to a file or a program";
        return false;
    }
    return true;
}

bool OutputFile::create(const fs::path& name, std::string& error, Terminal terminal) {
    discard();
    write_errno_ = 0;
    if (!find_target(name.string(), target_, error, terminal)) return false;
    switch (target_.kind) {
        case Target::Kind::standard_stream: {
            fd_ = target_.descriptor;
            // A stream that was handed over part-way (after other output, or for appending) cannot
            // be rewritten from its start: a muxer that seeks would overwrite what was there.
            off_t at = lseek(fd_, 0, SEEK_CUR);
            int flags = fcntl(fd_, F_GETFL);
            seekable_ = at == 0 && flags >= 0 && (flags & O_APPEND) == 0;
            return true;
        }
        case Target::Kind::direct:
            // No O_CREAT: the FIFO or device is there, and nothing else is made in its place.
            fd_ = open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                error = cannot_write(target_.name, reason(errno));
                return false;
            }
            seekable_ = lseek(fd_, 0, SEEK_CUR) == 0;
            return true;
        case Target::Kind::replace: break;
    }
    const fs::path end(target_.path);
    // Without a name until it is complete, where the file system can: nothing is left behind
    // by a kill, and the name's length is the target's own.
    fd_ = open(folder_of(end).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        error = cannot_write(target_.name, reason(errno));
        return false;
    }
    for (int attempt = 0; fd_ < 0 && attempt < name_attempts; ++attempt) {
        std::string candidate = temporary_name(end, random_suffix());
        fd_ = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
        if (fd_ >= 0) {
            temporary_ = candidate;
            remember_temporary(temporary_);
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error = cannot_write(target_.name, reason(errno));
        return false;
    }
    seekable_ = true;
    struct stat old {};
    if (target_.exists && stat(target_.path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Owner first: a change of owner clears the set-user-ID bits the mode then restores.
        if (fchown(fd_, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the file stays the writer's.
        }
        if (fchmod(fd_, old.st_mode & 07777) != 0) {
            error = cannot_write(target_.name, "cannot keep its mode: " + reason(errno));
            discard();
            return false;
        }
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0) {
        if (write_errno_ == 0) write_errno_ = EBADF;
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (write_errno_ == 0) write_errno_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string OutputFile::write_failure() const {
    return write_errno_ == 0 ? std::string() : cannot_write(target_.name, reason(write_errno_));
}

void OutputFile::start_writeback() const {
    if (fd_ >= 0 && target_.kind == Target::Kind::replace) (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = write_errno_ != 0 ? write_failure() : cannot_write(target_.name, "the file is not open");
        discard();
        return false;
    }
    if (write_errno_ != 0) {
        error = write_failure();
        discard();
        return false;
    }
    if (target_.kind == Target::Kind::standard_stream) {
        fd_ = -1;
        return true;
    }
    // On disk before it takes the name, so that a crash leaves the old file or the whole new one.
    int code = 0;
    if (target_.kind == Target::Kind::replace && fsync(fd_) != 0) code = errno;
    if (target_.kind != Target::Kind::replace || !temporary_.empty()) {
        if (close(fd_) != 0 && code == 0) code = errno;
        fd_ = -1;
    }
    if (code != 0) {
        error = cannot_write(target_.name, reason(code));
        discard();
        return false;
    }
    if (target_.kind == Target::Kind::replace && temporary_.empty() && !link_unnamed(error)) {
        discard();
        return false;
    }
    if (temporary_.empty()) return true;
    if (std::rename(temporary_.c_str(), target_.path.c_str()) != 0) {
        error = cannot_write(target_.name, reason(errno));
        discard();
        return false;
    }
    forget_temporary(temporary_);
    temporary_.clear();
    return true;
}

bool OutputFile::link_unnamed(std::string& error) {
    // A name for the open file: through /proc (any user), else AT_EMPTY_PATH (which needs
    // CAP_DAC_READ_SEARCH). linkat never replaces, so an existing file is replaced by a rename
    // from a temporary name, which then exists only between the two calls.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto link_as = [&](const std::string& name) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        const int via_proc = errno;
        if (via_proc == EEXIST) return via_proc;
        if (linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        return errno == EEXIST ? EEXIST : via_proc;
    };
    int code = target_.exists ? EEXIST : link_as(target_.path);
    for (int attempt = 0; code == EEXIST && attempt < name_attempts; ++attempt) {
        std::string candidate = temporary_name(fs::path(target_.path), random_suffix());
        code = link_as(candidate);
        if (code == 0) {
            temporary_ = candidate;
            remember_temporary(temporary_);
        }
    }
    const int closed = close(fd_) != 0 ? errno : 0;
    fd_ = -1;
    if (code == 0) code = closed;
    if (code != 0) {
        error = cannot_write(target_.name, reason(code));
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0 && target_.kind != Target::Kind::standard_stream) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        forget_temporary(temporary_);
    }
    temporary_.clear();
}

bool OutputFile::finish(bool ok, const char* option, std::string& error) {
    std::string commit_error;
    if (ok && !commit(commit_error)) {
        error = std::string(option) + ": " + commit_error;
        ok = false;
    }
    if (!ok) discard();
    return ok;
}

bool write_output(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error, Terminal terminal) {
    OutputFile file;
    if (!file.create(name, error, terminal)) return false;
    file.write(bytes.data(), bytes.size());
    return file.commit(error);
}

bool TextOutput::drain() {
    bool ok = used_ == 0 || file_.write(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

TextOutput::int_type TextOutput::overflow(int_type c) {
    if (used_ == buffer_.size() && !drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    buffer_[used_++] = traits_type::to_char_type(c);
    return c;
}

std::streamsize TextOutput::xsputn(const char* data, std::streamsize size) {
    auto count = static_cast<size_t>(size);
    if (used_ + count > buffer_.size() && !drain()) return 0;
    if (count >= buffer_.size()) return file_.write(data, count) ? size : 0;
    std::memcpy(buffer_.data() + used_, data, count);
    used_ += count;
    return size;
}

int TextOutput::sync() { return drain() ? 0 : -1; }

bool TextOutput::close(std::string& error) {
    stream_.flush();
    drain();
    return file_.commit(error);
}

}  // namespace output
