#include "frontend/session.h"

#include <thread>
#include <utility>

#include "platform/virtual_pc/key_table.h"

namespace frontend {
namespace {

constexpr vpc::Nanoseconds nanoseconds_per_millisecond = 1'000'000;
// How far the machine may run ahead of the host's clock through frames that change nothing.
constexpr vpc::Nanoseconds held_frames_lead = 50 * nanoseconds_per_millisecond;
// The frames before the first lit one show only the black window, which is there already: the
// machine goes through the intro's lead-in (its mode set, its first load) without waiting for
// the host, up to this much machine time, and the first lit frame is shown as soon as it is made.
// A picture that stays black longer is paced as any other frame.
constexpr vpc::Nanoseconds longest_lead_in = 100 * nanoseconds_per_millisecond;

}  // namespace

Session::Session(vpc::Machine& machine, SessionOutputs outputs)
    : machine_(machine), outputs_(outputs), host_(outputs_.host) {}

void Session::check_stop() {
    if (outputs_.stop_requested != nullptr && outputs_.stop_requested()) machine_.power_off();
}

void Session::fail(const std::string& error) { failures_.push_back(error); }

void Session::vertical_retrace_start(uint64_t frame) {
    check_stop();
    // The raster ends every display period before the next retrace; this is only a safeguard.
    show_pending_frame(true);
    flush_log_entry();
    entry_ = FrameLogEntry{};
    entry_.frame = frame;
    entry_open_ = true;
    if (outputs_.keys != nullptr)
        for (const KeyEvent& e : outputs_.keys->events_at(frame)) deliver(*e.key, e.down);
    take_host_events(true);
}

bool Session::needs_frame(uint64_t frame) const {
    return outputs_.frame_log != nullptr || outputs_.recorder != nullptr || host_ != nullptr ||
           (outputs_.screenshots != nullptr && outputs_.screenshots->due(frame));
}

void Session::display_start(uint64_t frame) {
    check_stop();
    show_pending_frame(true);
    last_frame_ = frame;
    if (!needs_frame(frame)) return;

    // Nothing written to the adapter since the last update: the same picture (the renderer has
    // no time-dependent output, text modes come out black). A hold costs nothing; a fade step
    // costs a colour table. The frame is taken here, and handed on when the period ends, drawn
    // again then only if registers or colours changed under the beam.
    // The frame log reads only the hash of what shows; the others may read the indices.
    renderer_.defer_hidden_rows(outputs_.recorder == nullptr && host_ == nullptr &&
                                (outputs_.screenshots == nullptr || !outputs_.screenshots->due(frame)));
    pending_change_ = renderer_.update(machine_.vga(), machine_.display_writes());
    pending_ = true;
    pending_frame_ = frame;
    pending_time_ = machine_.now();
}

void Session::display_end(uint64_t /*frame*/) {
    check_stop();
    show_pending_frame(true);
}

void Session::show_pending_frame(bool may_wait) {
    if (!pending_) return;
    pending_ = false;
    const uint64_t frame = pending_frame_;
    if (machine_.vga().scanned_changes())
        pending_change_.include(renderer_.update(machine_.vga(), machine_.display_writes()));
    const vpc::FrameChange& change = pending_change_;
    // The hash is only made for who reads it.
    if ((outputs_.frame_log != nullptr || outputs_.recorder != nullptr) && (change.any() || !have_hash_)) {
        frame_hash_ = renderer_.hash(frame_visible_);
        have_hash_ = true;
    }

    // The frame's moment is its display start, in the log, the recording and on the screen.
    if (entry_open_ && entry_.frame == frame) {
        entry_.displayed = true;
        entry_.screen = frame_hash_;
        entry_.visible = frame_visible_;
        entry_.time_ns = pending_time_;
    }
    if (outputs_.recorder != nullptr && !recorder_failed_) {
        std::string error;
        DisplayedFrame shown{frame, pending_time_, &renderer_.frame(), !change.pixels && !change.resized, frame_hash_};
        if (!outputs_.recorder->add(shown, error)) {
            recorder_failed_ = true;
            fail(error);
        }
    }
    if (outputs_.screenshots != nullptr && outputs_.screenshots->due(frame)) {
        std::string error;
        if (!outputs_.screenshots->take(frame, renderer_.frame(), error)) fail("--screenshot: " + error);
    }

    if (host_ != nullptr) {
        // The screen is only drawn again when the frame changed or the host asks; a changed
        // frame is drawn at once and shown when the host's clock reaches it (after the run has
        // ended there is nothing to wait for).
        if (!shown_any_ || change.any()) {
            host_->draw(renderer_.frame(), change);
            if (in_lead_in() && renderer_.visible()) {
                lead_in_over_ = true;
                machine_.bring_host_clock_forward(pending_time_);
                // The weight sums were only for this question, where nothing else reads the hash.
                if (outputs_.frame_log == nullptr && outputs_.recorder == nullptr) renderer_.track_hash(false);
            }
            if (may_wait) wait_for_host(pending_time_);
            host_->show();
            shown_any_ = true;
            redraw_wanted_ = false;
        } else if (redraw_wanted_) {
            host_->redraw();
            redraw_wanted_ = false;
        }
        // Events are taken while the session sleeps (wait_for_host), which it does every few
        // frames at the most.
    }
}

void Session::idle_until(vpc::Nanoseconds until) {
    // At each retrace. On a screen the frames that change something wait for their moment when
    // they are displayed (show_pending_frame); the others have no moment to keep, and the machine
    // goes on through them ahead of the host, up to held_frames_lead: a hold wakes the host
    // once every few frames. Keys are taken at the next sleep, at most that much later, and
    // reach the machine at the next retrace either way.
    vpc::Nanoseconds ahead = until - machine_.clock().host_now();
    if (host_ != nullptr && shown_any_ && ahead > 0 && ahead < held_frames_lead) return;
    wait_for_host(until);
}

void Session::wait_for_host(vpc::Nanoseconds until) {
    // Machine time waits for the host, not the other way round: on the virtual clock there is
    // nothing to wait for.
    if (machine_.clock().timing() != vpc::Timing::real_time || in_lead_in()) return;
    const auto deadline = machine_.clock().host_time(until);
    bool took_events = false;
    for (;;) {
        check_stop();
        if (closed_ || (outputs_.stop_requested != nullptr && outputs_.stop_requested())) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Behind the host: no sleep, but its events are still taken.
            if (!took_events && host_ != nullptr) {
                host_->sleep_until(deadline);
                take_host_events(false);
            }
            return;
        }
        if (host_ == nullptr) {
            std::this_thread::sleep_until(deadline);
            return;
        }
        // The host sleeps in its own event loop: a key or a close wakes it at once.
        host_->sleep_until(deadline);
        take_host_events(false);
        took_events = true;
    }
}

