#include "frontend/recording/video/segment_encoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace frontend {
namespace {
bool fit(AVPacket* packet);
}  // namespace

SegmentEncoder::~SegmentEncoder() {
    stop();
    avcodec_free_context(&spare_);
    for (auto& segment : segments_) {
        for (size_t i = segment->handed_out; i < segment->packets.size(); ++i) av_packet_free(&segment->packets[i]);
    }
}

void SegmentEncoder::start(OpenEncoder open, AVCodecContext* first, MakeConverter converter, int workers,
                           bool keep_encoders, size_t queued_pictures, size_t queued_bytes) {
    open_ = std::move(open);
    spare_ = first;
    make_converter_ = std::move(converter);
    keep_encoders_ = keep_encoders;
    picture_limit_ = std::max<size_t>(1, queued_pictures);
    byte_limit_ = queued_bytes;
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { work(); });
}

void SegmentEncoder::wake_all() {
    for (auto& s : segments_) s->fed.notify_all();
    work_ready_.notify_all();
    room_.notify_all();
    ready_.notify_all();
}

void SegmentEncoder::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

bool SegmentEncoder::send(QueuedPicture picture, bool new_segment, Failure& failure) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue takes any picture, whatever its image's size.
    sender_waiting_ = true;
    room_.wait(lock, [&] {
        return failed_ || queued_ == 0 ||
               (queued_ < picture_limit_ && queued_bytes_ + picture.new_image_bytes <= byte_limit_);
    });
    sender_waiting_ = false;
    if (failed_) {
        failure = failure_;
        return false;
    }
    // Only this thread takes segments out of the list: those named here outlive the lock.
    Segment* ended = nullptr;
    bool fresh = new_segment || segments_.empty() || segments_.back()->ended;
    if (fresh) {
        if (!segments_.empty()) (ended = segments_.back().get())->ended = true;
        segments_.push_back(std::make_unique<Segment>());
    }
    Segment* fed = segments_.back().get();
    queued_bytes_ += picture.new_image_bytes;
    fed->pictures.push_back(std::move(picture));
    ++queued_;
    lock.unlock();
    if (ended != nullptr) ended->fed.notify_one();
    if (fresh)
        work_ready_.notify_one();
    else
        fed->fed.notify_one();
    return true;
}

void SegmentEncoder::take_ready(std::deque<AVPacket*>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!segments_.empty()) {
        Segment& first = *segments_.front();
        if (first.discarded) {
            // Left out by a cut, and still coded by its worker until it notices: it goes once done.
            if (!first.done) return;
            for (size_t i = first.handed_out; i < first.packets.size(); ++i) av_packet_free(&first.packets[i]);
            segments_.pop_front();
            continue;
        }
        if (cutting_ && (!first.done || first.cut_short)) {
            // Cut: its packets only once its worker has stopped, and only those that stand alone.
            if (!first.done) return;
            size_t keep = whole_prefix(first);
            for (; first.handed_out < keep; ++first.handed_out)
                out.push_back(std::exchange(first.packets[first.handed_out], nullptr));
            // The segments after it are left out. One that a worker still codes stays (the worker
            // writes into it until it stops) and goes once done.
            for (auto& s : segments_) {
                for (size_t i = s->handed_out; i < s->packets.size(); ++i) av_packet_free(&s->packets[i]);
                s->handed_out = s->packets.size();
                s->discarded = true;
            }
            segments_.erase(
                std::remove_if(segments_.begin(), segments_.end(), [](const auto& s) { return s->done || !s->taken; }),
                segments_.end());
            return;
        }
        for (; first.handed_out < first.packets.size(); ++first.handed_out)
            out.push_back(std::exchange(first.packets[first.handed_out], nullptr));
        if (!first.done) return;
        segments_.pop_front();
    }
}

size_t SegmentEncoder::whole_prefix(const Segment& segment) {
    // The packets come in decoding order; a run of them from the first is a stream of its own
    // when the frames it shows are all the frames sent up to the latest of them.
    size_t best = 0;
    int64_t latest = INT64_MIN;
    for (size_t k = 0; k < segment.packet_pts.size(); ++k) {
        latest = std::max(latest, segment.packet_pts[k]);
        auto upto = static_cast<size_t>(std::upper_bound(segment.sent.begin(), segment.sent.end(), latest) -
                                        segment.sent.begin());
        if (upto == k + 1) best = k + 1;
    }
    return best;
}

