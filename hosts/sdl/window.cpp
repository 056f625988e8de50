#include "hosts/sdl/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "hosts/sdl/desktop.h"

namespace sdl_host {
namespace {

// Where frames land in a window of w x h: a whole factor, centred; a window smaller than one
// frame shows its middle.
struct Placement {
    int factor = 1;
    int x = 0;
    int y = 0;
};

// How long the X path lets SDL go without reading the window system although nothing arrived:
// SDL does some of its work there by the clock (a focus change it holds back after a video mode
// change, keeping the screen saver off).
constexpr uint64_t pump_at_least_every_ms = 1000;

Placement place(int w, int h, int frame_w, int frame_h) {
    Placement p;
    p.factor = std::max(1, std::min(w / frame_w, h / frame_h));
    p.x = (w - frame_w * p.factor) / 2;
    p.y = (h - frame_h * p.factor) / 2;
    return p;
}

// OpenGL renderers that draw with the processor: no better than the window surface, and slower.
bool software_gl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
    if ((info.flags & SDL_RENDERER_ACCELERATED) == 0) return true;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned gl_renderer = 0x1F01;
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return true;
    const unsigned char* name = get_string(gl_renderer);
    if (name == nullptr) return true;
    std::string text(reinterpret_cast<const char*>(name));
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software", "SVGA3D"})
        if (text.find(soft) != std::string::npos) return true;
    return false;
}

// SDL makes the window surface again after the window's size changed, possibly at the same
// address and of the same size as before: the window hears of it here, whoever takes the event.
int note_size_change(void* data, SDL_Event* event) {
    auto* renewed = static_cast<std::pair<SDL_Window*, bool>*>(data);
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
        SDL_GetWindowFromID(event->window.windowID) == renewed->first)
        renewed->second = true;
    return 0;
}

// Writes frame pixels x0 - p.x ... of one row, each `p.factor` times, as surface pixels of
// `bytes` bytes into `line` from surface column x0 to x1; colour(sx) gives pixel sx mapped.
template <typename Colour>
void write_scaled(uint8_t* line, int x0, int x1, const Placement& p, int bytes, Colour colour) {
    int sx = (x0 - p.x) / p.factor;
    int left = p.factor - (x0 - p.x) % p.factor;
    uint8_t* out = line + static_cast<ptrdiff_t>(x0) * bytes;
    for (int x = x0; x < x1; ++sx) {
        uint32_t c = colour(sx);
        int n = std::min(left, x1 - x);
        for (int k = 0; k < n; ++k, out += bytes) {
            if (bytes == 4) {
                std::memcpy(out, &c, 4);
            } else if (bytes == 2) {
                uint16_t v = static_cast<uint16_t>(c);
                std::memcpy(out, &v, 2);
            } else if (bytes == 3) {
                // 24-bit surfaces keep their bytes in the order of the masks' shifts.
                for (int b = 0; b < 3; ++b) out[b] = static_cast<uint8_t>(c >> (8 * b));
            } else {
                *out = static_cast<uint8_t>(c);
            }
        }
        x += n;
        left = p.factor;
    }
}

void write_scaled_row(uint8_t* line, const uint32_t* mapped, int x0, int x1, const Placement& p, int bytes) {
    write_scaled(line, x0, x1, p, bytes, [mapped](int sx) { return mapped[sx]; });
}

#if defined(__x86_64__)
// Each byte of the sixteen colours as a table of its own, twice over (one per 128-bit lane), and
// whether each colour differs from what the surface shows (0xFF), for a redraw after a colour
// change that leaves the pixels of unchanged colours as they are.
struct ByteTables {
    alignas(32) uint8_t bytes[4][32];
    alignas(32) uint8_t changed[32];
};

// `shown`: the colours the surface shows now, or nullptr when every pixel is to be written.
ByteTables byte_tables(const uint32_t* colours, const uint32_t* shown) {
    ByteTables t;
    for (int i = 0; i < 32; ++i) {
        for (int b = 0; b < 4; ++b) t.bytes[b][i] = static_cast<uint8_t>(colours[i & 15] >> (8 * b));
        t.changed[i] = shown == nullptr || shown[i & 15] != colours[i & 15] ? 0xFF : 0;
    }
    return t;
}

enum class Simd { none, ssse3, avx2 };

