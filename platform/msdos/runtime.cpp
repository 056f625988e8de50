// The few library routines that g++ calls on its own for copies and clears of objects, even in
// freestanding code. All pointers are near pointers into the program's one segment (DS = ES).
#include <stddef.h>
#include <stdint.h>

namespace {

uint16_t near_offset(const void* pointer) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    uint16_t to = near_offset(destination);
    uint16_t from = near_offset(source);
    uint16_t n = static_cast<uint16_t>(count);
    asm volatile("rep movsb (%%si), %%es:(%%di)" : "+S"(from), "+D"(to), "+c"(n) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    uint16_t to = near_offset(destination);
    uint16_t from = near_offset(source);
    uint16_t n = static_cast<uint16_t>(count);
    if (to <= from || to >= static_cast<uint16_t>(from + n)) return memcpy(destination, source, count);
    // Overlapping with the destination above: copy from the last byte down.
    to = static_cast<uint16_t>(to + n - 1);
    from = static_cast<uint16_t>(from + n - 1);
    asm volatile(
        "std\n\t"
        "rep movsb (%%si), %%es:(%%di)\n\t"
        "cld"
        : "+S"(from), "+D"(to), "+c"(n)
        :
        : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    uint16_t to = near_offset(destination);
    uint16_t n = static_cast<uint16_t>(count);
    asm volatile("rep stosb %%al, %%es:(%%di)" : "+D"(to), "+c"(n) : "a"(static_cast<uint8_t>(value)) : "memory");
    return destination;
}

int memcmp(const void* first, const void* second, size_t count) {
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