void SegmentEncoder::cut() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cutting_ = true;
        cut_deadline_ = std::chrono::steady_clock::now() + cut_time;
        for (auto& s : segments_) {
            if (!s->taken) s->taken = s->done = s->cut_short = true;  // no worker will code it
            if (!s->pictures.empty()) s->cut_short = true;
            queued_ -= s->pictures.size();
            for (const QueuedPicture& p : s->pictures) queued_bytes_ -= p.new_image_bytes;
            s->pictures.clear();
        }
        wake_all();
    }
}

bool SegmentEncoder::finish(Failure& failure, const std::function<bool()>& write, std::chrono::milliseconds poll) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!segments_.empty()) {
        segments_.back()->ended = true;
        segments_.back()->fed.notify_one();
    }
    finishing_ = true;
    work_ready_.notify_all();
    for (;;) {
        bool ready = false, all_done = false;
        ready_.wait_for(lock, poll, [&] {
            ready = !segments_.empty() &&
                    (segments_.front()->handed_out < segments_.front()->packets.size() || segments_.front()->done);
            all_done = std::all_of(segments_.begin(), segments_.end(), [](const auto& s) { return s->done; });
            return failed_ || ready || all_done;
        });
        if (failed_) {
            failure = failure_;
            return false;
        }
        lock.unlock();
        if (!write()) return false;
        lock.lock();
        if (all_done) return true;
    }
}

void SegmentEncoder::work() {
    AVCodecContext* encoder = nullptr;  // kept between segments when keep_encoders_
    std::unique_ptr<FrameConverter> converter = make_converter_();
    for (;;) {
        Segment* segment = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            bool untaken = false;
            work_ready_.wait(lock, [&] {
                untaken = std::any_of(segments_.begin(), segments_.end(), [](const auto& s) { return !s->taken; });
                return stopping_ || cutting_ || untaken || finishing_;
            });
            // Once the last segment is out, a worker with nothing left frees its encoder at once,
            // beside the others still coding, not after the last of them.
            if (stopping_ || cutting_ || !untaken) break;
            for (auto& s : segments_) {
                if (!s->taken) {
                    segment = s.get();
                    segment->taken = true;
                    break;
                }
            }
        }
        Failure failure;
        bool ok = code_segment(*segment, encoder, *converter, failure);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ok && !failed_) {
                failed_ = true;
                failure_ = failure;
                room_.notify_all();
            }
            segment->done = true;
        }
        ready_.notify_one();
    }
    avcodec_free_context(&encoder);
    converter.reset();
}

size_t SegmentEncoder::frames_sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_sent_;
}

