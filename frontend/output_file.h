// Every file the programs write goes through here: recordings, screenshots, the frame log and
// the picture tool's outputs. One policy, by what the name stands for:
//   - a regular file, or a name that does not exist yet: written as a file without a name in its
//     folder (O_TMPFILE), flushed to disk and linked in when complete, over the old file by a
//     rename from a moment's temporary name; where the file system has no unnamed files, under a
//     temporary name beside it (".NAME.<hex>.part", NAME shortened to fit), which every exit
//     removes. The replaced file's mode is kept (and owner, where allowed); a new file gets 0666
//     less the umask, as any program's output;
//   - a symbolic link, or a chain of them: followed to the end, and the file there written the
//     same way; the links stay as they are (a dangling link makes the file it names);
//   - a FIFO, a character device, "-" or a name for the program's own standard output or error
//     (/dev/stdout, found by device and inode): written in place, as `cat` would;
//   - a folder, a block device, a socket or a missing folder: refused before anything is made.
// A failure removes the temporary and leaves the old file as it was. Call prepare_process() first
// thing in main. Messages read
// "cannot write 'NAME': REASON", the reason in plain words ("the disk is full",
// "read-only file system"), once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace output {

// A picture is no text for a terminal; a frame log is.
enum class Terminal { allowed, refused };

struct Target {
    enum class Kind { replace, direct, standard_stream };
    Kind kind = Kind::replace;
    std::string name;     // as the user gave it, for messages
    std::string path;     // replace: the file renamed over (links followed); direct: what is opened
    int descriptor = -1;  // standard_stream: 1 or 2
    bool exists = false;  // replace: a file is there now
};

// What `name` stands for and how it would be written, creating nothing; false with `error`
// when it cannot be written (a folder, a missing folder, a read-only file system, ...).
bool find_target(const std::string& name, Target& target, std::string& error, Terminal terminal = Terminal::allowed);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens what `name` stands for: the temporary beside a file, or the FIFO, device or stream
    // itself. False with `error` when it cannot be.
    bool create(const std::filesystem::path& name, std::string& error, Terminal terminal = Terminal::allowed);
    int fd() const { return fd_; }
    // Seeking is only offered where it reaches the start of what this file writes.
    bool seekable() const { return seekable_; }
    const std::string& name() const { return target_.name; }
    // The temporary being written under its own name; empty when the file is written in place.
    const std::string& temporary() const { return temporary_; }
    // The program's own standard output ("-", /dev/stdout): other text for it must go the same way.
    bool standard_output() const { return target_.kind == Target::Kind::standard_stream && target_.descriptor == 1; }

    // All of `data`, or false with the reason kept for `write_failure` and `commit`.
    bool write(const void* data, size_t size);
    // Has the disk start writing what is written so far, without waiting for it, where the file
    // is flushed before it takes its name: that flush then has less left to wait for.
    void start_writeback() const;
    // "cannot write 'NAME': REASON" for the first write that failed; empty when none did.
    std::string write_failure() const;

    // Flushes, closes and gives the file its name. False with `error` when that or an earlier
    // write failed (the temporary is then removed).
    bool commit(std::string& error);
    // Closes the file and removes the temporary; a FIFO or device is only closed.
    void discard();
    // Commits when `ok`, discards otherwise. False when `ok` was false or the commit failed;
    // a commit's error is then `option` + ": " + why.
    bool finish(bool ok, const char* option, std::string& error);

private:
    bool link_unnamed(std::string& error);

    Target target_;
    std::string temporary_;  // replace: the named file being written, empty while it has no name
    int fd_ = -1;
    bool seekable_ = false;
    int write_errno_ = 0;
};

// The whole of `bytes` to `name` by the rules above; false with `error`, nothing changed on a
// file.
bool write_output(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error,
                  Terminal terminal = Terminal::allowed);

// For the start of every program that writes outputs: descriptors 0 to 2 made valid (on
// /dev/null where closed), so that no output takes one; SIGPIPE and SIGXFSZ ignored, so that
// they come back as the write errors EPIPE and EFBIG; named temporaries removed at exit.
void prepare_process();
// Unlinks the named temporaries that exist now; safe in a signal handler.
void remove_temporaries_now();

// "cannot write 'NAME': REASON" for errno `code`.
std::string write_error(const std::filesystem::path& name, int code);
// errno `code` in plain words: "the disk is full", "read-only file system", ...
std::string reason(int code);

// A text stream into an OutputFile, for line-by-line outputs (the frame log).
class TextOutput : public std::streambuf {
public:
    bool create(const std::filesystem::path& name, std::string& error) { return file_.create(name, error); }
    std::ostream& stream() { return stream_; }
    bool standard_output() const { return file_.standard_output(); }
    // "cannot write ...: REASON" once a write failed; empty before.
    std::string failure() const { return file_.write_failure(); }
    // Flushes and commits; false with `error`.
    bool close(std::string& error);

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

private:
    bool drain();

    OutputFile file_;
    // A pipe's block, as stdio would buffer it: a reader of a headless run's log sees it come
    // within a few dozen lines (and a writer blocked on a full pipe stops that early).
    std::vector<char> buffer_ = std::vector<char>(4096);
    size_t used_ = 0;
    std::ostream stream_{this};
};

}  // namespace output
