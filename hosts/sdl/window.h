// The player's SDL2 window: frames scaled by whole factors with nearest-neighbour sampling,
// centred with black borders, and desktop fullscreen on Alt+Enter.
//
// It draws into a shared-memory image that it puts on the X window itself (hosts/sdl/x_present.h),
// or where that cannot be had into the window system's own surface (SDL_GetWindowSurface, no
// OpenGL), only the rows that changed; a colour change redraws the picture from its indices. A frame whose colours
// changed under the beam (IndexedFrame::bands) is drawn in whole, each run of pixels through its own colours. Where the
// window system gives no such surface (Wayland), an SDL renderer draws: one that the graphics hardware accelerates if
// there is one, else whatever SDL has.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <SDL2/SDL_rect.h>

#include "hosts/sdl/x_present.h"
#include "platform/virtual_pc/frame.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
union SDL_Event;
struct _XDisplay;

namespace sdl_host {

// Whether SDL can be asked for a window at all; false with a reason when no display is named.
bool display_available(std::string& reason);

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool open(int scale, bool fullscreen, std::string& error);
    // Once open: fits the window to the desktop with the frame the window manager put round it,
    // at the largest scale up to `scale` (hosts/sdl/desktop.cpp), and shows it fullscreen if asked.
    void fit_desktop(int scale);

    // Shows `frame`, of which `change` changed since the last call. The window keeps a pointer
    // to `frame` to draw it again after an expose or a resize: it must outlive the window's use.
    void present(const vpc::IndexedFrame& frame, const vpc::FrameChange& change);
    // present() in two steps: draw() takes the frame, show() puts it on the screen. Between them
    // a player waits for the frame's moment. Into SDL's surface draw() draws at once, with the
    // memory it drew still in the processor's caches at show(); into the X image show() draws,
    // after the sleep, when the server has long read the image for the last frame.
    void draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change);
    void show();
    // Shows the last frame again, after an expose or a resize.
    void redraw();

    // Desktop fullscreen and back. An X display without a window manager has nobody to make a
    // window fullscreen (SDL asks the window manager): there the window itself covers the screen.
    void toggle_fullscreen();

    // Waits up to `timeout_ms` for an event of the window, as SDL_WaitEventTimeout does: true
    // with one in `event`, false when none came. It may also return false early (a signal, or
    // the window system woke it with nothing for the player): callers look at their clock again.
    // Where the window is an X window drawn through its surface, sleeping costs one poll() of
    // the X connection and SDL only reads it when something arrived; elsewhere SDL waits.
    bool wait_event(SDL_Event& event, int timeout_ms);

    // How frames reach the screen: "X shared memory" (our own image), "window surface" (SDL's),
    // or the name of the SDL renderer used.
    const std::string& presentation() const { return presentation_; }

    // Whether `event` asks for the last frame to be drawn again.
    static bool needs_redraw(const SDL_Event& event);

private:
    bool open_renderer(std::string& error);
    // Draws rows [first_row, end_row) of the frame (every row when `whole`), and the borders
    // too when `fill` or when the window or the frame changed size. `recolour`: only colours
    // changed since the frame was drawn, so pixels of unchanged colours may be left alone.
    void draw_surface(int first_row, int end_row, bool whole, bool fill, bool recolour);
    void draw_renderer(const vpc::FrameChange& change, bool whole);
    // Notes what draw_surface changed for show(): `band`, or the whole surface when null.
    void note_unshown(const SDL_Rect* band);

    bool wait_x_event(SDL_Event& event, int timeout_ms);
    // What draw_surface draws into: the X image, or SDL's surface once the image failed.
    SDL_Surface* target_surface();
    void put_on_screen(const SDL_Rect* band);

    std::unique_ptr<XPresent> x_present_;
    // On the X image's path: what draw() took and show() is to draw.
    struct Deferred {
        bool any = false;
        int first_row = 0, end_row = 0;
        bool whole = false, recolour = false;
    };
    Deferred deferred_;

    SDL_Window* window_ = nullptr;
    bool drawn_unshown_ = false;  // drawn since the last show()
    bool unshown_whole_ = false;  // ... over the whole surface; else over unshown_band_
    SDL_Rect unshown_band_{};
    bool use_surface_ = false;
    _XDisplay* x_display_ = nullptr;  // the window's X connection, on the window surface's path
    uint64_t pumped_ms_ = 0;          // when SDL last read the window system (SDL_GetTicks64)
    std::string presentation_;
    const vpc::IndexedFrame* frame_ = nullptr;
    std::array<uint32_t, 256> mapped_{};                  // the frame's colours in the surface's pixel format
    std::vector<std::array<uint32_t, 256>> band_mapped_;  // ... and its bands' colours
    std::vector<uint32_t> banded_row_;                    // one row of a banded frame, mapped
    bool colours_mapped_ = false;
    struct Layout {
        int window_w = 0, window_h = 0, frame_w = 0, frame_h = 0;
        void* pixels = nullptr;
        bool operator==(const Layout&) const = default;
    };
    Layout layout_;  // what the borders were drawn for
    // The window, and whether its size changed since the surface was last drawn in whole.
    std::pair<SDL_Window*, bool> surface_renewed_{};
    // The sixteen colours the surface's picture was last drawn with in whole, while it holds
    // that picture (16-colour frames).
    std::array<uint32_t, 16> drawn_{};
    bool drawn_valid_ = false;

    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
    std::vector<uint32_t> rgb_;

    void set_fullscreen(bool on);
    bool fullscreen_ = false;
    bool fullscreen_wanted_ = false;  // --fullscreen, made once the window is placed
    bool covering_ = false;           // fullscreen by covering the screen, without a window manager
    SDL_Rect windowed_{};             // where the window was before it covered the screen
    bool sdl_started_ = false;
};

}  // namespace sdl_host
