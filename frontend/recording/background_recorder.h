// Recording off the main thread, for a window: the player's thread copies each changed picture
// into a bounded queue and goes on; an encode thread hands the frames to the real recorder.
//
// A repeat of the picture before costs no copy. When the queue holds `capacity` pictures (the
// encoder is behind by that many changed frames), the player's thread waits for room: the
// recording stays complete (no frame is dropped), and the window stalls until the encoder has
// caught up. How often and how long that happened is told at the end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/recording/frame_stream.h"
#include "frontend/recording/recorder.h"

namespace frontend {

class BackgroundRecorder final : public Recorder {
public:
    static constexpr size_t default_capacity = 120;  // 2 s of changing frames, 37 MB of 640 x 480 index images

    explicit BackgroundRecorder(std::unique_ptr<Recorder> inner, size_t capacity = default_capacity);
    ~BackgroundRecorder() override;
    BackgroundRecorder(const BackgroundRecorder&) = delete;
    BackgroundRecorder& operator=(const BackgroundRecorder&) = delete;

    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    std::string temporary_file() const override { return inner_->temporary_file(); }
    uint64_t frames_recorded() const override;

    // Times the player's thread had to wait for the encoder, and for how long in all.
    uint64_t stalls() const { return stalls_; }
    double stalled_seconds() const { return stalled_seconds_; }

private:
    struct Item {
        DisplayedFrame frame;
        std::shared_ptr<vpc::IndexedFrame> picture;  // null: the same picture as the item before
    };

    void run();
    void stop_thread();

    std::unique_ptr<Recorder> inner_;
    size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    size_t queued_pictures_ = 0;
    std::vector<std::shared_ptr<vpc::IndexedFrame>> spare_;  // picture buffers to reuse
    bool closing_ = false;
    bool failed_ = false;
    std::string error_;
    FrameStream stream_;     // the player's thread's
    uint64_t recorded_ = 0;  // frames the encode thread has handed on
    uint64_t stalls_ = 0;
    double stalled_seconds_ = 0;
    std::thread thread_;
};

}  // namespace frontend