bool Session::in_lead_in() {
    if (lead_in_over_ || host_ == nullptr) return false;
    if (machine_.now() >= longest_lead_in) lead_in_over_ = true;
    return !lead_in_over_;
}

void Session::take_host_events(bool deliver_keys) {
    if (host_ == nullptr) return;
    HostEvent event;
    while (host_->next_event(event)) {
        switch (event.kind) {
            case HostEvent::Kind::close:
                closed_ = true;
                machine_.power_off();
                break;
            case HostEvent::Kind::redraw: redraw_wanted_ = true; break;
            default:
                // In the order they came, behind the keys that already wait for the retrace.
                pending_keys_.push_back(event);
                break;
        }
    }
    if (!deliver_keys) return;
    for (const HostEvent& e : pending_keys_) {
        if (e.kind == HostEvent::Kind::release_all)
            release_all();
        else if (e.key != nullptr)
            deliver(*e.key, e.kind == HostEvent::Kind::key_down);
    }
    pending_keys_.clear();
}

void Session::deliver(const vpc::KeyInfo& key, bool down) {
    if (down)
        machine_.keyboard().key_down(key);
    else
        machine_.keyboard().key_up(key);
    if (entry_open_) entry_.keys.push_back({key.name, down});
}

void Session::release_all() {
    // The log names each key that the release lets go.
    vpc::KeyboardController& keyboard = machine_.keyboard();
    for (const vpc::KeyInfo& key : vpc::all_keys())
        if (keyboard.is_down(key) && entry_open_) entry_.keys.push_back({key.name, false});
    keyboard.release_all();
}

void Session::flush_log_entry() {
    if (!entry_open_) return;
    entry_open_ = false;
    // A retrace after which the run ended before anything was shown is no displayed frame.
    if (outputs_.frame_log == nullptr || log_failed_ || !entry_.displayed) return;
    std::string error;
    frame_log_line(entry_, log_line_);
    if (!outputs_.frame_log->write(log_line_, error)) {
        log_failed_ = true;
        fail("--frame-log: " + error);
    }
}

bool Session::finish(std::string& error) {
    // A run that ended while a frame was on the beam still displayed it.
    show_pending_frame(false);
    flush_log_entry();
    // A log that failed is closed all the same, which takes its temporary away; its failure is
    // already named.
    std::string log_error;
    if (outputs_.frame_log != nullptr && !outputs_.frame_log->close(log_error) && !log_failed_)
        fail("--frame-log: " + log_error);
    std::string recorder_error;
    // The last frame is on show for its whole frame period: the recording ends at the next
    // retrace. One that failed is over already: its writer leaves nothing behind when it goes.
    if (outputs_.recorder != nullptr && !recorder_failed_ &&
        !outputs_.recorder->finish(last_frame_ + 1, recorder_error))
        fail(recorder_error);
    error = failures_.empty() ? "" : failures_.front();
    return failures_.empty();
}

}  // namespace frontend
