#include "system/ilbm/ilbm.h"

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
constexpr uint32_t bmhd_planes = 8;          // data byte: number of planes
constexpr uint32_t bmhd_compression = 10;    // data byte: 0 stored, else ByteRun1
constexpr uint32_t cmap_count_position = 6;  // the low 16 bits of the CMAP length
constexpr uint8_t byterun_nop = 0x80;
constexpr uint16_t longest_run = 128;
constexpr uint32_t largest_copy = 0xFFF0;  // fits one segment from a normalised offset
constexpr uint8_t six_bit_shift = 2;       // 8-bit colour to the DAC's 6 bits

// The near buffers of a ByteRun1 decode: source bytes come in, decoded bytes go out, a block at a
// time, so that a picture costs some hundred block copies rather than a platform call per run.
constexpr uint16_t input_bytes = 2048;
constexpr uint16_t output_bytes = 4096;
constexpr uint16_t longest_step = 1 + longest_run;  // a control byte and a literal run
uint8_t input_block[input_bytes] = {};
uint8_t output_block[output_bytes] = {};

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

// Source bytes that are really there, from `from` up to `end`.
uint32_t available(HugeBuffer source, uint32_t from, uint32_t end) {
    uint32_t stop = smaller(end, source.size);
    return from < stop ? stop - from : 0;
}

// Where a decode ended, for the trace.
struct Decoded {
    uint32_t position = 0;
    uint32_t written = 0;
    bool source_short = false;
    bool destination_full = false;
};

Decoded decode_stored(HugeBuffer source, uint32_t from, uint32_t body_end, HugeBuffer destination) {
    const uint32_t there = available(source, from, body_end);
    const uint32_t count = smaller(there, destination.size);
    copy_huge(destination, 0, source, from, count);
    return Decoded{from + count, count, from < body_end && body_end > source.size, there > destination.size};
}

// Between the two near buffers, which never overlap: the compiler's own block copy and fill.
void copy_near(uint8_t* to, const uint8_t* from, uint32_t count) { __builtin_memcpy(to, from, count); }

void fill_near(uint8_t* to, uint8_t value, uint32_t count) { __builtin_memset(to, value, count); }

// In whole pieces of 16 bytes, up to 15 past `count`: for the unclipped steps, where a whole
// step's 128 bytes lie inside both buffers and what lies past the step is written again later
// or never sent.
constexpr uint32_t piece_bytes = 16;
void copy_pieces(uint8_t* to, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < count; i += piece_bytes) __builtin_memcpy(to + i, from + i, piece_bytes);
}

void fill_pieces(uint8_t* to, uint8_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; i += piece_bytes) __builtin_memset(to + i, value, piece_bytes);
}

// The unread tail of input_block down to its start (an overlapping move, ascending).
void move_down(uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) input_block[i] = input_block[from + i];
}

// A ByteRun1 decode through the near buffers. input_block holds the source bytes from `base` on
// (`held` of them), refilled from the decode's position and never past the source's end;
// output_block gathers decoded bytes for the destination from `written` on (`pending` of them),
// sent on as one block copy when it fills and at the end. Where a whole step (control byte and
// up to 128 bytes) lies in input_block, its output fits output_block and the destination, runs
// go without further checks; the steps near any of those ends are clipped one by one, as the
// reader's rules say.
Decoded decode_byterun1(HugeBuffer source, uint32_t from, uint32_t body_end, HugeBuffer destination) {
    bool source_short = false;
    bool destination_full = false;
    const uint32_t end = smaller(body_end, source.size);
    uint32_t position = from;
    uint32_t base = from;
    uint32_t held = 0;
    uint32_t written = 0;
    uint32_t pending = 0;
    auto flush = [&]() {
        if (pending == 0) return;
        pc::copy_to_far(normalised(destination.segment, written), output_block, static_cast<uint16_t>(pending));
        written += pending;
        pending = 0;
    };
    // Once the destination is full nothing further can be written, so the rest is not decoded.
    while (position < end && written + pending < destination.size) {
        if (saturating_add(position, longest_step) > base + held && base + held < source.size) {
            uint32_t kept = position < base + held ? base + held - position : 0;
            move_down(position - base, kept);
            uint32_t more = smaller(input_bytes - kept, source.size - (position + kept));
            if (more > 0)
                pc::copy_from_far(input_block + kept, normalised(source.segment, position + kept),
                                  static_cast<uint16_t>(more));
            base = position;
            held = kept + more;
        }
        if (pending + longest_run > output_bytes) flush();
        const uint32_t room = destination.size - written - pending;

        // Steps that need no clipping.
        uint32_t in = position - base;
        uint32_t out = pending;
        const uint32_t in_stop = smaller(end - base, held >= longest_step ? held - longest_step + 1 : 0);
        const uint32_t out_stop = smaller(output_bytes, pending + room);
        while (in < in_stop && out + longest_run <= out_stop) {
            uint8_t control = input_block[in++];
            if (control < byterun_nop) {
                uint32_t count = control + 1u;
                copy_pieces(output_block + out, input_block + in, count);
                in += count;
                out += count;
            } else if (control > byterun_nop) {
                uint32_t count = 257u - control;
                fill_pieces(output_block + out, input_block[in++], count);
                out += count;
            }
        }
        if (in != position - base) {
            position = base + in;
            pending = out;
            continue;
        }

        // One step, clipped to the source and to the destination.
        uint8_t control = input_block[in];
        ++position;
        if (control < byterun_nop) {
            uint32_t count = control + 1u;
            uint32_t there = available(source, position, saturating_add(position, count));
            uint32_t kept = smaller(there, room);
            source_short = source_short || there < count;
            destination_full = destination_full || kept < there;
            copy_near(output_block + pending, input_block + in + 1, kept);
            pending += kept;
            position += count;
        } else if (control > byterun_nop) {
            if (position >= source.size) {
                source_short = true;
                break;
            }
            uint32_t kept = smaller(257u - control, room);
            destination_full = destination_full || kept < 257u - control;
            fill_near(output_block + pending, input_block[in + 1], kept);
            pending += kept;
            ++position;
        }
    }
    flush();
    if (position < end) destination_full = true;  // the loop ends early only when the destination is full
    if (position < body_end && position >= source.size) source_short = true;
    return Decoded{position, written, source_short, destination_full};
}

}  // namespace

