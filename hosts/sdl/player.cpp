#include "hosts/sdl/player.h"

#include <SDL2/SDL.h>
#include <chrono>
#include <thread>

#include "platform/virtual_pc/frame_hash.h"
#include "frontend/frame_log.h"
#include "hosts/sdl/sdl_keys.h"
#include "hosts/sdl/signals.h"
#include "hosts/sdl/window.h"
#include "platform/virtual_pc/frame_png.h"

namespace player {
namespace {

constexpr vpc::Nanoseconds nanoseconds_per_millisecond = 1'000'000;
// How far the machine may run ahead of the host's clock through frames that change nothing.
constexpr vpc::Nanoseconds held_frames_lead = 50 * nanoseconds_per_millisecond;

bool is_alt(SDL_Scancode code) { return code == SDL_SCANCODE_LALT || code == SDL_SCANCODE_RALT; }
bool is_enter(SDL_Scancode code) { return code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER; }

}  // namespace

Player::Player(const Options& options, vpc::Machine& machine, Window* window, Recorder* recorder,
               output::TextOutput* frame_log)
    : options_(options), machine_(machine), window_(window), recorder_(recorder), frame_log_(frame_log),
      script_(options.keys) {
    for (const Screenshot& s : options.screenshots) screenshots_.emplace(s.frame, s.file);
}

void Player::check_stop() {
    if (stop_signal() != 0) machine_.power_off();
}

void Player::fail(const std::string& error) {
    if (error_.empty()) error_ = error;
    machine_.power_off();
}

void Player::vertical_retrace_start(uint64_t frame) {
    check_stop();
    flush_log_entry();
    entry_ = FrameLogEntry{};
    entry_.frame = frame;
    entry_open_ = true;
    for (const KeyEvent& e : script_.events_at(frame)) deliver(*e.key, e.down);
}

bool Player::needs_frame(uint64_t frame) const {
    return frame_log_ != nullptr || recorder_ != nullptr || window_ != nullptr || screenshots_.count(frame) != 0;
}

void Player::display_start(uint64_t frame) {
    check_stop();
    last_frame_ = frame;
    if (!needs_frame(frame)) return;

    // Nothing written to the adapter since the last update: the same picture (the renderer has
    // no time-dependent output, text modes come out black). A hold costs nothing; a fade step
    // costs a colour table. The hash and the RGB frame are only made for who reads them.
    const vpc::FrameChange& change = renderer_.update(machine_.vga(), machine_.display_writes());
    if (change.any()) rgb_stale_ = true;
    if ((frame_log_ != nullptr || recorder_ != nullptr) && (change.any() || !have_hash_)) {
        frame_hash_ = renderer_.hash();
        frame_visible_ = renderer_.visible();
        have_hash_ = true;
    }

    if (entry_open_ && entry_.frame == frame) {
        entry_.displayed = true;
        entry_.screen = frame_hash_;
        entry_.visible = frame_visible_;
        entry_.time_ns = machine_.now();
    }
    std::string error;
    if (recorder_ != nullptr) {
        DisplayedFrame shown{frame, machine_.now(), &renderer_.frame(), !change.pixels && !change.resized, frame_hash_};
        if (!recorder_->add(shown, error)) fail(error);
    }
    auto [first, last] = screenshots_.equal_range(frame);
    if (first != last) {
        std::vector<uint8_t> png;
        if (!vpc::encode_png(rgb_frame(), png, error)) fail("--screenshot: " + error);
        for (auto it = first; it != last && error.empty(); ++it) {
            if (!output::write_output(it->second.string(), png, error)) fail("--screenshot: " + error);
        }
    }
    screenshots_.erase(first, last);

    if (window_ != nullptr) {
        // The window is only drawn again when the frame changed or the window system asks; a
        // changed frame is drawn at once and shown when the host's clock reaches it.
        if (!shown_any_ || change.any()) {
            window_->draw(renderer_.frame(), change);
            wait_for_host(machine_.now());
            window_->show();
            shown_any_ = true;
            redraw_wanted_ = false;
        } else if (redraw_wanted_) {
            window_->redraw();
            redraw_wanted_ = false;
        }
        // Events are taken while the player sleeps (wait_for_host), which it does every few
        // frames at the most.
    }
}

const vpc::Frame& Player::rgb_frame() {
    if (rgb_stale_) {
        renderer_.to_rgb(frame_);
        rgb_stale_ = false;
    }
    return frame_;
}

void Player::idle_until(vpc::Nanoseconds until) {
    // At each retrace. In a window the frames that change something wait for their moment when
    // they are displayed (display_start); the others have no moment to keep, and the machine
    // goes on through them ahead of the host, up to held_frames_lead: a hold wakes the player
    // once every few frames. Keys and window events are taken at the next sleep, at most that
    // much later; machine time does not move while the player sleeps, so a key reaches the
    // same frame either way.
    vpc::Nanoseconds ahead = until - machine_.clock().host_now();
    if (window_ != nullptr && shown_any_ && ahead > 0 && ahead < held_frames_lead) return;
    wait_for_host(until);
}

void Player::wait_for_host(vpc::Nanoseconds until) {
    // Whole milliseconds, rounded up: one wake-up, a little late, which changes no frame
    // (machine time waits for the host, not the other way round).
    const auto deadline = machine_.clock().host_time(until);
    bool took_events = false;
    for (;;) {
        check_stop();
        if (window_closed_ || stop_signal() != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // Behind the host: no sleep, but the window's events are still taken.
            if (!took_events && window_ != nullptr) pump_events();
            return;
        }
        if (window_ == nullptr) {
            std::this_thread::sleep_until(deadline);
            return;
        }
        // Sleeps in the window system: a key or a close wakes the player at once.
        auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        int wait_ms = static_cast<int>((remaining + nanoseconds_per_millisecond - 1) / nanoseconds_per_millisecond);
        SDL_Event event;
        if (window_->wait_event(event, wait_ms)) handle_event(event);
        took_events = true;
    }
}

void Player::deliver(const vpc::KeyInfo& key, bool down) {
    if (down)
        machine_.keyboard().key_down(key);
    else
        machine_.keyboard().key_up(key);
    if (entry_open_) entry_.keys.push_back({key.name, down});
}

bool Player::pump_events() {
    bool fed = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) fed = handle_event(event) || fed;
    return fed;
}

