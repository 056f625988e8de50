// The ILBM reader over any file bytes, any source length, any destination and palette size.
//
// Input: 13 bytes of parameters, then the file.
//   0-2   destination size (big-endian, taken modulo 153,601)
//   3     palette size (modulo 65)
//   4     bit 0: give read_cmap the limit below instead of the BODY end
//   5-8   a limit for read_cmap, and a start for find_chunk and match_chunk_id
//   9-12  an end for find_chunk
//   13-   the file, at most 153,600 bytes: the source buffer is exactly as long as it
//
// The source lies at 1000h:0000h with nothing reachable after its last byte, the destination at
// 4000h:0000h likewise, the palette in a host array of exactly its size. A reference reader
// written from the format's rules runs beside the real one; wherever the reference never needs
// a byte outside the source or a place outside the destination and palette (where the reader's
// behaviour is its own choice), both must agree on every result and every byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/pc.h"
#include "system/ilbm/ilbm.h"
#include "system/ilbm/picture.h"

namespace {

constexpr uint16_t source_segment = 0x1000;
constexpr uint16_t destination_segment = 0x4000;
constexpr size_t parameter_bytes = 13;

// The reader as the format's rules describe it, on host vectors. `clean` turns false at the first
// step whose outcome the rules leave to the implementation.
struct Reference {
    const std::vector<uint8_t>& source;
    bool clean = true;

    bool at(uint64_t position, uint8_t& value) {
        if (position >= source.size()) {
            clean = false;
            return false;
        }
        value = source[position];
        return true;
    }
    uint32_t big_endian(uint64_t position) {
        uint32_t value = 0;
        for (uint64_t i = 0; i < 4; ++i) {
            uint8_t b = 0;
            at(position + i, b);
            value = value << 8 | b;
        }
        return value;
    }
    // An id that would reach past the buffer does not match.
    bool match(uint64_t position, const char* id) const {
        if (position + 4 > source.size()) return false;
        return std::memcmp(&source[position], id, 4) == 0;
    }
    bool find(uint64_t start, uint64_t end, const char* id, uint64_t& found) const {
        uint64_t stop = end < source.size() ? end : source.size();
        for (uint64_t p = start; p < stop; ++p) {
            if (match(p, id)) {
                found = p;
                return true;
            }
        }
        return false;
    }

    struct Decode {
        bool ok = false;
        uint32_t body_end = 0;
        uint8_t planes = 0;
        bool compressed = false;
    };

    Decode decode(std::vector<uint8_t>& destination, uint8_t planes, bool packed) {
        Decode r{false, 0, planes, packed};
        if (source.size() < 4) {
            clean = false;
            return r;
        }
        if (!match(0, "FORM")) return r;
        // The FORM and BODY ends are 32-bit positions: they wrap.
        uint64_t form_end = static_cast<uint32_t>(8u + big_endian(4));
        if (form_end > source.size()) clean = false;
        uint64_t header = 0;
        if (!find(8, form_end, "BMHD", header)) return r;
        uint64_t d = header + 8;
        uint8_t compression = 0;
        at(d + 8, r.planes);
        at(d + 10, compression);
        r.compressed = compression != 0;
        uint64_t body = 0;
        if (!find(d, form_end, "BODY", body)) return r;
        uint64_t b = body + 8;
        uint64_t body_end = static_cast<uint32_t>(b + big_endian(body + 4));
        if (body_end > source.size()) clean = false;
        if (!clean) return r;

        uint64_t in = b;
        size_t out = 0;
        auto put = [&](uint8_t v) {
            if (out >= destination.size()) {
                clean = false;
                return;
            }
            destination[out++] = v;
        };
        while (clean && in < body_end) {
            uint8_t n = 0;
            if (!r.compressed) {
                at(in++, n);
                put(n);
                continue;
            }
            at(in++, n);
            if (n < 0x80) {
                for (int i = 0; i <= n && clean; ++i) {
                    uint8_t v = 0;
                    at(in++, v);
                    put(v);
                }
            } else if (n > 0x80) {
                uint8_t v = 0;
                at(in++, v);
                for (int i = 0; i < 257 - n && clean; ++i) put(v);
            }
        }
        r.ok = true;
        r.body_end = static_cast<uint32_t>(body_end);
        return r;
    }

