// A run as every host plays it: the one observer of the machine. It takes the renderer's frames,
// with what changed and their machine times, and hands them to the frame log, the screenshots,
// the recording and the host's screen; it delivers the scripted keys and the host's keys at the
// retrace, with their log entries; and it keeps the host's clock, waiting only where a frame has
// a moment to keep.
//
// A host is only what it has of its own: a screen, keys and a clock (Host below). The SDL player
// and the web page are such hosts; a headless run has none.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "frontend/frame_log.h"
#include "frontend/key_script.h"
#include "frontend/recording/recorder.h"
#include "frontend/screenshot.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"

namespace frontend {

// What a host queues for the run: its keys, and what its window system asks of it.
struct HostEvent {
    enum class Kind {
        key_down,
        key_up,
        release_all,  // the host lost the focus: keys released elsewhere would stay down for ever
        redraw,       // the window system lost the picture (an expose, a resize)
        close,        // the user closed the window: the run ends
    } kind = Kind::key_down;
    const vpc::KeyInfo* key = nullptr;  // key_down and key_up only
};

class Host {
public:
    virtual ~Host() = default;

    // Its screen. draw() gets a frame that changed (`change` since the last draw; the frame
    // outlives the run and may be drawn again from), show() puts it on the screen at its moment,
    // redraw() shows the last one again.
    virtual void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) = 0;
    virtual void show() = 0;
    virtual void redraw() = 0;

    // Its keys: the next event it queued, oldest first; false when none is left.
    virtual bool next_event(HostEvent& event) = 0;

    // Its clock: sleeps until `deadline`, or less when an event comes (the session looks at the
    // clock again). A deadline already passed only takes the events that are there.
    virtual void sleep_until(std::chrono::steady_clock::time_point deadline) = 0;
};

// Where the frame log's lines go: a file or standard output natively, the page's log in a browser.
class LineSink {
public:
    virtual ~LineSink() = default;
    // One line, with its newline; false with `error` once the sink cannot take any more.
    virtual bool write(const std::string& line, std::string& error) = 0;
    // After the last line; false with `error`.
    virtual bool close(std::string& /*error*/) { return true; }
};

struct SessionOutputs {
    Host* host = nullptr;  // nullptr: a headless run, nothing shown and no keys but the script's
    LineSink* frame_log = nullptr;
    Recorder* recorder = nullptr;
    // Pointers, so that a host without them (the page) carries neither the script's parser nor
    // a PNG encoder.
    KeyScript* keys = nullptr;
    Screenshots* screenshots = nullptr;
    // Asked at every frame and while waiting: true ends the run (a signal natively).
    bool (*stop_requested)() = nullptr;
};

class Session : public vpc::MachineObserver {
public:
    // Everything in `outputs` outlives the session.
    Session(vpc::Machine& machine, SessionOutputs outputs);

    void vertical_retrace_start(uint64_t frame) override;
    void display_start(uint64_t frame) override;
    void display_end(uint64_t frame) override;
    void idle_until(vpc::Nanoseconds until) override;

    // After the run: writes what is still pending (the last log line, the recording's last
    // frame) and closes the frame log. False with `error` (the first failure of the run) when
    // something could not be written; failures() names every output that failed.
    bool finish(std::string& error);
    // One message for each output that could not be written, in the order they failed. An output
    // that fails is given nothing more, and the run and the other outputs go on: a full disk
    // under the frame log neither stops nor shortens a recording written elsewhere.
    const std::vector<std::string>& failures() const { return failures_; }

    bool closed() const { return closed_; }
    // The retrace after which the last frame was displayed.
    uint64_t last_frame() const { return last_frame_; }
    // The renderer's frame, as the host's screen was last given it.
    const vpc::IndexedFrame& frame() const { return renderer_.frame(); }

private:
    void check_stop();
    void fail(const std::string& error);
    void deliver(const vpc::KeyInfo& key, bool down);
    void release_all();
    // Keys the host queued go to the machine at the retrace; the rest is done when it comes.
    void take_host_events(bool deliver_keys);
    // Sleeps until the host's clock reaches machine time `until`, taking the host's events.
    void wait_for_host(vpc::Nanoseconds until);
    // Before the first lit frame on a host's screen, early in the run: nothing to wait for.
    bool in_lead_in();
    void flush_log_entry();
    bool needs_frame(uint64_t frame) const;
    // Hands the frame taken at its display start to every consumer, with its moment; the host
    // waits for that moment where `may_wait`.
    void show_pending_frame(bool may_wait);

    vpc::Machine& machine_;
    SessionOutputs outputs_;
    Host* host_;
    std::deque<HostEvent> pending_keys_;  // taken during a wait, delivered at the next retrace

    vpc::Renderer renderer_;
    bool pending_ = false;  // a frame taken at its display start, not handed on yet
    uint64_t pending_frame_ = 0;
    vpc::Nanoseconds pending_time_ = 0;
    vpc::FrameChange pending_change_;
    uint64_t frame_hash_ = 0;
    bool frame_visible_ = false;
    bool have_hash_ = false;
    bool shown_any_ = false;
    bool redraw_wanted_ = false;
    bool lead_in_over_ = false;  // a lit frame was shown, or the lead-in took too long
    FrameLogEntry entry_;
    std::string log_line_;  // the frame log's line, its storage kept from frame to frame
    bool entry_open_ = false;
    uint64_t last_frame_ = 0;
    bool closed_ = false;
    bool log_failed_ = false;
    bool recorder_failed_ = false;
    std::vector<std::string> failures_;
};

}  // namespace frontend
