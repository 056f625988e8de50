#include "fuzz/fuzz_machine.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {
namespace {

// Below 500h lie the vector table and the BIOS data area, which the machine owns; A0000h to
// BFFFFh is the VGA's window, which never reaches memory.
constexpr uint32_t fence_start = 0x500;
constexpr Region fenceable[] = {{fence_start, vpc::video_window_start},
                                {vpc::video_window_end, vpc::address_space_bytes}};

std::vector<Region> fenced;

uint8_t canary(uint32_t at) { return static_cast<uint8_t>(0xA5u ^ (at >> 3) ^ (at * 0x3Bu)); }

// The canary of every address, made once, so that filling and checking are block copies.
const uint8_t* canary_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v(vpc::address_space_bytes);
        for (uint32_t a = 0; a < v.size(); ++a) v[a] = canary(a);
        return v;
    }();
    return image.data();
}

uint8_t* memory_bytes() { return machine().memory().data(); }

}  // namespace

vpc::Machine& machine() {
    // Kept for the whole process: it is large, and the system's static state lives beside it.
    static vpc::Machine* the_machine = new vpc::Machine(vpc::MachineConfig{});
    return *the_machine;
}

void fence_memory(std::initializer_list<Region> open) {
    uint8_t* bytes = memory_bytes();
    ASAN_UNPOISON_MEMORY_REGION(bytes, vpc::address_space_bytes);

    std::vector<Region> holes(open);
    std::sort(holes.begin(), holes.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
    fenced.clear();
    for (Region area : fenceable) {
        uint32_t at = area.begin;
        for (const Region& hole : holes) {
            if (hole.end <= at || hole.begin >= area.end) continue;
            if (hole.begin > at) fenced.push_back({at, hole.begin});
            at = std::max(at, hole.end);
        }
        if (at < area.end) fenced.push_back({at, area.end});
    }
    for (const Region& r : fenced) {
        std::memcpy(bytes + r.begin, canary_image() + r.begin, r.end - r.begin);
        ASAN_POISON_MEMORY_REGION(bytes + r.begin, r.end - r.begin);
    }
}

// Reads poisoned bytes on purpose: the scan is the fence's own look at them. A plain loop, not
// memcmp, whose interceptor would look at the poison; word by word while nothing differs.
__attribute__((no_sanitize_address)) void check_fence() {
    const uint8_t* bytes = memory_bytes();
    const uint8_t* image = canary_image();
    for (const Region& r : fenced) {
        uint32_t a = r.begin;
        for (; a + 8 <= r.end; a += 8) {
            uint64_t have, want;
            std::memcpy(&have, bytes + a, 8);
            std::memcpy(&want, image + a, 8);
            if (have != want) break;
        }
        for (; a < r.end; ++a) {
            if (bytes[a] != image[a]) {
                std::fprintf(stderr, "fence: byte at linear %05Xh was written (now %02Xh)\n", a, bytes[a]);
                std::abort();
            }
        }
    }
}

void fill_memory(uint32_t at, const uint8_t* source, size_t count) {
    if (count > 0) std::memcpy(memory_bytes() + at, source, count);
}

void set_memory(uint32_t at, uint8_t value, size_t count) {
    if (count > 0) std::memset(memory_bytes() + at, value, count);
}

const uint8_t* memory_at(uint32_t at) { return memory_bytes() + at; }

void fail(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