    bool read_cmap(std::vector<uint8_t>& palette, uint64_t limit) {
        if (limit > source.size()) clean = false;
        uint64_t c = 0;
        if (!find(0, limit, "CMAP", c)) return false;
        uint8_t high = 0, low = 0;
        at(c + 6, high);
        at(c + 7, low);
        uint16_t count = static_cast<uint16_t>(high << 8 | low);
        for (uint32_t i = 0; i < count && clean; ++i) {
            uint8_t v = 0;
            at(c + 8 + i, v);
            if (i >= palette.size()) {
                clean = false;
                break;
            }
            palette[i] = static_cast<uint8_t>(v >> 2);
        }
        return true;
    }
};

uint8_t destination_pattern(size_t i) { return static_cast<uint8_t>(0xC3u ^ (i * 29u)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::machine();
    fuzz::InputReader input(data, size);
    uint32_t destination_size =
        ((static_cast<uint32_t>(input.byte()) << 16) | input.word()) % (intro::picture_bytes + 1);
    uint16_t palette_size = input.byte() % 65;
    uint8_t flags = input.byte();
    uint32_t given_limit = input.dword();
    uint32_t given_end = input.dword();
    if (size < parameter_bytes) return 0;
    size_t file_size = input.rest_size() < intro::picture_bytes ? input.rest_size() : intro::picture_bytes;
    std::vector<uint8_t> file(input.rest(), input.rest() + file_size);

    const uint32_t source_at = fuzz::linear(source_segment);
    const uint32_t destination_at = fuzz::linear(destination_segment);
    fuzz::fence_memory({{source_at, source_at + static_cast<uint32_t>(file_size)},
                        {destination_at, destination_at + destination_size}});
    fuzz::fill_memory(source_at, file.data(), file.size());
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> v(intro::picture_bytes);
        for (size_t i = 0; i < v.size(); ++i) v[i] = destination_pattern(i);
        return v;
    }();
    std::vector<uint8_t> expected_destination(pattern.begin(), pattern.begin() + destination_size);
    fuzz::fill_memory(destination_at, expected_destination.data(), expected_destination.size());

    const intro::HugeBuffer source{source_segment, static_cast<uint32_t>(file_size)};
    const intro::HugeBuffer destination{destination_segment, destination_size};

    // The chunk search alone, over any range.
    {
        Reference ref{file};
        uint64_t expected = 0;
        bool expected_found = ref.find(given_limit, given_end, "BODY", expected);
        uint32_t found = 0;
        bool was_found = intro::find_chunk(source, given_limit, given_end, "BODY", found);
        fuzz::expect(was_found == expected_found, "find_chunk: found differs from the rules");
        if (was_found) fuzz::expect(found == expected, "find_chunk: position differs from the rules");
        fuzz::expect(intro::match_chunk_id(source, given_limit, "FORM") == ref.match(given_limit, "FORM"),
                     "match_chunk_id differs from the rules");
    }

    // The decode, then the colour map, as show_picture calls them.
    intro::plane_count = 0x5A;
    intro::compressed = true;
    Reference ref{file};
    Reference::Decode expected = ref.decode(expected_destination, intro::plane_count, intro::compressed);
    uint32_t body_end = 0;
    bool decoded = intro::decode_ilbm(source, destination, body_end);
    if (ref.clean) {
        fuzz::expect(decoded == expected.ok, "decode_ilbm: status differs from the rules");
        fuzz::expect(intro::plane_count == expected.planes, "decode_ilbm: plane_count differs from the rules");
        fuzz::expect(intro::compressed == expected.compressed, "decode_ilbm: compressed differs from the rules");
        if (decoded) fuzz::expect(body_end == expected.body_end, "decode_ilbm: BODY end differs from the rules");
        fuzz::expect(destination_size == 0 || std::memcmp(fuzz::memory_at(destination_at), expected_destination.data(),
                                                          destination_size) == 0,
                     "decode_ilbm: destination differs from the rules");
    }

    uint32_t limit = (flags & 1) != 0 || !decoded ? given_limit : body_end;
    std::unique_ptr<uint8_t[]> palette(new uint8_t[palette_size > 0 ? palette_size : 1]);
    std::vector<uint8_t> expected_palette(palette_size);
    for (uint16_t i = 0; i < palette_size; ++i) palette[i] = expected_palette[i] = static_cast<uint8_t>(0x40 + i);
    Reference cmap_ref{file};
    bool expected_cmap = cmap_ref.read_cmap(expected_palette, limit);
    bool read = intro::read_cmap(source, palette.get(), palette_size, limit);
    for (uint16_t i = 0; i < palette_size; ++i) {
        fuzz::expect(palette[i] <= 63 || palette[i] == static_cast<uint8_t>(0x40 + i),
                     "read_cmap: a colour component above 63");
    }
    if (cmap_ref.clean) {
        fuzz::expect(read == expected_cmap, "read_cmap: status differs from the rules");
        fuzz::expect(palette_size == 0 || std::memcmp(palette.get(), expected_palette.data(), palette_size) == 0,
                     "read_cmap: palette differs from the rules");
    }
    fuzz::check_fence();
    return 0;
}