bool SegmentEncoder::code_segment(Segment& segment, AVCodecContext*& encoder, FrameConverter& converter,
                                  Failure& failure) {
    if (encoder == nullptr) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(encoder, spare_);
        }
        if (encoder == nullptr) encoder = open_(failure.message);
        if (encoder == nullptr) return false;
    }
    bool ok = true;
    for (;;) {
        QueuedPicture picture;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            segment.fed.wait(lock, [&] { return stopping_ || cutting_ || !segment.pictures.empty() || segment.ended; });
            if (cutting_ || segment.pictures.empty()) break;  // ended, stopping or cut
            picture = std::move(segment.pictures.front());
            segment.pictures.pop_front();
            segment.sent.push_back(picture.pts);
            ++frames_sent_;
        }
        AVFrame* frame = ok ? converter.convert(picture) : nullptr;
        if (ok && frame == nullptr) {
            failure.message = "--record: the picture cannot be converted for the encoder";
            ok = false;
        }
        bool sender_waits = false;
        {
            // Counted out once converted: the image may go now.
            std::lock_guard<std::mutex> lock(mutex_);
            --queued_;
            queued_bytes_ -= picture.new_image_bytes;
            sender_waits = sender_waiting_;
        }
        picture.image.reset();
        if (sender_waits) room_.notify_one();
        if (ok) {
            size_t before = packets_in(segment);
            int code = avcodec_send_frame(encoder, frame);
            if (code < 0) {
                failure.code = code;
                ok = false;
            } else {
                ok = drain(encoder, segment, failure);
            }
            // A kept encoder is never flushed: each frame must have come out at once.
            if (ok && keep_encoders_ && packets_in(segment) != before + 1) {
                failure.message = "--record: the encoder held back a frame it was to code at once";
                ok = false;
            }
        }
        av_frame_free(&frame);
    }
    bool cut = false, flush = !keep_encoders_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cut = cutting_;
        if (cut) {
            // Cut: the first segment not yet done gives the frames its encoder has been sent, and
            // the stream ends with them; the segments after it are not waited for.
            segment.cut_short = true;
            auto first = std::find_if(segments_.begin(), segments_.end(), [](const auto& s) { return !s->done; });
            flush = flush && first != segments_.end() && first->get() == &segment;
        }
    }
    if (!keep_encoders_ || cut) {
        // The encoder gives what it holds back, and goes: the next segment starts afresh. Cut, it
        // gives what it codes by the cut's time (the rest of a large picture's lookahead would take
        // seconds).
        if (ok && flush) {
            int code = avcodec_send_frame(encoder, nullptr);
            if (code < 0) {
                failure.code = code;
                ok = false;
            } else if (cut) {
                drain_until(encoder, segment, failure, ok);
            } else {
                ok = drain(encoder, segment, failure);
            }
        }
        avcodec_free_context(&encoder);
    }
    return ok;
}

bool SegmentEncoder::drain_until(AVCodecContext* encoder, Segment& segment, Failure& failure, bool& ok) {
    // A frame a call: what comes out by the cut's deadline is kept, the rest given up.
    for (;;) {
        if (std::chrono::steady_clock::now() >= cut_deadline_) return false;
        AVPacket* packet = av_packet_alloc();
        int code = packet == nullptr ? AVERROR(ENOMEM) : avcodec_receive_packet(encoder, packet);
        if (code == AVERROR_EOF) {
            av_packet_free(&packet);
            return true;
        }
        if (code < 0 || !fit(packet)) {
            av_packet_free(&packet);
            failure.code = code < 0 ? code : AVERROR(ENOMEM);
            ok = false;
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        segment.packets.push_back(packet);
        segment.packet_pts.push_back(packet->pts);
    }
}

namespace {

// FFV1 codes each frame into a buffer the size of the largest frame it could make (4 MB at
// 640 x 480) and leaves the packet in it. Waiting packets keep only what they hold, so that the
// large buffer goes back at once and comes again for the next frame without being paged in anew.
bool fit(AVPacket* packet) {
    if (packet->buf == nullptr || packet->buf->size <= static_cast<size_t>(packet->size) * 2 + (size_t{64} << 10))
        return true;
    AVBufferRef* small = av_buffer_alloc(static_cast<size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (small == nullptr) return false;
    std::memcpy(small->data, packet->data, static_cast<size_t>(packet->size));
    std::memset(small->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_buffer_unref(&packet->buf);
    packet->buf = small;
    packet->data = small->data;
    return true;
}

}  // namespace

size_t SegmentEncoder::packets_in(Segment& segment) {
    std::lock_guard<std::mutex> lock(mutex_);
    return segment.packets.size();
}

bool SegmentEncoder::drain(AVCodecContext* encoder, Segment& segment, Failure& failure) {
    for (;;) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) {
            failure.code = AVERROR(ENOMEM);
            return false;
        }
        int code = avcodec_receive_packet(encoder, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            av_packet_free(&packet);
            return true;
        }
        if (code < 0) {
            av_packet_free(&packet);
            failure.code = code;
            return false;
        }
        if (!fit(packet)) {
            av_packet_free(&packet);
            failure.code = AVERROR(ENOMEM);
            return false;
        }
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            segment.packets.push_back(packet);
            segment.packet_pts.push_back(packet->pts);
            first = segments_.front().get() == &segment;
        }
        // Packets of a later segment wait for those before it: the writer is woken when that one is done.
        if (first) ready_.notify_one();
    }
}

}  // namespace frontend