Simd simd() {
    static const Simd best = __builtin_cpu_supports("avx2")    ? Simd::avx2
                             : __builtin_cpu_supports("ssse3") ? Simd::ssse3
                                                               : Simd::none;
    return best;
}

// Sixteen pixels at a time, for indices below 16: each byte of the 32-bit colours is a table
// lookup of its own (pshufb), and the four are interleaved into pixels. Returns how many pixels
// it wrote (a multiple of 16); `factor` 2 writes each twice.
__attribute__((target("ssse3"))) int map_16_colours_ssse3(const uint8_t* source, int count, const ByteTables& t,
                                                          int factor, uint32_t* out) {
    const __m128i t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[0]));
    const __m128i t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[1]));
    const __m128i t2 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[2]));
    const __m128i t3 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[3]));
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        __m128i c0 = _mm_shuffle_epi8(t0, index), c1 = _mm_shuffle_epi8(t1, index);
        __m128i c2 = _mm_shuffle_epi8(t2, index), c3 = _mm_shuffle_epi8(t3, index);
        __m128i low01 = _mm_unpacklo_epi8(c0, c1), high01 = _mm_unpackhi_epi8(c0, c1);
        __m128i low23 = _mm_unpacklo_epi8(c2, c3), high23 = _mm_unpackhi_epi8(c2, c3);
        __m128i pixels[4] = {_mm_unpacklo_epi16(low01, low23), _mm_unpackhi_epi16(low01, low23),
                             _mm_unpacklo_epi16(high01, high23), _mm_unpackhi_epi16(high01, high23)};
        if (factor == 1) {
            for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4 * k), pixels[k]);
        } else {
            for (int k = 0; k < 4; ++k) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * (x + 4 * k)),
                                 _mm_unpacklo_epi32(pixels[k], pixels[k]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * (x + 4 * k) + 4),
                                 _mm_unpackhi_epi32(pixels[k], pixels[k]));
            }
        }
    }
    return x;
}

// The same, thirty-two pixels at a time. The unpacks work within each 128-bit lane, so pixels
// come out as [0-3 | 16-19], [4-7 | 20-23], ... and the stores put the lanes in order. Stores
// go by sixteen output pixels (a 64-byte cache line's worth), and a group whose pixels all keep
// their colour is not written at all: a fade step leaves much of the picture as it was, and
// the lines it does not touch need no trip to memory. `wrote` tells whether anything was stored.
// Where `out` allows, the stores bypass the caches: the pixels are for the window system to read,
// and a cached store would first fetch each line it fills (a fade step writes most of a frame,
// some 1.2 MB at 640 x 480, each step).
__attribute__((target("avx2"))) int map_16_colours_avx2(const uint8_t* source, int count, const ByteTables& t,
                                                        int factor, uint32_t* out, bool& wrote) {
    const __m256i t0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bytes[0]));
    const __m256i t1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bytes[1]));
    const __m256i t2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bytes[2]));
    const __m256i t3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bytes[3]));
    const __m256i changed_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.changed));
    const bool stream = (reinterpret_cast<uintptr_t>(out) & 31) == 0;
    auto store = [stream](uint32_t * to, __m256i v) __attribute__((target("avx2"))) {
        if (stream) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to), v);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
        }
    };
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
        // Bit i: pixel x + i shows a colour that changed.
        const uint32_t changed = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(changed_table, index)));
        if (changed == 0) continue;
        wrote = true;
        __m256i c0 = _mm256_shuffle_epi8(t0, index), c1 = _mm256_shuffle_epi8(t1, index);
        __m256i c2 = _mm256_shuffle_epi8(t2, index), c3 = _mm256_shuffle_epi8(t3, index);
        __m256i low01 = _mm256_unpacklo_epi8(c0, c1), high01 = _mm256_unpackhi_epi8(c0, c1);
        __m256i low23 = _mm256_unpacklo_epi8(c2, c3), high23 = _mm256_unpackhi_epi8(c2, c3);
        __m256i p0 = _mm256_unpacklo_epi16(low01, low23), p1 = _mm256_unpackhi_epi16(low01, low23);
        __m256i p2 = _mm256_unpacklo_epi16(high01, high23), p3 = _mm256_unpackhi_epi16(high01, high23);
        __m256i pixels[4] = {_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p2, p3, 0x20),
                             _mm256_permute2x128_si256(p0, p1, 0x31), _mm256_permute2x128_si256(p2, p3, 0x31)};
        if (factor == 1) {
            for (int k = 0; k < 4; k += 2) {
                if (((changed >> (8 * k)) & 0xFFFF) == 0) continue;
                store(out + x + 8 * k, pixels[k]);
                store(out + x + 8 * k + 8, pixels[k + 1]);
            }
        } else {
            for (int k = 0; k < 4; ++k) {
                if (((changed >> (8 * k)) & 0xFF) == 0) continue;
                // Pixels a b c d | e f g h: the quadwords as a b e f | c d g h, whose low halves
                // doubled are a a b b | c c d d and high halves e e f f | g g h h.
                __m256i v = _mm256_permute4x64_epi64(pixels[k], 0xD8);
                store(out + 2 * (x + 8 * k), _mm256_unpacklo_epi32(v, v));
                store(out + 2 * (x + 8 * k) + 8, _mm256_unpackhi_epi32(v, v));
            }
        }
    }
    return x;
}

