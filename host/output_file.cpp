#include "host/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace player {
namespace {

constexpr mode_t file_mode = 0666;  // less the umask, as open() applies it
constexpr int name_attempts = 100;

std::string hex_suffix(std::mt19937_64& random) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

}  // namespace

std::string write_error(const std::filesystem::path& file, int code) {
    std::string reason;
    if (code == ENOSPC)
        reason = "the disk is full";
    else if (code == EFBIG)
        reason = "the file grew past the largest size allowed";
    else if (code == EDQUOT)
        reason = "the disk quota is used up";
    else
        reason = std::strerror(code);
    return "cannot write '" + file.string() + "': " + reason;
}

bool OutputFile::create(const std::filesystem::path& destination, std::string& error) {
    discard();
    destination_ = destination;
    struct stat existing {};
    if (stat(destination.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        fd_ = open(destination.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot create '" + destination.string() + "': " + std::strerror(errno);
            return false;
        }
        seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
        return true;
    }
    std::filesystem::path folder = destination.parent_path();
    std::string name = destination.filename().string();
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(getpid()));
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::filesystem::path candidate = folder / ("." + name + "." + hex_suffix(random) + ".part");
        fd_ = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode);
        if (fd_ >= 0) {
            temporary_ = candidate;
            seekable_ = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = "cannot create '" + destination.string() + "': " + std::strerror(errno);
    return false;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write '" + destination_.string() + "': the file is not open";
        return false;
    }
    int closed = close(fd_);
    int close_errno = errno;
    fd_ = -1;
    if (closed != 0) {
        error = write_error(destination_, close_errno);
        discard();
        return false;
    }
    if (temporary_.empty()) return true;
    if (rename(temporary_.c_str(), destination_.c_str()) != 0) {
        error = "cannot name the recording '" + destination_.string() + "': " + std::strerror(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

bool OutputFile::finish(bool ok, std::string& error) {
    std::string commit_error;
    if (ok && !commit(commit_error)) {
        error = "--record: " + commit_error;
        ok = false;
    }
    if (!ok) discard();
    return ok;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace player
