#include "hosts/sdl/x_present.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#endif

namespace sdl_host {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// Xlib has one error handler for the whole process, and the default one ends the program. An
// error on an image's own connection only marks the image failed; any other goes on to the
// handler that was there before (SDL's).
struct Watched {
    Display* display;
    bool* failed;
};
std::vector<Watched>& watched() {
    static std::vector<Watched> list;
    return list;
}
XErrorHandler previous_handler = nullptr;

int on_error(Display* display, XErrorEvent* event) {
    for (const Watched& w : watched()) {
        if (w.display == display) {
            *w.failed = true;
            return 0;
        }
    }
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void watch(Display* display, bool* failed) {
    if (watched().empty()) {
        XErrorHandler old = XSetErrorHandler(on_error);
        if (old != on_error) previous_handler = old;
    }
    watched().push_back({display, failed});
}

void unwatch(Display* display) {
    auto& list = watched();
    list.erase(std::remove_if(list.begin(), list.end(), [display](const Watched& w) { return w.display == display; }),
               list.end());
    if (!list.empty()) return;
    // Whoever set a handler since chains to ours, which passes everything on now: theirs stays.
    XErrorHandler current = XSetErrorHandler(previous_handler);
    if (current != on_error) XSetErrorHandler(current);
}

// Shared memory is only shared with a server on this machine, which a Unix socket reaches. Over
// TCP (a remote display, ssh's forwarding) the segment's number would name whatever segment the
// server's machine has under it.
bool local_connection(Display* display) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

}  // namespace

struct XPresent::State {
    Display* display = nullptr;
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    int completion = 0;   // the event type of ShmCompletion
    int outstanding = 0;  // puts the server has not said it read
    bool failed = false;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    SDL_Surface* surface = nullptr;

    ~State() {
        if (display == nullptr) return;
        drop_image();
        if (gc != nullptr) XFreeGC(display, gc);
        // Closing waits for the server's answer: its errors still come to us.
        XCloseDisplay(display);
        unwatch(display);
    }

    bool make_image(int width, int height, std::string& why) {
        // The image keeps a pointer to its segment's description: it is the member's.
        segment = XShmSegmentInfo{};
        XImage* made = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (made == nullptr) {
            why = "cannot make a shared image";
            return false;
        }
        // The drawing writes whole 32-bit pixels.
        if (made->bits_per_pixel != 32 || made->bytes_per_line < 4 * width) {
            XDestroyImage(made);
            why = "the window's pixels are not 32-bit";
            return false;
        }
        const size_t bytes = static_cast<size_t>(made->bytes_per_line) * static_cast<size_t>(height);
        // Ours alone: the server, on this machine, reads it as our user.
        segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        void* memory = nullptr;
        if (segment.shmid >= 0) {
            void* attached = shmat(segment.shmid, nullptr, 0);
            if (reinterpret_cast<intptr_t>(attached) != -1) memory = attached;
        }
        if (memory == nullptr) {
            if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
            XDestroyImage(made);
            why = "no shared memory";
            return false;
        }
        segment.shmaddr = made->data = static_cast<char*>(memory);
        segment.readOnly = True;  // the server only reads it
        XShmAttach(display, &segment);
        // The one round trip: whether the server took the segment; every put before it is read too.
        XSync(display, False);
        drop_completions();
        // Gone once both sides let go of it, also if the program ends without a word.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        SDL_Surface* wrapped = failed ? nullptr
                                      : SDL_CreateRGBSurfaceFrom(memory, width, height, 32, made->bytes_per_line,
                                                                 static_cast<Uint32>(visual->red_mask),
                                                                 static_cast<Uint32>(visual->green_mask),
                                                                 static_cast<Uint32>(visual->blue_mask), 0);
        if (wrapped == nullptr) {
            if (!failed) XShmDetach(display, &segment);
            made->data = nullptr;
            XDestroyImage(made);
            shmdt(memory);
            why = failed ? "the X server cannot share our memory"
                         : std::string("cannot wrap the image: ") + SDL_GetError();
            return false;
        }
        image = made;
        surface = wrapped;
        return true;
    }

