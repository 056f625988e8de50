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
    RecordingProgress(std::unique_ptr<Recorder> inner, std::string file, std::FILE* out);

    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    uint64_t frames_recorded() const override { return inner_->frames_recorded(); }

    static constexpr std::chrono::milliseconds quiet_time{1000};

private:
    void report(bool last);
    void report(uint64_t frames, double seconds, bool last);

    std::unique_ptr<Recorder> inner_;
    std::string file_;
    std::FILE* out_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_report_;
    bool reported_ = false;
    bool started_ = false;
    uint64_t first_number_ = 0;
    uint64_t last_number_ = 0;
};

}  // namespace frontend
