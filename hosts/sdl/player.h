// The SDL player as a host of the front end's session (frontend/session.h): its window, the
// window system's events turned into the machine's keys (Alt+Enter and focus loss kept to the
// window), and its clock, which sleeps in the window system so that a key or a close wakes it.
#pragma once

#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "frontend/session.h"
#include "platform/virtual_pc/key_table.h"

union SDL_Event;

namespace sdl_host {

class Window;

class Player : public frontend::Host {
public:
    // How a key name becomes the machine's key: the program's own table, which the session
    // delivers from (the window module, loaded beside the program, has no table of its own).
    using FindKey = const vpc::KeyInfo* (*)(std::string_view name);

    // `window` outlives the player.
    explicit Player(Window& window, FindKey find_key = vpc::find_key) : window_(window), find_key_(find_key) {}

    void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) override;
    void show() override;
    void redraw() override;
    bool next_event(frontend::HostEvent& event) override;
    void sleep_until(std::chrono::steady_clock::time_point deadline) override;

private:
    void handle_event(const SDL_Event& event);
    void queue(frontend::HostEvent::Kind kind, const vpc::KeyInfo* key = nullptr);

    Window& window_;
    FindKey find_key_;
    std::deque<frontend::HostEvent> events_;
    // The keys this player pressed and has not released: whether an Alt press is a new one
    // does not wait for the machine to have taken the events before it.
    std::set<const vpc::KeyInfo*> down_;
    const vpc::KeyInfo* held_alt_ = nullptr;  // an Alt press not yet passed on: it may start Alt+Enter
    bool swallow_enter_release_ = false;
};

}  // namespace sdl_host
