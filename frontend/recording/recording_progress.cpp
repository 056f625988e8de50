#include "frontend/recording/recording_progress.h"

#include <unistd.h>

namespace frontend {
namespace {

constexpr double frame_seconds = 1001.0 / 60000.0;

}  // namespace

RecordingProgress::RecordingProgress(std::unique_ptr<Recorder> inner, std::string file, std::FILE* out,
                                     bool (*interrupted)())
    : inner_(std::move(inner)),
      file_(std::move(file)),
      out_(out),
      interrupted_(interrupted),
      terminal_(isatty(fileno(out)) == 1),
      start_(std::chrono::steady_clock::now()),
      next_report_(start_ + quiet_time) {
    FinishWatch watch;
    // While the last frames are coded, the line counts what is already in the file.
    watch.progress = [this](uint64_t frames_written) {
        auto now = std::chrono::steady_clock::now();
        if (now < next_report_) return;
        report(frames_written, static_cast<double>(frames_written) * frame_seconds, false);
        next_report_ = now + std::chrono::seconds(terminal_ ? 0 : 1) + std::chrono::milliseconds(terminal_ ? 250 : 0);
    };
    watch.cut = [this] { return interrupted_ != nullptr && interrupted_(); };
    watch.cut_at = [this](uint64_t frames_written) { tell_interrupted(frames_written); };
    watched_ = inner_->watch_finish(std::move(watch));
}

void RecordingProgress::tell_interrupted(uint64_t frames_in_file) {
    cut_ = true;
    cut_frames_ = frames_in_file;
    const char* before = terminal_ && reported_ ? "\n" : "";
    if (frames_in_file == 0) {
        // A large picture's encoders may have finished nothing yet: the file is complete, and empty.
        std::fprintf(
            out_,
            "%sintro: interrupted: %s holds no frame (its encoders had finished none); Ctrl-C again abandons it\n",
            before, file_.c_str());
    } else {
        std::fprintf(out_, "%sintro: interrupted: %s ends at frame %llu; Ctrl-C again abandons it\n", before,
                     file_.c_str(), static_cast<unsigned long long>(first_number_ + frames_in_file - 1));
    }
    std::fflush(out_);
    reported_ = false;
}

void RecordingProgress::report(bool last) {
    double seconds = started_ ? static_cast<double>(last_number_ + 1 - first_number_) * frame_seconds : 0.0;
    report(inner_->frames_recorded(), seconds, last);
}

void RecordingProgress::report(uint64_t frames, double seconds, bool last) {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "%sintro: recording '%s': %llu frame%s, %.2f s of machine time in %.1f s%s",
                 terminal_ ? "\r" : "", file_.c_str(), static_cast<unsigned long long>(frames), frames == 1 ? "" : "s",
                 seconds, wall, terminal_ && !last ? "" : "\n");
    std::fflush(out_);
    reported_ = true;
}

bool RecordingProgress::add(const DisplayedFrame& frame, std::string& error) {
    if (!started_) {
        started_ = true;
        first_number_ = frame.number;
    }
    last_number_ = frame.number;
    bool ok = inner_->add(frame, error);
    auto now = std::chrono::steady_clock::now();
    if (now >= next_report_) {
        report(false);
        next_report_ = now + std::chrono::seconds(terminal_ ? 0 : 1) + std::chrono::milliseconds(terminal_ ? 250 : 0);
    }
    return ok;
}

bool RecordingProgress::finish(uint64_t end_frame, std::string& error) {
    // A writer that does not code behind `add` has little left to do: it ends where the run did.
    if (!watched_ && interrupted_ != nullptr && interrupted_() && started_)
        tell_interrupted(last_number_ + 1 - first_number_);
    bool ok = inner_->finish(end_frame, error);
    inner_->watch_finish({});
    // The last line counts what the file holds, which a cut makes fewer than the frames given.
    if (cut_)
        report(cut_frames_, static_cast<double>(cut_frames_) * frame_seconds, true);
    else if (reported_ || std::chrono::steady_clock::now() >= start_ + quiet_time)
        report(true);
    return ok;
}

}  // namespace frontend
