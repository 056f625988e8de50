// The host side of a run: what the machine shows goes to the window, the recording, the
// screenshots and the frame log; keys come from the window and the key script.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/frame_log.h"
#include "frontend/recording/recorder.h"
#include "frontend/key_script.h"
#include "hosts/sdl/options.h"
#include "frontend/output_file.h"
#include "platform/virtual_pc/machine.h"
#include "platform/virtual_pc/renderer.h"

union SDL_Event;

namespace player {

class Window;

class Player : public vpc::MachineObserver {
public:
    // `window`, `recorder` and `frame_log` may be null; they outlive the player.
    Player(const Options& options, vpc::Machine& machine, Window* window, Recorder* recorder,
           output::TextOutput* frame_log);

    void vertical_retrace_start(uint64_t frame) override;
    void display_start(uint64_t frame) override;
    void idle_until(vpc::Nanoseconds until) override;

    // After the run: writes what is still pending (the last log line, the recording's last
    // frame) and gives the frame log its name. False with `error` when the host could not write
    // something.
    bool finish(std::string& error);

    bool window_closed() const { return window_closed_; }
    // Screenshots whose frame never came, because the run ended first.
    std::vector<Screenshot> missed_screenshots() const;
    uint64_t last_frame() const { return last_frame_; }

private:
    void check_stop();
    void fail(const std::string& error);
    void deliver(const vpc::KeyInfo& key, bool down);
    // Sleeps until the host's clock reaches machine time `until`, taking window events.
    void wait_for_host(vpc::Nanoseconds until);
    // Window events; true when a key went to the machine.
    bool handle_event(const SDL_Event& event);
    bool pump_events();
    void flush_log_entry();
    bool needs_frame(uint64_t frame) const;
    const vpc::Frame& rgb_frame();

    const Options& options_;
    vpc::Machine& machine_;
    Window* window_;
    Recorder* recorder_;
    output::TextOutput* frame_log_;
    KeyScript script_;
    std::multimap<uint64_t, std::filesystem::path> screenshots_;

    vpc::Renderer renderer_;
    vpc::Frame frame_;        // the renderer's frame as RGB, made when something reads it
    bool rgb_stale_ = true;
    uint64_t frame_hash_ = 0;
    bool frame_visible_ = false;
    bool have_hash_ = false;
    bool shown_any_ = false;
    bool redraw_wanted_ = false;
    FrameLogEntry entry_;
    bool entry_open_ = false;
    uint64_t last_frame_ = 0;

    const vpc::KeyInfo* held_alt_ = nullptr;  // an Alt press not yet passed on: it may start Alt+Enter
    bool swallow_enter_release_ = false;
    bool window_closed_ = false;
    std::string error_;
};

}  // namespace player
