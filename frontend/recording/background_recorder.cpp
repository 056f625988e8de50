#include "frontend/recording/background_recorder.h"

#include <chrono>

namespace frontend {

BackgroundRecorder::BackgroundRecorder(std::unique_ptr<Recorder> inner, size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity == 0 ? 1 : capacity) {
    thread_ = std::thread([this] { run(); });
}

BackgroundRecorder::~BackgroundRecorder() { stop_thread(); }

void BackgroundRecorder::stop_thread() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

uint64_t BackgroundRecorder::frames_recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

bool BackgroundRecorder::add(const DisplayedFrame& frame, std::string& error) {
    FrameStream::Kind kind = stream_.take(frame);
    std::unique_lock lock(mutex_);
    if (failed_) {
        error = error_;
        return false;
    }
    if (kind == FrameStream::Kind::stale) return true;
    bool repeat = kind == FrameStream::Kind::repeat;
    Item item;
    item.frame = frame;
    item.frame.picture = nullptr;
    // The encoder is handed the picture before again for a repeat, so to it the indices are the
    // same; new ones (a picture drawn while every colour is black) are told with the next fresh
    // picture.
    item.frame.same_indices = repeat || stream_.same_indices();
    if (!repeat && frame.picture != nullptr) {
        if (queued_pictures_ >= capacity_) {
            ++stalls_;
            auto start = std::chrono::steady_clock::now();
            changed_.wait(lock, [this] { return queued_pictures_ < capacity_ || failed_; });
            stalled_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (failed_) {
                error = error_;
                return false;
            }
        }
        std::shared_ptr<vpc::IndexedFrame> copy;
        if (!spare_.empty()) {
            copy = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        if (copy == nullptr) copy = std::make_shared<vpc::IndexedFrame>();
        *copy = *frame.picture;  // reuses the buffer's storage
        lock.lock();
        item.picture = std::move(copy);
        ++queued_pictures_;
    }
    queue_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void BackgroundRecorder::run() {
    std::shared_ptr<vpc::IndexedFrame> last;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, and everything is written
        Item item = std::move(queue_.front());
        queue_.pop_front();
        bool fresh = item.picture != nullptr;
        if (fresh) {
            if (last != nullptr && last.use_count() == 1) spare_.push_back(std::move(last));
            last = std::move(item.picture);
        }
        bool skip = failed_;
        lock.unlock();
        std::string error;
        bool ok = true;
        if (!skip) {
            item.frame.picture = last.get();
            ok = inner_->add(item.frame, error);
        }
        lock.lock();
        if (fresh) --queued_pictures_;
        if (ok && !skip) ++recorded_;
        if (!ok && !failed_) {
            failed_ = true;
            error_ = error;
        }
        changed_.notify_all();
    }
}

bool BackgroundRecorder::finish(uint64_t end_frame, std::string& error) {
    stop_thread();
    std::string inner_error;
    bool ok = inner_->finish(end_frame, inner_error);
    if (failed_) {
        error = error_;
        return false;
    }
    if (!ok) error = inner_error;
    return ok;
}

}  // namespace frontend
