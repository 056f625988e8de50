// The player's SDL2 window: 640 x 480 frames scaled by whole factors with nearest-neighbour
// sampling, centred with black borders, and desktop fullscreen on Alt+Enter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/virtual_pc/renderer.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace player {

// Whether SDL can be asked for a window at all; false with a reason when no display is named.
bool display_available(std::string& reason);

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool open(int scale, bool fullscreen, std::string& error);

    // Shows `frame` scaled into the window.
    void present(const vpc::Frame& frame);
    // Shows the last frame again, after an expose or a resize.
    void redraw();

    void toggle_fullscreen();

    // Whether `event` asks for the last frame to be drawn again.
    static bool needs_redraw(const SDL_Event& event);

private:
    void draw();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
    bool fullscreen_ = false;
    bool sdl_started_ = false;
};

}  // namespace player
