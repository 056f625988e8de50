// The frame log in a file or on standard output, as every native host writes it.
#pragma once

#include <ostream>
#include <string>

#include "frontend/output_file.h"
#include "frontend/session.h"

namespace frontend {

class FrameLogFile : public LineSink {
public:
    // `line_by_line`: each line is flushed as it comes, so that a reader can follow a run that
    // plays in real time; a headless run (hundreds of frames a second) leaves it to the stream's
    // buffer, flushed at the end.
    FrameLogFile(output::TextOutput& out, bool line_by_line) : out_(out), line_by_line_(line_by_line) {}

    bool write(const std::string& line, std::string& error) override {
        std::ostream& out = out_.stream();
        // Into the stream's buffer directly: the sentry and the padding of << cost more, a line
        // a frame, than the copy. A short write fails the stream as << would.
        const auto size = static_cast<std::streamsize>(line.size());
        if (out && out.rdbuf()->sputn(line.data(), size) != size) out.setstate(std::ios::badbit);
        if (line_by_line_) out.flush();
        if (out) return true;
        error = out_.failure();
        return false;
    }
    bool close(std::string& error) override { return out_.close(error); }

private:
    output::TextOutput& out_;
    bool line_by_line_;
};

}  // namespace frontend
