// A recording's file: written under a temporary name beside its destination, with the mode the
// other outputs get (0666 less the umask), and renamed into place when complete. A recording
// that fails leaves nothing behind, and a file it would have replaced stays as it was.
// A destination that exists and is not a regular file (a pipe, /dev/null) is written directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace player {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with `error` (naming `destination`) when the file cannot be created.
    bool create(const std::filesystem::path& destination, std::string& error);
    int fd() const { return fd_; }
    bool seekable() const { return seekable_; }
    const std::filesystem::path& destination() const { return destination_; }

    // Closes the file and gives it its name. False with `error` when that fails (the file is
    // then removed).
    bool commit(std::string& error);
    // Closes the file and removes it (a direct write is only closed).
    void discard();
    // The end of a recording: commits the file when `ok`, discards it otherwise. False when the
    // recording had failed or the commit fails (`error` then says "--record: ..." why).
    bool finish(bool ok, std::string& error);

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;  // empty: writing the destination itself
    int fd_ = -1;
    bool seekable_ = false;
};

// "cannot write 'FILE': REASON" for errno `code`, with the disk-full cases said plainly.
std::string write_error(const std::filesystem::path& file, int code);

}  // namespace player
