#include "ilbm/ilbm.h"

// The file's lengths are trusted only as far as the source buffer reaches: every read is checked
// against source.size, every write against destination.size. Bulk moves go through copy_far in
// normalised far addresses (offset below 16), so that a block of up to FFF0h bytes never wraps
// within its segment.

namespace intro {

uint8_t plane_count = 0;
bool compressed = false;

namespace {

constexpr uint32_t chunk_id_bytes = 4;
constexpr uint32_t chunk_header_bytes = 8;  // id, then a 32-bit big-endian length
constexpr uint32_t form_length_position = 4;
constexpr uint32_t form_type_position = 8;
constexpr uint32_t bmhd_planes = 8;       // data byte: number of planes
constexpr uint32_t bmhd_compression = 10;  // data byte: 0 stored, else ByteRun1
constexpr uint32_t cmap_count_position = 6;  // the low 16 bits of the CMAP length
constexpr uint8_t byterun_nop = 0x80;
constexpr uint16_t longest_run = 128;
constexpr uint32_t largest_copy = 0xFFF0;  // fits one segment from a normalised offset
constexpr uint8_t six_bit_shift = 2;        // 8-bit colour to the DAC's 6 bits

// Holds one repeated byte of a ByteRun1 run, so that the run goes out as one block copy.
uint8_t run_bytes[longest_run] = {};

pc::FarAddress normalised(uint16_t segment, uint32_t position) {
    return pc::FarAddress{static_cast<uint16_t>(segment + (position >> 4)), static_cast<uint16_t>(position & 0xFu)};
}

// True when `count` bytes from `position` lie inside the buffer.
bool inside(HugeBuffer buffer, uint32_t position, uint32_t count) {
    return position <= buffer.size && buffer.size - position >= count;
}

uint8_t byte_at(HugeBuffer buffer, uint32_t position) {
    pc::FarAddress at = pc::huge_address(buffer.segment, position);
    return pc::peek(at.segment, at.offset);
}

// The caller has checked that the four bytes lie inside the buffer.
uint32_t big_endian_32(HugeBuffer buffer, uint32_t position) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) value = (value << 8) | byte_at(buffer, position + i);
    return value;
}

// a + b, held at the largest position instead of wrapping (a run's or a colour map's end).
uint32_t saturating_add(uint32_t a, uint32_t b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

void copy_huge(HugeBuffer destination, uint32_t to, HugeBuffer source, uint32_t from, uint32_t count) {
    while (count > 0) {
        uint32_t part = smaller(count, largest_copy);
        pc::copy_far(normalised(destination.segment, to), normalised(source.segment, from),
                     static_cast<uint16_t>(part));
        to += part;
        from += part;
        count -= part;
    }
}

// Writes bytes to the destination from `position` on, dropping whatever lies past its end.
class Output {
public:
    explicit Output(HugeBuffer destination) : destination_(destination) {}

    bool full() const { return position_ >= destination_.size; }

    // Up to `count` bytes of the source from `from`; the caller has clipped them to the source.
    void copy(HugeBuffer source, uint32_t from, uint32_t count) {
        uint32_t kept = smaller(count, room());
        copy_huge(destination_, position_, source, from, kept);
        position_ += kept;
    }

    void repeat(uint8_t value, uint16_t count) {
        uint32_t kept = smaller(count, room());
        for (uint32_t i = 0; i < kept; ++i) run_bytes[i] = value;
        pc::copy_to_far(normalised(destination_.segment, position_), run_bytes, static_cast<uint16_t>(kept));
        position_ += kept;
    }

private:
    uint32_t room() const { return full() ? 0 : destination_.size - position_; }

    HugeBuffer destination_;
    uint32_t position_ = 0;
};

// Source bytes that are really there, from `from` up to `end`.
uint32_t available(HugeBuffer source, uint32_t from, uint32_t end) {
    uint32_t stop = smaller(end, source.size);
    return from < stop ? stop - from : 0;
}

void decode_stored(HugeBuffer source, uint32_t from, uint32_t body_end, Output& output) {
    output.copy(source, from, available(source, from, body_end));
}

void decode_byterun1(HugeBuffer source, uint32_t from, uint32_t body_end, Output& output) {
    uint32_t end = smaller(body_end, source.size);
    uint32_t position = from;
    // Once the destination is full nothing further can be written, so the rest is not decoded.
    while (position < end && !output.full()) {
        uint8_t control = byte_at(source, position++);
        if (control < byterun_nop) {
            uint32_t count = control + 1u;
            output.copy(source, position, available(source, position, saturating_add(position, count)));
            position += count;
        } else if (control > byterun_nop) {
            if (position >= source.size) return;
            uint8_t value = byte_at(source, position++);
            output.repeat(value, static_cast<uint16_t>(257u - control));
        }
    }
}

}  // namespace

