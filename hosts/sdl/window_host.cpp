/*
 * Checks for a display, opens a window and fits it to the desktop, then wraps it in a host that
 * forwards its calls to a player. Either failure returns nullptr before a host exists. On success
 * the host takes over the window.
 */
#include "hosts/sdl/window_host.h"

#include "hosts/sdl/player.h"
#include "hosts/sdl/window.h"

namespace sdl_host {
namespace {

// The player owns its window here: the window goes when the run's host does.
class WindowHost final : public frontend::Host {
public:
    WindowHost(std::unique_ptr<Window> window, Player::FindKey find_key)
        : window_(std::move(window)), player_(*window_, find_key) {}

    void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) override { player_.draw(frame, change); }
    void show() override { player_.show(); }
    void redraw() override { player_.redraw(); }
    bool next_event(frontend::HostEvent& event) override { return player_.next_event(event); }
    void sleep_until(std::chrono::steady_clock::time_point deadline) override { player_.sleep_until(deadline); }

private:
    // Declared before player_, which is built from *window_: members are constructed in this order
    // and destroyed in reverse, so the window outlasts the player.
    std::unique_ptr<Window> window_;
    Player player_;
};

}  // namespace

std::unique_ptr<frontend::Host> open_window_host(const WindowRequest& request, std::string& error) {
    std::string reason;
    if (!display_available(reason)) {
        error = "cannot open a window: " + reason + "; use --headless to run without one";
        return nullptr;
    }
    auto window = std::make_unique<Window>();
    if (!window->open(request.scale, request.fullscreen, error)) {
        // Appended, not assigned: the text open() put in error stays in front.
        error += "; use --headless to run without a window";
        return nullptr;
    }
    window->fit_desktop(request.scale);
    return std::make_unique<WindowHost>(std::move(window), request.find_key);
}

}  // namespace sdl_host