bool Player::handle_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        window_closed_ = true;
        machine_.power_off();
        return false;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            window_closed_ = true;
            machine_.power_off();
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            // Keys released while another window has the focus would stay down for ever.
            held_alt_ = nullptr;
            machine_.keyboard().release_all();
        }
        if (Window::needs_redraw(event)) redraw_wanted_ = true;
        return false;
    case SDL_KEYDOWN: {
        if (event.key.repeat != 0) return false;  // the machine's keyboard repeats by itself
        SDL_Scancode code = event.key.keysym.scancode;
        if (held_alt_ != nullptr && is_enter(code)) {
            // Alt+Enter belongs to the window: neither key reaches the machine.
            held_alt_ = nullptr;
            swallow_enter_release_ = true;
            if (window_ != nullptr) window_->toggle_fullscreen();
            return false;
        }
        const char* name = pc_key_name(code);
        const vpc::KeyInfo* key = name != nullptr ? vpc::find_key(name) : nullptr;
        if (key == nullptr) return false;
        if (held_alt_ != nullptr) {
            deliver(*held_alt_, true);
            held_alt_ = nullptr;
        }
        if (is_alt(code) && !machine_.keyboard().is_down(*key)) {
            // Held back until the next key shows whether it starts Alt+Enter.
            held_alt_ = key;
            return false;
        }
        deliver(*key, true);
        return true;
    }
    case SDL_KEYUP: {
        SDL_Scancode code = event.key.keysym.scancode;
        if (is_enter(code) && swallow_enter_release_) {
            swallow_enter_release_ = false;
            return false;
        }
        const char* name = pc_key_name(code);
        const vpc::KeyInfo* key = name != nullptr ? vpc::find_key(name) : nullptr;
        if (key == nullptr) return false;
        if (held_alt_ == key) {
            // Alt alone after all: it was a key press like any other.
            held_alt_ = nullptr;
            deliver(*key, true);
        } else if (is_alt(code) && !machine_.keyboard().is_down(*key)) {
            return false;  // the Alt of an Alt+Enter
        }
        deliver(*key, false);
        return true;
    }
    default:
        return false;
    }
}

void Player::flush_log_entry() {
    if (!entry_open_) return;
    entry_open_ = false;
    // A retrace after which the run ended before anything was shown is no displayed frame.
    if (frame_log_ == nullptr || !entry_.displayed) return;
    std::ostream& out = frame_log_->stream();
    out << frame_log_line(entry_);
    // Line by line in real time, so that a reader can follow a run as it plays; a headless run
    // (hundreds of frames a second) leaves it to the stream's buffer, flushed at the end.
    if (machine_.clock().timing() == vpc::Timing::real_time) out.flush();
    if (!out) fail("--frame-log: " + frame_log_->failure());
}

bool Player::finish(std::string& error) {
    flush_log_entry();
    std::string log_error;
    if (frame_log_ != nullptr && !frame_log_->close(log_error)) fail("--frame-log: " + log_error);
    std::string recorder_error;
    // The last frame is on show for its whole frame period: the recording ends at the next retrace.
    if (recorder_ != nullptr && !recorder_->finish(last_frame_ + 1, recorder_error) && error_.empty())
        error_ = recorder_error;
    error = error_;
    return error_.empty();
}

std::vector<Screenshot> Player::missed_screenshots() const {
    std::vector<Screenshot> missed;
    for (const auto& [frame, file] : screenshots_) missed.push_back({frame, file});
    return missed;
}

}  // namespace player