bool match_chunk_id(HugeBuffer source, uint32_t position, const char* id) {
    if (!inside(source, position, chunk_id_bytes)) return false;
    for (uint32_t i = 0; i < chunk_id_bytes; ++i) {
        if (byte_at(source, position + i) != static_cast<uint8_t>(id[i])) return false;
    }
    return true;
}

bool find_chunk(HugeBuffer source, uint32_t start, uint32_t end, const char* id, uint32_t& found) {
    // Past size - 4 no id fits, so the search need not look there.
    uint32_t last = source.size < chunk_id_bytes ? 0 : source.size - chunk_id_bytes + 1;
    uint32_t stop = smaller(end, last);
    uint8_t first = static_cast<uint8_t>(id[0]);
    for (uint32_t p = start; p < stop; ++p) {
        if (byte_at(source, p) == first && match_chunk_id(source, p, id)) {
            found = p;
            return true;
        }
    }
    return false;
}

bool decode_ilbm(HugeBuffer source, HugeBuffer destination, uint32_t& body_end) {
    if (!match_chunk_id(source, 0, "FORM")) return false;
    if (!inside(source, form_length_position, 4)) return false;
    // The FORM and BODY ends are 32-bit positions and wrap as such: a FORM length of FFFFFFF8h or
    // more ends the FORM at 0 to 7, before any header; a BODY length that wraps ends the body
    // before its data, so nothing is decoded. Every read and write stays bounded by the buffers.
    uint32_t form_end = chunk_header_bytes + big_endian_32(source, form_length_position);

    uint32_t header = 0;
    if (!find_chunk(source, form_type_position, form_end, "BMHD", header)) return false;
    uint32_t header_data = header + chunk_header_bytes;
    // A header cut off before its compression byte is no header: nothing is recorded.
    if (!inside(source, header_data + bmhd_compression, 1)) return false;
    plane_count = byte_at(source, header_data + bmhd_planes);
    compressed = byte_at(source, header_data + bmhd_compression) != 0;

    uint32_t body = 0;
    if (!find_chunk(source, header_data, form_end, "BODY", body)) return false;
    // A body whose length is cut off has no end to decode to.
    if (!inside(source, body, chunk_header_bytes)) return false;
    uint32_t body_data = body + chunk_header_bytes;
    uint32_t end = body_data + big_endian_32(source, body + chunk_id_bytes);

    Output output(destination);
    if (compressed) {
        decode_byterun1(source, body_data, end, output);
    } else {
        decode_stored(source, body_data, end, output);
    }
    body_end = end;
    return true;
}

bool read_cmap(HugeBuffer source, uint8_t* palette, uint16_t palette_size, uint32_t limit) {
    uint32_t map = 0;
    if (!find_chunk(source, 0, limit, "CMAP", map)) return false;
    // A colour map cut off before its length has no count to copy.
    if (!inside(source, map, chunk_header_bytes)) return false;
    uint32_t count = static_cast<uint32_t>(byte_at(source, map + cmap_count_position) << 8) |
                     byte_at(source, map + cmap_count_position + 1);
    uint32_t data = map + chunk_header_bytes;
    count = smaller(smaller(count, palette_size), available(source, data, saturating_add(data, count)));
    for (uint32_t i = 0; i < count; ++i) {
        palette[i] = static_cast<uint8_t>(byte_at(source, data + i) >> six_bit_shift);
    }
    return true;
}

}  // namespace intro
