// What the DOS test programs (LAYER.COM, KEYS.COM, SCREENS.COM) share: a text report built in
// the data segment and files written straight through DOS, so that a report never depends on the
// module under test. Freestanding: no constructors, no library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/pc.h"

namespace dos_report {

// Near pointers of a .COM program are offsets in its one segment.
inline uint16_t near_offset(const void* pointer) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer)); }
inline pc::FarAddress near_address(const void* pointer) {
    return pc::FarAddress{pc::program_segment(), near_offset(pointer)};
}

// A file of `count` bytes; silently nothing when DOS refuses (the host test then finds no file).
inline void write_file(const char* name, const void* bytes, uint16_t count) {
    uint16_t handle = 0;
    if (!pc::dos_create(name, pc::dos_attributes_normal, handle)) return;
    uint16_t written = 0;
    pc::dos_write(handle, near_address(bytes), count, written);
    pc::dos_close(handle);
}

// Lines of "name=hex" in a fixed buffer; what does not fit is dropped. Lives in static storage
// (zeroed with the bss), so it needs no constructor.
template <uint16_t Size>
struct Report {
    char text[Size];
    uint16_t length;

    void put_char(char c) {
        if (length < Size) text[length++] = c;
    }
    void put_text(const char* t) {
        while (*t != 0) put_char(*t++);
    }
    void put_hex(uint32_t value, uint8_t digits) {
        for (uint8_t i = digits; i > 0; --i) {
            uint8_t digit = static_cast<uint8_t>((value >> ((i - 1) * 4)) & 0xFu);
            put_char(static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
        }
    }
    void fact(const char* name, uint32_t value, uint8_t digits = 4) {
        put_text(name);
        put_char('=');
        put_hex(value, digits);
        put_text("\r\n");
    }
    void fact_bytes(const char* name, const uint8_t* bytes, uint16_t count) {
        put_text(name);
        put_char('=');
        for (uint16_t i = 0; i < count; ++i) put_hex(bytes[i], 2);
        put_text("\r\n");
    }
    void write(const char* name) const { write_file(name, text, length); }
};

}  // namespace dos_report
