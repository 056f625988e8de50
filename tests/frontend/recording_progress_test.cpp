// The progress line's word on a recording that a signal cut short: what the file holds, never
// the frames it was given.
#include "frontend/recording/recording_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using frontend::DisplayedFrame;
using frontend::Recorder;
using frontend::RecordingProgress;

// A writer that codes behind `add` and, at `finish`, is cut and holds `kept` frames.
class CutWriter final : public Recorder {
public:
    explicit CutWriter(uint64_t kept) : kept_(kept) {}
    bool add(const DisplayedFrame&, std::string&) override { return ++given_, true; }
    bool finish(uint64_t, std::string&) override {
        if (watch_.cut && watch_.cut() && watch_.cut_at) watch_.cut_at(kept_);
        return true;
    }
    uint64_t frames_recorded() const override { return given_; }
    bool watch_finish(FinishWatch watch) override {
        watch_ = std::move(watch);
        return true;
    }

private:
    uint64_t kept_;
    uint64_t given_ = 0;
    FinishWatch watch_;
};

bool interrupted() { return true; }

std::string cut_run(uint64_t kept) {
    std::FILE* out = std::tmpfile();
    {
        RecordingProgress progress(std::make_unique<CutWriter>(kept), "run.mp4", out, interrupted);
        std::string error;
        for (uint64_t n = 10; n < 20; ++n) progress.add({n, 0, nullptr, false, n}, error);
        progress.finish(20, error);
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

TEST(RecordingProgress, ACutRecordingSaysWhereItsFileEndsAndCountsWhatTheFileHolds) {
    struct Case {
        uint64_t kept;
        const char* said;
        const char* last_line;
    } cases[] = {
        {3, "interrupted: run.mp4 ends at frame 12; Ctrl-C again abandons it", "'run.mp4': 3 frames,"},
        {1, "interrupted: run.mp4 ends at frame 10;", "'run.mp4': 1 frame,"},
        // A large picture's encoders may not have finished a frame yet: no frame to name.
        {0, "interrupted: run.mp4 holds no frame", "'run.mp4': 0 frames,"},
    };
    for (const Case& c : cases) {
        const std::string text = cut_run(c.kept);
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_NE(text.find(c.last_line), std::string::npos) << text;
        EXPECT_EQ(text.find("10 frames"), std::string::npos) << "counts the frames given, not kept:\n" << text;
    }
}

}  // namespace
