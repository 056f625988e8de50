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

// True when the four bytes from `position` equal `id`; false when they would lie past the end.
bool match_chunk_id(HugeBuffer source, uint32_t position, const char* id);

// Searches positions start .. end - 1 for `id`; `found` is the first position that matches.
bool find_chunk(HugeBuffer source, uint32_t start, uint32_t end, const char* id, uint32_t& found);

// Decodes the BODY into `destination`, writing at most destination.size bytes. On success
// `body_end` is the BODY end.
bool decode_ilbm(HugeBuffer source, HugeBuffer destination, uint32_t& body_end);

// Copies the colour map found before `limit` into `palette` as 6-bit colour, at most
// `palette_size` bytes.
bool read_cmap(HugeBuffer source, uint8_t* palette, uint16_t palette_size, uint32_t limit);

}  // namespace intro