// Maps the first pixels of a row of indices below 16; returns how many it did. Only the AVX2
// path leaves pixels of unchanged colours alone; `wrote` tells whether it stored anything.
int map_16_colours(const uint8_t* source, int count, const ByteTables& t, int factor, uint32_t* out, bool& wrote) {
    switch (simd()) {
        case Simd::avx2: return map_16_colours_avx2(source, count, t, factor, out, wrote);
        case Simd::ssse3: wrote = true; return map_16_colours_ssse3(source, count, t, factor, out);
        case Simd::none: break;
    }
    return 0;
}
#endif

}  // namespace

bool display_available(std::string& reason) {
    // SDL would otherwise try a console (KMS) driver; a named driver is the user's choice.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((driver != nullptr && *driver != '\0') || (x11 != nullptr && *x11 != '\0') ||
        (wayland != nullptr && *wayland != '\0'))
        return true;
    reason = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return false;
}

Window::~Window() {
    // Before the window goes: nothing may be put on it after, and its error handler goes first.
    x_present_.reset();
    if (sdl_started_) SDL_DelEventWatch(note_size_change, &surface_renewed_);
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (sdl_started_) SDL_Quit();
}

bool Window::open(int scale, bool fullscreen, std::string& error) {
    // The player handles SIGINT and SIGTERM itself, so that a recording is finished.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The window surface as the window system gives it, not emulated by an OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    choose_video_drivers();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = no_window_reason(SDL_GetError());
        return false;
    }
    sdl_started_ = true;
    if (!check_video_driver(error)) return false;
    // Fullscreen comes once the window is placed (fit_desktop), when it is known who makes it.
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    WindowPlacement placement = initial_placement(scale);
    window_ = SDL_CreateWindow("intro", placement.area.x, placement.area.y, placement.area.width, placement.area.height,
                               flags);
    if (window_ == nullptr) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    fullscreen_wanted_ = fullscreen;
    SDL_SetWindowMinimumSize(window_, frame_width, frame_height);
    // Our own image where the window is a local X window; SDL's surface is not made then.
    auto present = std::make_unique<XPresent>();
    std::string why;
    SDL_Surface* surface = nullptr;
    if (present->open(window_, why)) {
        x_present_ = std::move(present);
        presentation_ = "X shared memory";
        surface = target_surface();
    }
    if (surface == nullptr) {
        x_present_.reset();
        surface = SDL_GetWindowSurface(window_);
        presentation_ = "window surface";
    }
    if (surface != nullptr) {
        use_surface_ = true;
        surface_renewed_ = {window_, false};
        SDL_AddEventWatch(note_size_change, &surface_renewed_);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        put_on_screen(nullptr);
#if defined(SDL_VIDEO_DRIVER_X11)
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
            x_display_ = info.info.x11.display;
#endif
        return true;
    }
    return open_renderer(error);
}

bool Window::open_renderer(std::string& error) {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ != nullptr && software_gl(renderer_)) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        // Without a window surface SDL's own software renderer has nothing to draw into.
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    }
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    SDL_RendererInfo info;
    presentation_ = SDL_GetRendererInfo(renderer_, &info) == 0 ? std::string("renderer ") + info.name : "renderer";
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    return true;
}

void Window::present(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) {
    draw(frame, change);
    show();
}

