// The desktop the player's window opens on: whether SDL found one at all, and where on it the
// window goes and at which scale.
//
// The placement is a pure computation (fit_window) so that it can be tested without a display;
// the SDL side asks the desktop for its usable area and the window manager for the frame it puts
// round the window, and applies the result.
#pragma once

#include <string>

struct SDL_Window;

namespace sdl_host {

constexpr int frame_width = 640;
constexpr int frame_height = 480;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window manager's frame round the window's drawing area; the title bar is in `top`.
struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
};

struct WindowPlacement {
    int scale = 1;
    Rect area;  // the drawing area, without the borders
};

// The largest whole scale from 1 to `wanted` at which the window with its borders fits `usable`,
// centred in it. A window that does not fit even at scale 1 keeps its title bar and its left
// edge on the desktop, and what does not fit hangs off the bottom and the right.
WindowPlacement fit_window(int wanted, const Rect& usable, const Borders& borders);

// Before SDL_Init: unless the user chose SDL's video driver, SDL is given only the drivers of the
// displays that DISPLAY and WAYLAND_DISPLAY name.
void choose_video_drivers();
// Why SDL_Init found no video driver, for the display named.
std::string no_window_reason(const char* sdl_error);

// After SDL_Init: false with `error` when SDL fell back to a driver that shows nothing (offscreen,
// dummy) because no display answered. A driver named in SDL_VIDEODRIVER is the user's choice and
// taken as it is.
bool check_video_driver(std::string& error);

// Where a window of `wanted` scale should open, before the window manager has said how large its
// frame is (a usual title bar is assumed).
WindowPlacement initial_placement(int wanted);

// Whether a window manager runs on the window's X display (it names its check window on the
// root). Elsewhere (Wayland) the compositor always manages the window.
bool window_manager_runs(SDL_Window* window);

// Once the window is shown: fits it again with the frame the window manager reports, moves or
// shrinks it where needed, and says on standard error when the scale was lowered. From then on
// the window is held at 640 x 480 or more, also where no window manager keeps its minimum size.
void settle_placement(SDL_Window* window, int wanted);

}  // namespace sdl_host
