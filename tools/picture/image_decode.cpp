#include "tools/picture/image_decode.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace picture {
namespace {

bool starts_with(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

uint32_t big_endian_u32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t little_endian(const std::vector<uint8_t>& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

// The size a header claims, for the formats SDL2_image would otherwise allocate a whole surface
// for before the tool could refuse it. False when the header says nothing the tool can read.
bool claimed_size(const std::vector<uint8_t>& b, const std::string& extension, uint64_t& width, uint64_t& height) {
    if (extension == "TGA" && sniff_format(b).empty() && b.size() >= 18) {
        width = little_endian(b, 12, 2);
        height = little_endian(b, 14, 2);
    } else if (starts_with(b, 0, "BM") && b.size() >= 26) {
        width = little_endian(b, 18, 4);
        const auto h = static_cast<int32_t>(little_endian(b, 22, 4));
        height = h < 0 ? uint64_t(-int64_t{h}) : uint64_t(h);
        if (width > 0x7FFFFFFF) return false;  // a negative width: SDL2_image refuses it
    } else if (sniff_format(b) == "PCX" && b.size() >= 12) {
        const uint32_t x0 = little_endian(b, 4, 2), y0 = little_endian(b, 6, 2);
        const uint32_t x1 = little_endian(b, 8, 2), y1 = little_endian(b, 10, 2);
        if (x1 < x0 || y1 < y0) return false;
        width = x1 - x0 + 1u;
        height = y1 - y0 + 1u;
    } else if (starts_with(b, 0, "qoif") && b.size() >= 12) {
        width = big_endian_u32(b.data() + 4);
        height = big_endian_u32(b.data() + 8);
    } else if (starts_with(b, 0, "/* XPM */")) {
        // The values string: the first quoted one after the array's opening brace.
        const auto brace = std::find(b.begin(), b.end(), '{');
        const auto open = std::find(brace, b.end(), '"');
        if (open == b.end()) return false;
        const auto close = std::find(open + 1, b.end(), '"');
        unsigned long long w = 0, h = 0;
        if (std::sscanf(std::string(open + 1, close).c_str(), "%llu %llu", &w, &h) != 2) return false;
        width = w;
        height = h;
    } else {
        return false;
    }
    return true;
}

}  // namespace

namespace {

// What the decoder's process hands back, ahead of the pixels or the message.
struct Reply {
    uint32_t ok = 0;
    uint32_t width = 0, height = 0;
    uint32_t message_bytes = 0;
};

// SDL2_image's type for a format told by its bytes; the ILBM is never its (the library reads it).
const char* sdl_type(const std::string& format, const std::string& extension) {
    if (extension == "TGA" && format.empty()) return "TGA";
    static const std::pair<const char*, const char*> types[] = {
        {"BMP", "BMP"},   {"WebP", "WEBP"}, {"TIFF", "TIF"}, {"QOI", "QOI"},
        {"AVIF", "AVIF"}, {"XPM", "XPM"},   {"PCX", "PCX"},
    };
    for (const auto& [f, type] : types)
        if (format == f) return type;
    return nullptr;
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In the decoder's process: decodes and writes the reply to `fd`.
void decode_and_reply(const std::vector<uint8_t>& bytes, const char* type, uint64_t pixel_limit, int fd) {
    Reply reply;
    std::string message;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 0x7FFFFFFF)));
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(
        type != nullptr ? IMG_LoadTyped_RW(rw, 1, type) : IMG_Load_RW(rw, 1), SDL_FreeSurface);
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> rgba(nullptr, SDL_FreeSurface);
    if (!loaded) {
        message = IMG_GetError();
    } else if (uint64_t(loaded->w) * uint64_t(loaded->h) > pixel_limit) {
        reply.width = static_cast<uint32_t>(loaded->w), reply.height = static_cast<uint32_t>(loaded->h);
    } else {
        rgba.reset(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
        if (!rgba) message = SDL_GetError();
    }
    if (rgba) {
        reply.ok = 1;
        reply.width = static_cast<uint32_t>(rgba->w), reply.height = static_cast<uint32_t>(rgba->h);
    }
    reply.message_bytes = static_cast<uint32_t>(message.size());
    if (!write_all(fd, &reply, sizeof reply) || !write_all(fd, message.data(), message.size())) return;
    if (!rgba) return;
    SDL_LockSurface(rgba.get());
    const size_t row = size_t{reply.width} * 4;
    for (uint32_t y = 0; y < reply.height; ++y)
        if (!write_all(fd, static_cast<const uint8_t*>(rgba->pixels) + size_t{y} * static_cast<size_t>(rgba->pitch),
                       row))
            return;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Room for the decoder's process beyond what it has at the fork: the largest image it may make,
// twice (its surface and the converted copy), and some for the decoder's own tables.
void limit_memory(uint64_t pixel_limit) {
    if (address_sanitizer) return;  // its shadow memory takes terabytes of address space
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const uint64_t now = uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const rlim_t room = static_cast<rlim_t>(now + pixel_limit * 4 * 2 + (uint64_t{256} << 20));
    struct rlimit limit {
        room, room
    };
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

bool decode_with_sdl_image(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out,
                           std::string& error, uint64_t pixel_limit) {
    auto too_large = [&](uint64_t width, uint64_t height) {
        return exceeds_pixel_limit(width, height, pixel_limit, name, error);
    };
    std::string extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos) extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string format = sniff_format(bytes);
    if (uint64_t w = 0, h = 0; claimed_size(bytes, extension, w, h) && too_large(w, h)) return false;
    if (format == "IFF ILBM" || format == "PNM") {
        error = "cannot read image " + name + ": the picture library reads " + format + " itself";
        return false;
    }
    // SDL2_image's decoders trust what they read (an XPM pixel of an undefined colour is a null
    // pointer): they run in a process of their own, whose crash is a message here.
    const char* type = sdl_type(format, extension);
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        error = "cannot read image " + name + ": " + std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot read image " + name + ": " + std::strerror(errno);
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        struct rlimit no_core {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &no_core);
        // A crash ends this process quietly: the message is said here, and a sanitizer's or
        // fuzzer's own handler (a report, an artifact) would only speak for the decoder.
        for (int deadly : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(deadly, SIG_DFL);
        if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) dup2(null, STDERR_FILENO);
        limit_memory(pixel_limit);
        decode_and_reply(bytes, type, pixel_limit, channel[1]);
        _exit(0);  // no exit handlers: they belong to the tool's own process
    }
    close(channel[1]);
    Reply reply;
    std::string message;
    bool whole = read_all(channel[0], &reply, sizeof reply) && reply.message_bytes <= 4096;
    if (whole) {
        message.resize(reply.message_bytes);
        whole = read_all(channel[0], message.data(), message.size());
    }
    const bool fits = whole && uint64_t{reply.width} * reply.height <= pixel_limit;
    if (fits && reply.ok) {
        out.image.width = static_cast<int>(reply.width);
        out.image.height = static_cast<int>(reply.height);
        out.image.rgba.resize(size_t{reply.width} * reply.height * 4);
        whole = read_all(channel[0], out.image.rgba.data(), out.image.rgba.size());
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!whole || !clean) {
        out.image = RgbaImage{};
        error = "cannot read '" + name + "': its decoder failed";
        return false;
    }
    if (!fits) return too_large(reply.width, reply.height);
    if (!reply.ok) {
        error = "cannot read image " + name + ": " +
                (format.empty() ? std::string("it is not an image format the tool reads") : message);
        return false;
    }
    return true;
}

}  // namespace picture
