// Builds IFF ILBM files byte by byte for the reader's tests, and places them in the software
// PC's memory with canary bytes around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual_pc/machine.h"
#include "system/ilbm/ilbm.h"

namespace ilbm_test {

using Bytes = std::vector<uint8_t>;

inline void append_u32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Overwrites the four bytes from `at` with `v`, big-endian.
inline void put_u32(Bytes& out, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// id, 32-bit length (the data's size unless given), data, and the IFF pad byte for odd sizes.
inline Bytes chunk(const std::string& id, const Bytes& data, bool pad = true) {
    Bytes out;
    append(out, id);
    append_u32(out, static_cast<uint32_t>(data.size()));
    append(out, data);
    if (pad && data.size() % 2 == 1) out.push_back(0);
    return out;
}

inline Bytes chunk_with_length(const std::string& id, uint32_t length, const Bytes& data) {
    Bytes out;
    append(out, id);
    append_u32(out, length);
    append(out, data);
    return out;
}

// A bitmap header of 20 bytes: width, height, planes and compression; the rest 0.
inline Bytes bmhd(uint16_t width, uint16_t height, uint8_t planes, uint8_t compression) {
    Bytes d(20, 0);
    d[0] = static_cast<uint8_t>(width >> 8);
    d[1] = static_cast<uint8_t>(width);
    d[2] = static_cast<uint8_t>(height >> 8);
    d[3] = static_cast<uint8_t>(height);
    d[8] = planes;
    d[10] = compression;
    return chunk("BMHD", d);
}

// "FORM", the length of what follows, the form type and the chunks.
inline Bytes form(const Bytes& chunks, const std::string& type = "ILBM") {
    Bytes inner;
    append(inner, type);
    append(inner, chunks);
    Bytes out;
    append(out, "FORM");
    append_u32(out, static_cast<uint32_t>(inner.size()));
    append(out, inner);
    return out;
}

// ByteRun1 as an encoder would write it: repeats of 3 or more as runs, the rest as literals.
inline Bytes pack(const Bytes& raw) {
    Bytes out;
    size_t i = 0;
    while (i < raw.size()) {
        size_t run = 1;
        while (i + run < raw.size() && run < 128 && raw[i + run] == raw[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(raw[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < raw.size() && i - start < 128) {
            if (i + 2 < raw.size() && raw[i] == raw[i + 1] && raw[i] == raw[i + 2]) break;
            ++i;
        }
        out.push_back(static_cast<uint8_t>(i - start - 1));
        out.insert(out.end(), raw.begin() + static_cast<long>(start), raw.begin() + static_cast<long>(i));
    }
    return out;
}

constexpr uint8_t canary = 0xA5;
constexpr uint32_t canary_bytes = 64;

// A region of the software PC's memory at `segment`, with canaries before and after it.
struct Region {
    uint16_t segment = 0;
    uint32_t size = 0;

    intro::HugeBuffer buffer() const { return {segment, size}; }
    uint32_t linear() const { return static_cast<uint32_t>(segment) << 4; }
};

inline Region place(vpc::Machine& m, uint16_t segment, const Bytes& bytes, uint32_t size_override = UINT32_MAX) {
    Region r{segment, size_override == UINT32_MAX ? static_cast<uint32_t>(bytes.size()) : size_override};
    uint32_t base = r.linear();
    for (uint32_t i = 0; i < canary_bytes; ++i) {
        m.memory().write(base - 1 - i, canary);
        m.memory().write(base + r.size + i, canary);
    }
    for (uint32_t i = 0; i < bytes.size(); ++i) m.memory().write(base + i, bytes[i]);
    return r;
}

inline Region fill(vpc::Machine& m, uint16_t segment, uint32_t size, uint8_t value) {
    return place(m, segment, Bytes(size, value));
}

inline Bytes read_back(vpc::Machine& m, const Region& r, uint32_t count) {
    Bytes out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = m.memory().read(r.linear() + i);
    return out;
}

inline bool canaries_intact(vpc::Machine& m, const Region& r) {
    for (uint32_t i = 0; i < canary_bytes; ++i) {
        if (m.memory().read(r.linear() - 1 - i) != canary) return false;
        if (m.memory().read(r.linear() + r.size + i) != canary) return false;
    }
    return true;
}

}  // namespace ilbm_test
