// ILBM reader: finds chunks by searching for their ids byte by byte, decodes the body (stored or
// ByteRun1) as one stream into a destination and copies the colour map as 6-bit colour.
//
// Every read stays inside the source buffer and every write inside the destination, whatever the
// lengths in the file say.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

namespace intro {

// A buffer in a DOS block: its segment (first byte at offset 0) and its size in bytes. Positions
// inside it are huge positions (32-bit offsets from the first byte).
struct HugeBuffer {
    uint16_t segment = 0;
    uint32_t size = 0;
};

// Planes and compression of the bitmap header found by the most recent decode.
extern uint8_t plane_count;
extern bool compressed;

// What the reader did, for a host that explains a picture to its user: filled only when asked
// for, it changes nothing of what the reader reads, writes or reports. Positions and limits are
// the reader's own 32-bit ones (a FORM or BODY end that wrapped is held wrapped).
struct ChunkSearch {
    bool made = false;   // the search was made
    uint32_t start = 0;  // the first position to examine
    uint32_t end = 0;    // the limit it was given, never examined itself
    uint32_t stop = 0;   // where it stopped: the match, or the first position not examined
    bool found = false;
};

struct DecodeTrace {
    bool form = false;  // "FORM" at position 0 with its length after it
    uint32_t form_length = 0;
    uint32_t form_end = 0;     // 8 + FORM length, in 32 bits
    ChunkSearch header;        // "BMHD", from 8 to the FORM end
    bool header_read = false;  // plane_count and compressed were set from it
    ChunkSearch body;          // "BODY", from the header's data to the FORM end
    bool body_length = false;  // the body's length lay inside the source
    uint32_t body_data = 0;
    uint32_t body_end = 0;          // body data + BODY length, in 32 bits
    uint32_t stopped = 0;           // the source position at which decoding ended
    uint32_t written = 0;           // bytes written to the destination, from its first byte
    bool source_short = false;      // the body, or its last run, reached past the source's end
    bool destination_full = false;  // decoding ended at the destination's end with body left
};

struct CmapTrace {
    ChunkSearch map;      // "CMAP", from 0 to the limit given
    bool length = false;  // the colour map's length lay inside the source
    uint16_t count = 0;   // the low 16 bits of its length
    uint16_t copied = 0;  // palette bytes written
};

// True when the four bytes from `position` equal `id`; false when they would lie past the end.
bool match_chunk_id(HugeBuffer source, uint32_t position, const char* id);

// Searches positions start .. end - 1 for `id`; `found` is the first position that matches.
bool find_chunk(HugeBuffer source, uint32_t start, uint32_t end, const char* id, uint32_t& found,
                ChunkSearch* trace = nullptr);

// Decodes the BODY into `destination`, writing at most destination.size bytes. On success
// `body_end` is the BODY end.
bool decode_ilbm(HugeBuffer source, HugeBuffer destination, uint32_t& body_end, DecodeTrace* trace = nullptr);

// Copies the colour map found before `limit` into `palette` as 6-bit colour, at most
// `palette_size` bytes.
bool read_cmap(HugeBuffer source, uint8_t* palette, uint16_t palette_size, uint32_t limit, CmapTrace* trace = nullptr);

}  // namespace intro