void Window::draw(const vpc::IndexedFrame& frame, const vpc::FrameChange& change) {
    if (window_ == nullptr || frame.width <= 0 || frame.height <= 0 ||
        frame.indices.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
        return;
    bool whole = frame_ != &frame || change.resized || !colours_mapped_;
    // Only colours changed on the frame the surface shows: pixels keeping theirs can stay.
    const bool recolour = !whole && change.colours && !change.pixels;
    frame_ = &frame;
    if (change.colours || !colours_mapped_) {
        colours_mapped_ = false;
        whole = true;  // any pixel may show a changed colour
    }
    if (!whole && !change.pixels) return;
    if (x_present_ != nullptr) {
        // The server may still be reading the image for the last frame: show() draws it.
        Deferred d{true, change.first_row, change.end_row, whole, recolour};
        if (deferred_.any) {
            d.first_row = std::min(d.first_row, deferred_.first_row);
            d.end_row = std::max(d.end_row, deferred_.end_row);
            d.whole = d.whole || deferred_.whole;
            d.recolour = d.recolour && deferred_.recolour;
        }
        deferred_ = d;
    } else if (use_surface_) {
        draw_surface(change.first_row, change.end_row, whole, false, recolour);
    } else {
        draw_renderer(change, whole);
    }
}

void Window::redraw() {
    if (frame_ == nullptr || window_ == nullptr) return;
    if (use_surface_) {
        deferred_ = Deferred{};
        draw_surface(0, frame_->height, true, true, false);
    } else {
        draw_renderer(vpc::FrameChange{}, true);
    }
    show();
}

void Window::show() {
    if (window_ == nullptr) return;
    if (!use_surface_) {
        if (drawn_unshown_) SDL_RenderPresent(renderer_);
        drawn_unshown_ = false;
        return;
    }
    if (deferred_.any) {
        const Deferred d = deferred_;
        deferred_ = Deferred{};
        draw_surface(d.first_row, d.end_row, d.whole, false, d.recolour);
    }
    if (!drawn_unshown_) return;
    // A size change since the drawing: that surface is gone, and its successor holds anything.
    if (surface_renewed_.second && frame_ != nullptr) draw_surface(0, frame_->height, true, true, false);
    drawn_unshown_ = false;
    put_on_screen(unshown_whole_ ? nullptr : &unshown_band_);
    unshown_whole_ = false;
}

SDL_Surface* Window::target_surface() {
    if (x_present_ != nullptr) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        if (SDL_Surface* image = x_present_->image(w, h)) return image;
        // The X server refused something: SDL's surface from here on, drawn in whole in its
        // own pixel format.
        x_present_.reset();
        presentation_ = "window surface";
        layout_ = Layout{};
        colours_mapped_ = false;
    }
    return SDL_GetWindowSurface(window_);
}

// `band`, or the whole surface when null.
void Window::put_on_screen(const SDL_Rect* band) {
    if (x_present_ != nullptr) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        x_present_->put(band != nullptr ? *band : SDL_Rect{0, 0, w, h});
    } else if (band == nullptr) {
        SDL_UpdateWindowSurface(window_);
    } else {
        SDL_UpdateWindowSurfaceRects(window_, band, 1);
    }
}

void Window::note_unshown(const SDL_Rect* band) {
    if (band == nullptr || unshown_whole_) {
        unshown_whole_ = true;
    } else if (!drawn_unshown_) {
        unshown_band_ = *band;
    } else {
        SDL_UnionRect(&unshown_band_, band, &unshown_band_);
    }
    drawn_unshown_ = true;
}