bool match_chunk_id(HugeBuffer source, uint32_t position, const char* id) {
    if (!inside(source, position, chunk_id_bytes)) return false;
    for (uint32_t i = 0; i < chunk_id_bytes; ++i) {
        if (byte_at(source, position + i) != static_cast<uint8_t>(id[i])) return false;
    }
    return true;
}

bool find_chunk(HugeBuffer source, uint32_t start, uint32_t end, const char* id, uint32_t& found, ChunkSearch* trace) {
    // Past size - 4 no id fits, so the search need not look there.
    uint32_t last = source.size < chunk_id_bytes ? 0 : source.size - chunk_id_bytes + 1;
    uint32_t stop = smaller(end, last);
    uint8_t first = static_cast<uint8_t>(id[0]);
    if (trace != nullptr) *trace = ChunkSearch{true, start, end, start < stop ? stop : start, false};
    for (uint32_t p = start; p < stop; ++p) {
        if (byte_at(source, p) == first && match_chunk_id(source, p, id)) {
            found = p;
            if (trace != nullptr) {
                trace->stop = p;
                trace->found = true;
            }
            return true;
        }
    }
    return false;
}

bool decode_ilbm(HugeBuffer source, HugeBuffer destination, uint32_t& body_end, DecodeTrace* trace) {
    DecodeTrace ignored;
    DecodeTrace& t = trace != nullptr ? *trace : ignored;
    t = DecodeTrace{};
    if (!match_chunk_id(source, 0, "FORM")) return false;
    if (!inside(source, form_length_position, 4)) return false;
    // The FORM and BODY ends are 32-bit positions and wrap as such: a FORM length of FFFFFFF8h or
    // more ends the FORM at 0 to 7, before any header; a BODY length that wraps ends the body
    // before its data, so nothing is decoded. Every read and write stays bounded by the buffers.
    t.form = true;
    t.form_length = big_endian_32(source, form_length_position);
    uint32_t form_end = chunk_header_bytes + t.form_length;
    t.form_end = form_end;

    uint32_t header = 0;
    if (!find_chunk(source, form_type_position, form_end, "BMHD", header, &t.header)) return false;
    uint32_t header_data = header + chunk_header_bytes;
    // A header cut off before its compression byte is no header: nothing is recorded.
    if (!inside(source, header_data + bmhd_compression, 1)) return false;
    plane_count = byte_at(source, header_data + bmhd_planes);
    compressed = byte_at(source, header_data + bmhd_compression) != 0;
    t.header_read = true;

    uint32_t body = 0;
    if (!find_chunk(source, header_data, form_end, "BODY", body, &t.body)) return false;
    // A body whose length is cut off has no end to decode to.
    if (!inside(source, body, chunk_header_bytes)) return false;
    uint32_t body_data = body + chunk_header_bytes;
    uint32_t end = body_data + big_endian_32(source, body + chunk_id_bytes);
    t.body_length = true;
    t.body_data = body_data;
    t.body_end = end;

    Decoded decoded = compressed ? decode_byterun1(source, body_data, end, destination)
                                 : decode_stored(source, body_data, end, destination);
    t.stopped = decoded.position;
    t.written = decoded.written;
    t.source_short = decoded.source_short;
    t.destination_full = decoded.destination_full;
    body_end = end;
    return true;
}

bool read_cmap(HugeBuffer source, uint8_t* palette, uint16_t palette_size, uint32_t limit, CmapTrace* trace) {
    CmapTrace ignored;
    CmapTrace& t = trace != nullptr ? *trace : ignored;
    t = CmapTrace{};
    uint32_t map = 0;
    if (!find_chunk(source, 0, limit, "CMAP", map, &t.map)) return false;
    // A colour map cut off before its length has no count to copy.
    if (!inside(source, map, chunk_header_bytes)) return false;
    uint32_t count = static_cast<uint32_t>(byte_at(source, map + cmap_count_position) << 8) |
                     byte_at(source, map + cmap_count_position + 1);
    uint32_t data = map + chunk_header_bytes;
    t.length = true;
    t.count = static_cast<uint16_t>(count);
    count = smaller(smaller(count, palette_size), available(source, data, saturating_add(data, count)));
    t.copied = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        palette[i] = static_cast<uint8_t>(byte_at(source, data + i) >> six_bit_shift);
    }
    return true;
}

}  // namespace intro
