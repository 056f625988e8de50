// A progress line for a headless recording that takes longer than a second: frames written and
// machine time recorded, on standard error. On a terminal the line is rewritten in place; into
// a file or a pipe a line is added every second.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "frontend/recording/recorder.h"

namespace frontend {

class RecordingProgress final : public Recorder {
public:
    // `interrupted` (may be null), asked once the run has ended: true when a signal ended it, and
    // then the recording ends at the frames being coded, and says so.
    RecordingProgress(std::unique_ptr<Recorder> inner, std::string file, std::FILE* out,
                      bool (*interrupted)() = nullptr);

    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    std::string temporary_file() const override { return inner_->temporary_file(); }
    uint64_t frames_recorded() const override { return inner_->frames_recorded(); }

    static constexpr std::chrono::milliseconds quiet_time{1000};

private:
    void report(bool last);
    void tell_interrupted(uint64_t frames_in_file);
    void report(uint64_t frames, double seconds, bool last);

    std::unique_ptr<Recorder> inner_;
    std::string file_;
    std::FILE* out_;
    bool (*interrupted_)();
    bool watched_ = false;  // the writer waits in finish, and tells
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_report_;
    bool reported_ = false;
    bool started_ = false;
    uint64_t first_number_ = 0;
    uint64_t last_number_ = 0;
    bool cut_ = false;  // a signal ended the file early: it holds `cut_frames_`
    uint64_t cut_frames_ = 0;
};

}  // namespace frontend