void Window::draw_surface(int first_row, int end_row, bool whole, bool fill, bool recolour) {
    // The surface is made again after a resize; asking for it each time is cheap.
    SDL_Surface* surface = target_surface();
    if (surface == nullptr) return;
    const vpc::IndexedFrame& f = *frame_;
    auto map = [&](uint32_t c) {
        return SDL_MapRGB(surface->format, static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 8),
                          static_cast<Uint8>(c));
    };
    if (!colours_mapped_) {
        // Only the entries an index can use (a fade step maps 16, not 256), here and in the
        // tables of colours changed under the beam.
        const size_t used = static_cast<size_t>(std::clamp(f.colour_count, 0, 256));
        for (size_t i = 0; i < used; ++i) mapped_[i] = map(f.colours[i]);
        std::fill(mapped_.begin() + static_cast<ptrdiff_t>(used), mapped_.end(), 0u);
        band_mapped_.resize(f.bands.size());
        for (size_t b = 0; b < f.bands.size(); ++b) {
            for (size_t i = 0; i < used; ++i) band_mapped_[b][i] = map(f.bands[b].colours[i]);
            std::fill(band_mapped_[b].begin() + static_cast<ptrdiff_t>(used), band_mapped_[b].end(), 0u);
        }
        colours_mapped_ = true;
    }
    const bool banded = !f.bands.empty();
    const Placement p = place(surface->w, surface->h, f.width, f.height);
    // The borders are black once for each size of window and frame (a new surface after a
    // resize holds anything).
    const Layout layout{surface->w, surface->h, f.width, f.height, surface->pixels};
    if (fill || !(layout == layout_) || surface_renewed_.second) {
        surface_renewed_.second = false;
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        layout_ = layout;
        fill = true;
        whole = true;
    }
    if (whole) {
        first_row = 0;
        end_row = f.height;
    }
    // The surface holds the frame in the colours it was last drawn with: a pixel whose colour
    // did not change is right as it stands.
    const bool keep_unchanged = recolour && !fill && drawn_valid_ && f.colour_count == 16 && !banded;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bytes = surface->format->BytesPerPixel;
    const int x0 = std::max(0, p.x);
    const int x1 = std::min(surface->w, p.x + f.width * p.factor);
    const bool unclipped = p.x >= 0 && x1 == p.x + f.width * p.factor;
#if defined(__x86_64__)
    const ByteTables tables = byte_tables(mapped_.data(), keep_unchanged ? drawn_.data() : nullptr);
#endif
    int written_from = end_row, written_to = first_row;  // the frame rows that were written
    for (int y = first_row; y < end_row && x0 < x1; ++y) {
        int top = p.y + y * p.factor;
        int rows_from = std::max(top, 0);
        int rows_to = std::min(top + p.factor, surface->h);
        if (rows_from >= rows_to) continue;
        auto* line = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(rows_from) * surface->pitch;
        const uint8_t* source = &f.indices[static_cast<size_t>(y) * f.width];
        // One scaled row, then copies of it for the factor's other lines.
        bool wrote = true;
        if (banded) {
            // Colours changed under the beam: each run of the row through its own table.
            banded_row_.resize(static_cast<size_t>(f.width));
            const size_t row_start = static_cast<size_t>(y) * static_cast<size_t>(f.width);
            f.for_each_colour_run(
                row_start, row_start + static_cast<size_t>(f.width), [&](size_t from, size_t to, int band) {
                    const uint32_t* table = band < 0 ? mapped_.data() : band_mapped_[static_cast<size_t>(band)].data();
                    for (size_t i = from; i < to; ++i) banded_row_[i - row_start] = table[f.indices[i]];
                });
            write_scaled_row(line, banded_row_.data(), x0, x1, p, bytes);
        } else if (bytes == 4 && unclipped && (p.factor == 1 || p.factor == 2)) {
            auto* out = reinterpret_cast<uint32_t*>(line) + x0;
            int x = 0;
#if defined(__x86_64__)
            if (f.colour_count == 16) {
                wrote = false;
                x = map_16_colours(source, f.width, tables, p.factor, out, wrote);
                if (x < f.width) wrote = true;
            }
#endif
            if (p.factor == 1) {
                for (; x < f.width; ++x) out[x] = mapped_[source[x]];
            } else {
                for (; x < f.width; ++x) out[2 * x] = out[2 * x + 1] = mapped_[source[x]];
            }
        } else {
            write_scaled(line, x0, x1, p, bytes, [&](int sx) { return mapped_[source[sx]]; });
        }
        if (!wrote) continue;
        written_from = std::min(written_from, y);
        written_to = y + 1;
        size_t span = static_cast<size_t>(x1 - x0) * static_cast<size_t>(bytes);
        const uint8_t* first = line + static_cast<ptrdiff_t>(x0) * bytes;
        for (int r = rows_from + 1; r < rows_to; ++r)
            std::memcpy(
                static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(r) * surface->pitch + x0 * bytes, first,
                span);
    }
#if defined(__x86_64__)
    // The stores that bypassed the caches are seen by the window system before it is told.
    _mm_sfence();
#endif
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole) {
        std::copy_n(mapped_.begin(), drawn_.size(), drawn_.begin());
        // A picture drawn in bands of colours has no one table to compare a recolouring with.
        drawn_valid_ = f.colour_count == 16 && !banded;
    }
    if (fill) {
        note_unshown(nullptr);
        return;
    }
    // Only the band of rows that changed goes to the screen.
    int top = std::max(0, p.y + written_from * p.factor);
    int bottom = std::min(surface->h, p.y + written_to * p.factor);
    if (bottom <= top || x0 >= x1) return;
    SDL_Rect band{x0, top, x1 - x0, bottom - top};
    note_unshown(&band);
}

