// read_picture_size and planar_to_chunky with any plane_count, row count, search end and data.
//
// Input: 7 bytes of parameters, then the data.
//   0     plane_count, as the last decode would have left it
//   1-2   rows for planar_to_chunky (big-endian)
//   3-6   the search end for read_picture_size (big-endian)
//   7-    the data: read_picture_size's source, exactly as long as the data (at most 153,600
//         bytes), at 5000h:0000h; planar_to_chunky's source, its first 65,536 bytes (0 after the
//         data), at 1000h:0000h
//
// planar_to_chunky writes to 3000h:0000h. Each buffer is fenced at its end, so that nothing may
// be read or written past 65,536 bytes from either start (or past the data, for the size). Where
// the rules leave nothing to the implementation both results are compared with a reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/pc.h"
#include "system/ilbm/ilbm.h"
#include "system/ilbm/picture.h"

namespace {

constexpr uint16_t chunky_source_segment = 0x1000;
constexpr uint16_t chunky_destination_segment = 0x3000;
constexpr uint16_t size_source_segment = 0x5000;
constexpr uint32_t window_bytes = 0x10000;
constexpr uint32_t row_pixels = 320;
constexpr uint32_t plane_row_bytes = 40;

uint8_t destination_pattern(uint32_t i) { return static_cast<uint8_t>(0x96u ^ (i * 13u)); }

// planar_to_chunky by its rules; false when it would read or write past 65,536 bytes.
bool reference_chunky(const std::vector<uint8_t>& source, uint8_t planes_recorded, uint16_t rows,
                      std::vector<uint8_t>& destination) {
    uint32_t planes = planes_recorded >= 1 && planes_recorded <= 8 ? planes_recorded : 8;
    uint32_t stride = plane_row_bytes * planes_recorded;
    if (static_cast<uint64_t>(rows) * row_pixels > window_bytes) return false;
    if (rows > 0 && static_cast<uint64_t>(rows - 1) * stride + plane_row_bytes * planes > window_bytes) return false;
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t start = r * stride;
        for (uint32_t x = 0; x < row_pixels; ++x) {
            uint8_t value = 0;
            for (uint32_t k = 0; k < planes; ++k) {
                if (source[start + plane_row_bytes * k + x / 8] & (0x80u >> (x % 8)))
                    value |= static_cast<uint8_t>(1u << k);
            }
            destination[r * row_pixels + x] = value;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::machine();
    fuzz::InputReader input(data, size);
    uint8_t planes = input.byte();
    uint16_t rows = input.word();
    uint32_t end = input.dword();
    size_t data_size = input.rest_size() < intro::picture_bytes ? input.rest_size() : intro::picture_bytes;
    std::vector<uint8_t> bytes(input.rest(), input.rest() + data_size);

    const uint32_t chunky_source = fuzz::linear(chunky_source_segment);
    const uint32_t chunky_destination = fuzz::linear(chunky_destination_segment);
    const uint32_t size_source = fuzz::linear(size_source_segment);
    fuzz::fence_memory({{chunky_source, chunky_source + window_bytes},
                        {chunky_destination, chunky_destination + window_bytes},
                        {size_source, size_source + static_cast<uint32_t>(data_size)}});

    // The size: the first "BMHD" before the end, an id that would reach past the data not matching.
    fuzz::fill_memory(size_source, bytes.data(), bytes.size());
    uint16_t width = 0x1234, height = 0x5678;
    bool found = intro::read_picture_size(intro::HugeBuffer{size_source_segment, static_cast<uint32_t>(data_size)}, end,
                                          width, height);
    uint64_t stop = end < data_size ? end : data_size;
    uint64_t q = 0;
    while (q < stop && !(q + 4 <= data_size && std::memcmp(&bytes[q], "BMHD", 4) == 0)) ++q;
    if (q >= stop) {
        fuzz::expect(!found, "read_picture_size: found a header that is not there");
    } else if (q + 12 <= data_size) {  // a header cut off by the end of the data is the reader's choice
        fuzz::expect(found, "read_picture_size: the header was not found");
        fuzz::expect(width == (bytes[q + 8] << 8 | bytes[q + 9]), "read_picture_size: wrong width");
        fuzz::expect(height == (bytes[q + 10] << 8 | bytes[q + 11]), "read_picture_size: wrong height");
    }

    // The conversion.
    std::vector<uint8_t> source(window_bytes, 0);
    std::copy(bytes.begin(),
              bytes.begin() + static_cast<std::ptrdiff_t>(data_size < window_bytes ? data_size : window_bytes),
              source.begin());
    fuzz::fill_memory(chunky_source, source.data(), source.size());
    std::vector<uint8_t> expected(window_bytes);
    for (uint32_t i = 0; i < window_bytes; ++i) expected[i] = destination_pattern(i);
    fuzz::fill_memory(chunky_destination, expected.data(), expected.size());
    intro::plane_count = planes;
    intro::planar_to_chunky(pc::FarAddress{chunky_source_segment, 0}, pc::FarAddress{chunky_destination_segment, 0},
                            rows);
    fuzz::expect(intro::plane_count == planes, "planar_to_chunky changed plane_count");
    fuzz::expect(std::memcmp(fuzz::memory_at(chunky_source), source.data(), source.size()) == 0,
                 "planar_to_chunky wrote to its source");
    if (reference_chunky(source, planes, rows, expected)) {
        fuzz::expect(std::memcmp(fuzz::memory_at(chunky_destination), expected.data(), expected.size()) == 0,
                     "planar_to_chunky: output differs from the rules");
    }
    fuzz::check_fence();
    return 0;
}
