// A plain model of the ILBM reader's rules, written out byte by byte over a host vector that knows
// its size, for the tests that check the reader and what the player shows against it.
//
// The FORM and BODY ends are 32-bit positions and wrap; every read stops at the vector's end and
// every write at the destination's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ilbm_test {

struct ModelDecode {
    uint32_t body_end = 0;
    uint8_t planes = 0;   // the header's plane count, once the header was read
    bool packed = false;  // the header's compression, once the header was read
};

class ReaderModel {
public:
    explicit ReaderModel(const std::vector<uint8_t>& file) : f_(file) {}

    bool match(uint64_t p, const char* id) const { return p + 4 <= f_.size() && std::memcmp(&f_[p], id, 4) == 0; }
    // A search stops at its end and where no id fits any more.
    bool find(uint64_t start, uint64_t end, const char* id, uint64_t& at) const {
        for (uint64_t p = start; p < end && p + 4 <= f_.size(); ++p) {
            if (match(p, id)) {
                at = p;
                return true;
            }
        }
        return false;
    }
    uint32_t u32(uint64_t p) const {
        return static_cast<uint32_t>(f_[p] << 24 | f_[p + 1] << 16 | f_[p + 2] << 8 | f_[p + 3]);
    }

    // The body into `out` (as far as it is written), with the BODY end and the header's fields;
    // false when the decode fails. `result` keeps what was read of the header either way.
    bool decode(std::vector<uint8_t>& out, ModelDecode& result) const {
        if (!match(0, "FORM") || f_.size() < 8) return false;
        const uint32_t form_end = static_cast<uint32_t>(8ull + u32(4));
        uint64_t h = 0;
        if (!find(8, form_end, "BMHD", h)) return false;
        const uint64_t d = h + 8;
        if (d + 10 >= f_.size()) return false;  // no compression byte
        result.planes = f_[d + 8];
        result.packed = f_[d + 10] != 0;
        uint64_t b = 0;
        if (!find(d, form_end, "BODY", b) || b + 8 > f_.size()) return false;
        const uint32_t end = static_cast<uint32_t>(b + 8 + u32(b + 4));
        uint64_t p = b + 8;
        size_t o = 0;
        auto put = [&](uint8_t v) {
            if (o < out.size()) out[o] = v;
            ++o;
        };
        if (!result.packed) {
            for (; p < end && p < f_.size() && o < out.size(); ++p) put(f_[p]);
        } else {
            while (p < end && p < f_.size() && o < out.size()) {
                uint8_t n = f_[p++];
                if (n < 0x80) {
                    for (int i = 0; i <= n; ++i, ++p)
                        if (p < f_.size()) put(f_[p]);
                } else if (n > 0x80) {
                    if (p >= f_.size()) break;
                    uint8_t v = f_[p++];
                    for (int i = 0; i < 257 - n; ++i) put(v);
                }
            }
        }
        result.body_end = end;
        return true;
    }

    // The colour map found before `limit`, as much of it as `palette` holds, as 6-bit colour;
    // false when there is none.
    bool read_cmap(std::vector<uint8_t>& palette, uint32_t limit) const {
        uint64_t c = 0;
        if (!find(0, limit, "CMAP", c) || c + 8 > f_.size()) return false;
        size_t count = static_cast<size_t>(f_[c + 6] << 8 | f_[c + 7]);
        for (size_t i = 0; i < count && i < palette.size() && c + 8 + i < f_.size(); ++i)
            palette[i] = static_cast<uint8_t>(f_[c + 8 + i] >> 2);
        return true;
    }

private:
    const std::vector<uint8_t>& f_;
};

}  // namespace ilbm_test
