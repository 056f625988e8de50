// Encoding on several threads at once, in segments: each segment starts with a key frame and is
// coded by an encoder of its own, so that segments code side by side and their packets, put one
// after the other, make the same stream one encoder would have made of them with a key frame at
// each segment's start. A segment goes to the first free worker; the packets leave in the order
// of the segments, each segment's as soon as the ones before it are done.
//
// An encoder that codes every frame alone and at once (FFV1: every frame a key frame, nothing
// held back) keeps its context from segment to segment, and every frame can be a segment.
//
// The pictures wait as index images and colour tables (a fade step is its table) and are
// converted for the encoder by the worker that codes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/recording/video/frame_converter.h"

struct AVCodecContext;
struct AVPacket;

namespace frontend {

class SegmentEncoder {
public:
    // Opens an encoder like every other one it opened; null with `error` when it cannot.
    using OpenEncoder = std::function<AVCodecContext*(std::string& error)>;

    // Why the coding stopped: the opener's message, or else FFmpeg's error code (AVERROR).
    struct Failure {
        std::string message;
        int code = 0;
    };

    SegmentEncoder() = default;
    ~SegmentEncoder();
    SegmentEncoder(const SegmentEncoder&) = delete;
    SegmentEncoder& operator=(const SegmentEncoder&) = delete;

    // Makes a worker's converter.
    using MakeConverter = std::function<std::unique_ptr<FrameConverter>()>;

    // `workers` encoders at most at once, each on a thread of its own; `keep_encoders`: one that
    // codes each frame alone is kept for the worker's next segment. At most `queued_pictures`
    // pictures, and index images of `queued_bytes` in all, wait for a worker: `send` waits beyond
    // that, so memory stays bounded when pictures come faster than they are coded.
    // `first` (taken, may be null) is an encoder already opened, for the first segment.
    void start(OpenEncoder open, AVCodecContext* first, MakeConverter converter, int workers, bool keep_encoders,
               size_t queued_pictures, size_t queued_bytes);

    // Queues `picture`. `new_segment` starts a segment (the first picture always does). False
    // with `failure` once an encoder has failed.
    bool send(QueuedPicture picture, bool new_segment, Failure& failure);

    // Appends the packets whose turn it is, in file order.
    void take_ready(std::deque<AVPacket*>& out);

    // Ends the last segment and waits until every packet is coded, calling `write` (with no lock
    // held) whenever packets are ready for `take_ready`, and at least every `poll`, so that
    // writing goes on beside coding. False with `failure` when an encoder failed, or `write` did
    // (then its failure stands).
    bool finish(Failure& failure, const std::function<bool()>& write,
                std::chrono::milliseconds poll = std::chrono::milliseconds(100));

    // Stops coding at the frames the workers have in hand, for a stream that ends sooner:
    // nothing more is sent to an encoder, none is flushed. What `take_ready` gives from then on
    // ends with the longest run of the first unfinished segment's packets that shows every
    // frame up to its last with nothing later (a B-frame's reference included), and nothing of
    // the segments after it. `finish` then returns once the workers have stopped.
    void cut();

    // The frames handed to encoders so far: a cut codes these and nothing after them.
    size_t frames_sent();

private:
    struct Segment {
        std::deque<QueuedPicture> pictures;  // waiting for its worker
        bool ended = false;                  // no frame comes after those queued
        bool taken = false;                  // a worker codes it
        bool done = false;                   // every packet is in `packets`
        // Packets handed out belong to the caller (who frees them once written): their entries
        // here are null, and what is still wanted of them is in `packet_pts`.
        std::vector<AVPacket*> packets;
        std::vector<int64_t> packet_pts;  // each packet's pts, in the order of `packets`
        size_t handed_out = 0;            // packets already given to take_ready
        std::vector<int64_t> sent;        // the pts of the frames sent to its encoder, in order
        std::condition_variable fed;      // its worker's: a picture for it, its end, a cut or stop
        bool cut_short = false;           // coding stopped before its end (cut)
        bool discarded = false;           // after a cut: none of its packets goes out; kept until its worker is done
    };

    // The packets of a segment cut short that make a stream of their own (see cut).
    static size_t whole_prefix(const Segment& segment);

    void work();
    bool code_segment(Segment& segment, AVCodecContext*& encoder, FrameConverter& converter, Failure& failure);
    bool drain(AVCodecContext* encoder, Segment& segment, Failure& failure);
    // After a cut: drains until the encoder is empty (true) or the cut's time is up (false).
    bool drain_until(AVCodecContext* encoder, Segment& segment, Failure& failure, bool& ok);
    size_t packets_in(Segment& segment);
    void stop();
    void wake_all();  // every waiting thread, to look again (with mutex_ held)

    OpenEncoder open_;
    MakeConverter make_converter_;
    AVCodecContext* spare_ = nullptr;  // opened, not yet taken by a worker
    bool keep_encoders_ = false;
    size_t picture_limit_ = 1;
    size_t byte_limit_ = 0;
    std::mutex mutex_;
    // Each wakes only the threads that have something to do (a run of a few hundred pictures
    // otherwise wakes every idle worker and the writer at each of them).
    std::condition_variable work_ready_;  // for idle workers: a segment to take, the end, a cut, stop
    std::condition_variable room_;        // for send: a picture left the queue, a failure
    std::condition_variable ready_;       // for finish: a packet of the first segment, a segment done, a failure
    bool sender_waiting_ = false;         // send waits on room_
    std::deque<std::unique_ptr<Segment>> segments_;  // from the first not yet handed out
    size_t queued_ = 0;                              // pictures in all segments' queues
    size_t queued_bytes_ = 0;                        // their index images
    size_t frames_sent_ = 0;                         // to encoders, in all segments
    bool stopping_ = false;
    bool finishing_ = false;                              // no segment comes after those there
    bool cutting_ = false;                                // cut(): no frame goes to an encoder any more
    std::chrono::steady_clock::time_point cut_deadline_;  // the first unfinished segment's frames after it are given up
    static constexpr std::chrono::milliseconds cut_time{400};
    bool failed_ = false;
    Failure failure_;  // the first
    std::vector<std::thread> threads_;
};

}  // namespace frontend
