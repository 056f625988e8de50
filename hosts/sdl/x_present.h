// Frames put on an X window from shared memory (MIT-SHM) without waiting for the server at each
// frame, where SDL's window surface waits for its answer (XSync) after every put.
//
// The image has a connection to the server of its own: the server's word that it has read the
// image (ShmCompletion) arrives there, where nobody sleeps on it, instead of waking the player
// sleeping on SDL's connection. It is read when the image is next written, by then long in.
// Anything short of a local X server that shares memory with us (Wayland, a remote display, no
// MIT-SHM, an error) is found at set-up, and the window keeps SDL's surface.
#pragma once

#include <SDL2/SDL_rect.h>

#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Surface;

namespace sdl_host {

class XPresent {
public:
    XPresent();
    ~XPresent();
    XPresent(const XPresent&) = delete;
    XPresent& operator=(const XPresent&) = delete;

    // Sets up on `window`'s X window; false with `why`, holding nothing, where it cannot.
    bool open(SDL_Window* window, std::string& why);

    // The image to draw into, `width` x `height` (the window's size: a new size makes it again,
    // black), once the server has read it for the last put. nullptr once anything failed: the
    // caller draws elsewhere from then on.
    SDL_Surface* image(int width, int height);
    // Puts `area` of the image on the window and returns at once.
    void put(const SDL_Rect& area);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sdl_host
