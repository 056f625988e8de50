#include "hosts/sdl/desktop.h"

#include "hosts/sdl/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace sdl_host {
namespace {

// Until the window manager tells: a title bar and thin edges, as most draw them.
constexpr Borders assumed_borders{32, 4, 4, 4};

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::string display_named() {
    std::string names;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        if (!names.empty()) names += ", ";
        names += std::string(variable) + "='" + value + "'";
    }
    return names.empty() ? "no display named" : names;
}

Rect usable_bounds(SDL_Window* window) {
    int display = window != nullptr ? std::max(0, SDL_GetWindowDisplayIndex(window)) : 0;
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(display, &r) != 0 && SDL_GetDisplayBounds(display, &r) != 0) {
        // No desktop size at all: room for any scale, the window manager has the last word.
        return Rect{0, 0, 1 << 20, 1 << 20};
    }
    return Rect{r.x, r.y, r.w, r.h};
}

}  // namespace

bool window_manager_runs(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
    Display* display = info.info.x11.display;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data) == Success &&
                 count == 1;
    if (data != nullptr) XFree(data);
    return found;
#else
    (void)window;
    return true;
#endif
}

namespace {

// The frame the window manager put round the window. It tells a while after the window is shown;
// without a window manager there is no frame to wait for.
Borders window_borders(SDL_Window* window) {
    if (!window_manager_runs(window)) return Borders{};
    constexpr int wait_ms = 2000, step_ms = 10;
    int top = 0, left = 0, bottom = 0, right = 0;
    for (int waited = 0;; waited += step_ms) {
        SDL_PumpEvents();
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return assumed_borders;
        if (top != 0 || left != 0 || bottom != 0 || right != 0 || waited >= wait_ms) break;
        SDL_Delay(step_ms);
    }
    return Borders{top, left, bottom, right};
}

// A window manager keeps the window's minimum size; without one, a resize from outside could make
// it smaller than a frame. Put back at once, it never shows less than the whole picture.
int hold_minimum_size(void* data, SDL_Event* event) {
    auto* window = static_cast<SDL_Window*>(data);
    if (event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_SIZE_CHANGED ||
        SDL_GetWindowFromID(event->window.windowID) != window)
        return 0;
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return 0;
    int width = event->window.data1, height = event->window.data2;
    if (width < frame_width || height < frame_height)
        SDL_SetWindowSize(window, std::max(width, frame_width), std::max(height, frame_height));
    return 0;
}

}  // namespace

WindowPlacement fit_window(int wanted, const Rect& usable, const Borders& borders) {
    int room_width = usable.width - borders.left - borders.right;
    int room_height = usable.height - borders.top - borders.bottom;
    int scale = std::max(1, wanted);
    while (scale > 1 && (frame_width * scale > room_width || frame_height * scale > room_height)) --scale;
    WindowPlacement p;
    p.scale = scale;
    p.area.width = frame_width * scale;
    p.area.height = frame_height * scale;
    p.area.x = usable.x + borders.left + std::max(0, (room_width - p.area.width) / 2);
    p.area.y = usable.y + borders.top + std::max(0, (room_height - p.area.height) / 2);
    return p;
}

bool check_video_driver(std::string& error) {
    if (set("SDL_VIDEODRIVER")) return true;
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string name = driver != nullptr ? driver : "";
    if (name != "offscreen" && name != "dummy") return true;
    error = "cannot open a window: no display answers (" + display_named() + "), and SDL's " + name +
            " driver would play unseen";
    return false;
}

void choose_video_drivers() {
    if (set("SDL_VIDEODRIVER")) return;
    // Only the drivers of the displays named, so that SDL neither falls back to one that shows
    // nothing nor tries a display that is not there (and prints its complaints).
    std::string drivers;
    if (set("DISPLAY")) drivers = "x11";
    if (set("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (!drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

std::string no_window_reason(const char* sdl_error) {
    return "cannot open a window on " + display_named() + ": " + (sdl_error != nullptr ? sdl_error : "SDL failed");
}

WindowPlacement initial_placement(int wanted) { return fit_window(wanted, usable_bounds(nullptr), assumed_borders); }

void settle_placement(SDL_Window* window, int wanted) {
    Borders borders = window_borders(window);
    WindowPlacement p = fit_window(wanted, usable_bounds(window), borders);

    bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    int width = 0, height = 0, x = 0, y = 0;
    SDL_GetWindowSize(window, &width, &height);
    SDL_GetWindowPosition(window, &x, &y);
    if (!fullscreen && (width != p.area.width || height != p.area.height))
        SDL_SetWindowSize(window, p.area.width, p.area.height);
    // Moved only where the title bar or the left edge would be off the desktop, or the size
    // changed: a window manager's own placement is otherwise left alone.
    Rect usable = usable_bounds(window);
    bool off = y - borders.top < usable.y || x - borders.left < usable.x;
    if (!fullscreen && (off || width != p.area.width || height != p.area.height))
        SDL_SetWindowPosition(window, p.area.x, p.area.y);

    if (p.scale < wanted) {
        bool larger = frame_width * wanted > usable.width || frame_height * wanted > usable.height;
        std::cerr << "intro: --scale " << wanted << " makes a " << frame_width * wanted << " x "
                  << frame_height * wanted << " window, "
                  << (larger ? "larger than" : "which with its title bar and frame does not fit") << " the desktop's "
                  << usable.width << " x " << usable.height << "; using --scale " << p.scale << "\n";
    }
    SDL_AddEventWatch(hold_minimum_size, window);
}

}  // namespace sdl_host
