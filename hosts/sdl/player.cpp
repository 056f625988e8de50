#include "hosts/sdl/player.h"

#include <SDL2/SDL.h>

#include "hosts/sdl/sdl_keys.h"
#include "hosts/sdl/window.h"

namespace sdl_host {
namespace {

constexpr int64_t nanoseconds_per_millisecond = 1'000'000;

bool is_alt(SDL_Scancode code) { return code == SDL_SCANCODE_LALT || code == SDL_SCANCODE_RALT; }
bool is_enter(SDL_Scancode code) { return code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER; }

}  // namespace

void Player::draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) { window_.draw(frame, change); }
void Player::show() { window_.show(); }
void Player::redraw() { window_.redraw(); }

bool Player::next_event(frontend::HostEvent& event) {
    if (events_.empty()) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}

void Player::sleep_until(std::chrono::steady_clock::time_point deadline) {
    auto now = std::chrono::steady_clock::now();
    SDL_Event event;
    if (now >= deadline) {
        while (SDL_PollEvent(&event) == 1) handle_event(event);
        return;
    }
    // Whole milliseconds, rounded up: one wake-up, a little late, which changes no frame
    // (machine time waits for the host, not the other way round).
    auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    int wait_ms = static_cast<int>((remaining + nanoseconds_per_millisecond - 1) / nanoseconds_per_millisecond);
    if (window_.wait_event(event, wait_ms)) handle_event(event);
}

void Player::queue(frontend::HostEvent::Kind kind, const vpc::KeyInfo* key) {
    if (kind == frontend::HostEvent::Kind::key_down) down_.insert(key);
    if (kind == frontend::HostEvent::Kind::key_up) down_.erase(key);
    if (kind == frontend::HostEvent::Kind::release_all) down_.clear();
    events_.push_back({kind, key});
}

void Player::handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: queue(frontend::HostEvent::Kind::close); return;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                queue(frontend::HostEvent::Kind::close);
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // Keys released while another window has the focus would stay down for ever.
                held_alt_ = nullptr;
                queue(frontend::HostEvent::Kind::release_all);
            }
            if (Window::needs_redraw(event)) queue(frontend::HostEvent::Kind::redraw);
            return;
        case SDL_KEYDOWN: {
            if (event.key.repeat != 0) return;  // the machine's keyboard repeats by itself
            SDL_Scancode code = event.key.keysym.scancode;
            if (held_alt_ != nullptr && is_enter(code)) {
                // Alt+Enter belongs to the window: neither key reaches the machine.
                held_alt_ = nullptr;
                swallow_enter_release_ = true;
                window_.toggle_fullscreen();
                return;
            }
            const char* name = pc_key_name(code);
            const vpc::KeyInfo* key = name != nullptr ? find_key_(name) : nullptr;
            if (key == nullptr) return;
            if (held_alt_ != nullptr) {
                queue(frontend::HostEvent::Kind::key_down, held_alt_);
                held_alt_ = nullptr;
            }
            if (is_alt(code) && down_.count(key) == 0) {
                // Held back until the next key shows whether it starts Alt+Enter.
                held_alt_ = key;
                return;
            }
            queue(frontend::HostEvent::Kind::key_down, key);
            return;
        }
        case SDL_KEYUP: {
            SDL_Scancode code = event.key.keysym.scancode;
            if (is_enter(code) && swallow_enter_release_) {
                swallow_enter_release_ = false;
                return;
            }
            const char* name = pc_key_name(code);
            const vpc::KeyInfo* key = name != nullptr ? find_key_(name) : nullptr;
            if (key == nullptr) return;
            if (held_alt_ == key) {
                // Alt alone after all: it was a key press like any other.
                held_alt_ = nullptr;
                queue(frontend::HostEvent::Kind::key_down, key);
            } else if (is_alt(code) && down_.count(key) == 0) {
                return;  // the Alt of an Alt+Enter
            }
            queue(frontend::HostEvent::Kind::key_up, key);
            return;
        }
        default: return;
    }
}

}  // namespace sdl_host