void Window::draw_renderer(const vpc::FrameChange& change, bool whole) {
    if (renderer_ == nullptr) return;
    const vpc::IndexedFrame& f = *frame_;
    if (texture_ == nullptr || texture_width_ != f.width || texture_height_ != f.height) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
        if (texture_ == nullptr) return;
        texture_width_ = f.width;
        texture_height_ = f.height;
        whole = true;
    }
    int first_row = whole ? 0 : change.first_row;
    int end_row = whole ? f.height : change.end_row;
    if (end_row > first_row) {
        rgb_.resize(f.indices.size());
        size_t from = static_cast<size_t>(first_row) * f.width;
        size_t to = static_cast<size_t>(end_row) * f.width;
        f.for_each_colour_run(from, to, [&](size_t first, size_t end, int band) {
            const std::array<uint32_t, 256>& colours = f.colours_of_band(band);
            for (size_t i = first; i < end; ++i) rgb_[i] = colours[f.indices[i]];
        });
        SDL_Rect rows{0, first_row, f.width, end_row - first_row};
        SDL_UpdateTexture(texture_, &rows, &rgb_[from], f.width * 4);
    }
    colours_mapped_ = true;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    Placement p = place(w, h, f.width, f.height);
    SDL_Rect target{p.x, p.y, f.width * p.factor, f.height * p.factor};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    drawn_unshown_ = true;
}

void Window::fit_desktop(int scale) {
    if (window_ == nullptr) return;
    settle_placement(window_, scale);
    if (fullscreen_wanted_) set_fullscreen(true);
}

void Window::toggle_fullscreen() {
    if (window_ != nullptr) set_fullscreen(!fullscreen_);
}

void Window::set_fullscreen(bool on) {
    if (on == fullscreen_) return;
    fullscreen_ = on;
    if (!on && covering_) {
        covering_ = false;
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        return;
    }
    SDL_Rect screen{};
    if (on && !window_manager_runs(window_) &&
        SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen) == 0) {
        // Nothing frames a window here, so a window the size of the screen at its origin is a
        // borderless fullscreen one; the picture is scaled and centred in it as in any size.
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        covering_ = true;
        SDL_SetWindowPosition(window_, screen.x, screen.y);
        SDL_SetWindowSize(window_, screen.w, screen.h);
        SDL_RaiseWindow(window_);
        return;
    }
    SDL_SetWindowFullscreen(window_, on ? static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP) : 0u);
}

bool Window::wait_event(SDL_Event& event, int timeout_ms) {
    if (x_display_ != nullptr) return wait_x_event(event, timeout_ms);
    return SDL_WaitEventTimeout(&event, timeout_ms) == 1;
}

// SDL_WaitEventTimeout on X11 asks Xlib several times whether anything came, each time reading
// the socket (about sixteen reads a frame that find nothing). Here the events SDL or Xlib hold
// already are taken first, then one poll() sleeps on the connection, and SDL reads the window
// system only when something arrived, or once in a while for its own sake.
bool Window::wait_x_event(SDL_Event& event, int timeout_ms) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) return true;
    Display* display = x_display_;
    // Requests SDL left in Xlib's buffer reach the server before we sleep on its answer. Xlib
    // also reads what has come meanwhile: the queue is looked at after, not before.
    XFlush(display);
    if (XEventsQueued(display, QueuedAlready) == 0) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        int ready = poll(&connection, 1, timeout_ms);
        // A signal: the player looks at it at once.
        if (ready < 0 && errno == EINTR) return false;
        if (ready < 0) return SDL_WaitEventTimeout(&event, timeout_ms) == 1;
        if (ready == 0 && SDL_GetTicks64() - pumped_ms_ < pump_at_least_every_ms) return false;
    }
    pumped_ms_ = SDL_GetTicks64();
    return SDL_PollEvent(&event) == 1;
#else
    return SDL_WaitEventTimeout(&event, timeout_ms) == 1;
#endif
}

bool Window::needs_redraw(const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT) return false;
    switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: return true;
        default: return false;
    }
}

}  // namespace sdl_host
