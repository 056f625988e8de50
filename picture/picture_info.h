// info: what a picture file holds and whether the player shows it correctly.
//
// The player does not walk the chunks by their lengths: it searches the file byte by byte for
// each id it needs. So besides the chunks as an IFF reader sees them, the inspection follows
// the player's own searches and reports where they land somewhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/ilbm/ilbm.h"

namespace picture {

// What the player's buffers hold between pictures: its load buffer (a file loads over what the
// one before left), its picture buffer and its 6-bit palette. Fresh ones hold zeros.
struct PlayerBuffers {
    std::vector<uint8_t> load, picture, palette;
    PlayerBuffers();
};

// What the player's own reader did with a file: its searches, limits and decode as it made them.
struct PlayerView {
    uint32_t file_size = 0;
    bool decoded = false;
    intro::DecodeTrace decode;
    uint32_t cmap_limit = 0;  // the BODY end, or 0 when the decode failed
    bool cmap_read = false;
    intro::CmapTrace cmap;
};

// Loads `file` over `buffers` as the player does and runs the player's reader on it; `buffers`
// then hold what the player shows.
PlayerView read_as_player(const std::vector<uint8_t>& file, PlayerBuffers& buffers);

struct ChunkEntry {
    std::string id;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct BitmapHeader {
    uint16_t width = 0, height = 0;
    int16_t x = 0, y = 0;
    uint8_t planes = 0, masking = 0, compression = 0, flags = 0;
    uint16_t transparent = 0;
    uint8_t x_aspect = 0, y_aspect = 0;
    int16_t page_width = 0, page_height = 0;
};

struct Inspection {
    std::vector<ChunkEntry> chunks;  // as an IFF reader walks them
    PlayerView view;
    bool has_header = false;
    BitmapHeader header;                // the one the player finds
    std::vector<std::string> problems;  // each a reason the player cannot show it correctly
    std::vector<std::string> notes;     // worth knowing, harmless to the player
    bool player_shows_it() const { return problems.empty(); }
};

// Into fresh buffers, as the player's first picture; or over what the pictures before left.
Inspection inspect_picture(const std::vector<uint8_t>& file);
Inspection inspect_picture(const std::vector<uint8_t>& file, PlayerBuffers& buffers);

// A file too long for any reading to matter (longer than `read`, the bytes of it read): the
// player does not load it, and that is the one thing to say.
Inspection inspect_oversized(uint64_t size);

// What the magic bytes at the start of a file that is no IFF file say it is ("a PNG image"), or "".
std::string other_format(const std::vector<uint8_t>& file);

// The report that info prints.
std::string describe(const std::string& name, const std::vector<uint8_t>& file, const Inspection& inspection);
// The same for a file of `size` bytes of which `file` is the start.
std::string describe(const std::string& name, uint64_t size, const Inspection& inspection);

}  // namespace picture