    void drop_image() {
        if (image == nullptr) return;
        // The server lets go after the puts before; our side may go at once, nothing writes it.
        XShmDetach(display, &segment);
        XFlush(display);
        image->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image);
        image = nullptr;
        shmdt(segment.shmaddr);
        SDL_FreeSurface(surface);
        surface = nullptr;
    }

    // Looks no further than the completions waited for: a look that finds none reads the
    // connection again.
    void take_completions() {
        XEvent event;
        while (outstanding > 0 && XCheckTypedEvent(display, completion, &event) == True) --outstanding;
    }

    // Until the server has read the image for every put: its completions are read without
    // waiting (they came in while the player slept for the frame's moment); only a server that
    // has not got round to the last put yet costs a round trip.
    void wait_read() {
        if (outstanding == 0) return;
        take_completions();
        if (outstanding == 0) return;
        XSync(display, False);
        drop_completions();
    }

    // After a round trip: every put is read, and their completions are in the queue.
    void drop_completions() {
        XEvent event;
        while (XCheckTypedEvent(display, completion, &event) == True) {
        }
        outstanding = 0;
    }
};

XPresent::XPresent() = default;
XPresent::~XPresent() = default;

bool XPresent::open(SDL_Window* window, std::string& why) {
    state_.reset();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        why = "not an X window";
        return false;
    }
    if (!local_connection(info.info.x11.display)) {
        why = "the X server is not on this machine";
        return false;
    }
    auto s = std::make_unique<State>();
    Display* display = XOpenDisplay(XDisplayString(info.info.x11.display));
    if (display == nullptr) {
        why = "cannot connect to the X server again";
        return false;
    }
    s->display = display;
    watch(display, &s->failed);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (XShmQueryVersion(display, &major, &minor, &pixmaps) != True) {
        why = "the X server has no MIT-SHM";
        return false;
    }
    XWindowAttributes attributes{};
    const bool little_endian = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0 || s->failed ||
        attributes.visual == nullptr || attributes.depth != 24 ||
        (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor) ||
        ImageByteOrder(display) != (little_endian ? LSBFirst : MSBFirst)) {
        // SDL gives a DirectColor window a colour map that leaves each channel as it is: its
        // pixels are written as a TrueColor window's. Depth 24 has no alpha that a compositor
        // could take for transparency.
        why = "the window's pixels are not 24-bit red, green and blue in our byte order";
        return false;
    }
    s->window = info.info.x11.window;
    s->visual = attributes.visual;
    s->depth = attributes.depth;
    XGCValues values{};
    values.graphics_exposures = False;
    s->gc = XCreateGC(display, s->window, GCGraphicsExposures, &values);
    s->completion = XShmGetEventBase(display) + ShmCompletion;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (s->gc == nullptr || width <= 0 || height <= 0 || !s->make_image(width, height, why)) {
        if (why.empty()) why = "cannot draw on the window";
        return false;
    }
    state_ = std::move(s);
    return true;
}

SDL_Surface* XPresent::image(int width, int height) {
    if (state_ == nullptr || state_->failed || width <= 0 || height <= 0) return nullptr;
    State& s = *state_;
    if (s.image == nullptr || s.image->width != width || s.image->height != height) {
        s.drop_image();
        std::string why;
        if (!s.make_image(width, height, why)) s.failed = true;
        return s.surface;
    }
    s.wait_read();
    return s.failed ? nullptr : s.surface;
}

void XPresent::put(const SDL_Rect& area) {
    if (state_ == nullptr || state_->failed || state_->image == nullptr) return;
    State& s = *state_;
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.w, s.image->width), y1 = std::min(area.y + area.h, s.image->height);
    if (x1 <= x0 || y1 <= y0) return;
    XShmPutImage(s.display, s.window, s.gc, s.image, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
                 static_cast<unsigned>(y1 - y0), True);
    ++s.outstanding;
    XFlush(s.display);
}

#else

struct XPresent::State {};
XPresent::XPresent() = default;
XPresent::~XPresent() = default;
bool XPresent::open(SDL_Window*, std::string& why) {
    why = "built without X11";
    return false;
}
SDL_Surface* XPresent::image(int, int) { return nullptr; }
void XPresent::put(const SDL_Rect&) {}

#endif

}  // namespace sdl_host
