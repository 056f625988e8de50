// Preloaded into a program under test: read() of a file whose path ends in $INTRO_FAIL_READ
// fails with EIO, as a failing disk's would. Everything else reads as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failing(int fd) {
    const char* suffix = getenv("INTRO_FAIL_READ");
    if (suffix == nullptr || *suffix == '\0') return false;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    const auto end = static_cast<size_t>(n);
    path[end] = '\0';
    const size_t length = std::strlen(suffix);
    return end >= length && std::strcmp(path + end - length, suffix) == 0;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static Read real_read = nullptr;
    if (real_read == nullptr) real_read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (failing(fd)) {
        errno = EIO;
        return -1;
    }
    return real_read(fd, buffer, count);
}

}  // extern "C"
