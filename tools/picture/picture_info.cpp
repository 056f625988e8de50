#include "tools/picture/picture_info.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "tools/picture/ilbm_writer.h"
#include "tools/picture/text.h"

namespace picture {
namespace {

constexpr uint32_t picture_body_bytes = 153600;  // 480 rows of 4 planes of 80 bytes
constexpr uint32_t palette_bytes = 48;
constexpr uint8_t mask_plane = 1;  // masking value: a mask plane follows the planes of each row

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02Xh", v);
    return text;
}

std::string printable_id(const uint8_t* p) {
    std::string id;
    for (int i = 0; i < 4; ++i) id.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
    return id;
}

// IFF ids are four printable ASCII characters.
bool is_chunk_id(const uint8_t* p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

class File {
public:
    explicit File(const std::vector<uint8_t>& bytes) : b_(bytes) {}
    uint32_t size() const { return static_cast<uint32_t>(b_.size()); }
    bool has(uint32_t at, uint32_t count) const { return at <= size() && count <= size() - at; }
    uint8_t u8(uint32_t at) const { return at < size() ? b_[at] : 0; }
    uint16_t u16(uint32_t at) const { return static_cast<uint16_t>(u8(at) << 8 | u8(at + 1)); }
    uint32_t u32(uint32_t at) const { return uint32_t{u16(at)} << 16 | u16(at + 2); }
    bool id_at(uint32_t at, const char* id) const {
        return has(at, 4) && std::equal(id, id + 4, b_.begin() + at);
    }
    // The player's search: positions start .. end - 1, the first match wins.
    std::optional<uint32_t> search(uint32_t start, uint32_t end, const char* id) const {
        for (uint32_t p = start; p < end && p < size(); ++p)
            if (id_at(p, id)) return p;
        return std::nullopt;
    }
    const uint8_t* data(uint32_t at) const { return b_.data() + at; }

private:
    const std::vector<uint8_t>& b_;
};

// Where a position lies among the walked chunks, for messages.
std::string place_of(const std::vector<ChunkEntry>& chunks, uint32_t at) {
    for (const ChunkEntry& c : chunks) {
        if (c.id == "FORM") continue;
        if (at >= c.offset + 8 && at < c.offset + 8 + c.length)
            return "inside the data of the " + c.id + " chunk at offset " + with_commas(c.offset);
        if (at > c.offset && at < c.offset + 8)
            return "inside the header of the " + c.id + " chunk at offset " + with_commas(c.offset);
    }
    if (at < 12) return "inside the FORM header";
    return "at offset " + with_commas(at);
}

const ChunkEntry* first_chunk(const std::vector<ChunkEntry>& chunks, const char* id) {
    for (const ChunkEntry& c : chunks)
        if (c.id == id) return &c;
    return nullptr;
}

std::vector<ChunkEntry> walk(const File& f, uint32_t form_end, std::vector<std::string>& notes) {
    std::vector<ChunkEntry> chunks;
    chunks.push_back({"FORM", 0, f.u32(4)});
    uint32_t at = 12;
    const uint32_t end = std::min(form_end, f.size());
    while (at + 8 <= end) {
        ChunkEntry c{printable_id(f.data(at)), at, f.u32(at + 4)};
        if (!is_chunk_id(f.data(at))) {
            notes.push_back("at offset " + with_commas(at) +
                            " the bytes are no chunk id, so the chunks listed end there" +
                            (chunks.size() > 1
                                 ? " (the length of the " + chunks.back().id + " chunk may be wrong)"
                                 : std::string()));
            break;
        }
        chunks.push_back(c);
        uint64_t next = uint64_t{at} + 8 + c.length + (c.length & 1);
        if (next > end) {
            if (uint64_t{at} + 8 + c.length > f.size())
                notes.push_back("the " + c.id + " chunk at offset " + with_commas(at) + " says " +
                                with_commas(c.length) + " bytes, more than the file holds");
            break;
        }
        at = static_cast<uint32_t>(next);
    }
    return chunks;
}

// Bytes the player's ByteRun1 or stored decode writes, and whether it read past the file.
struct DecodeCount {
    uint64_t bytes = 0;
    bool past_file = false;
    bool crosses_rows = false;  // a run carries on from one plane row into the next
    bool has_80h = false;
};

DecodeCount count_decode(const File& f, uint32_t from, uint64_t body_end, bool packed) {
    DecodeCount d;
    if (!packed) {
        d.bytes = body_end - from;
        d.past_file = body_end > f.size();
        return d;
    }
    uint64_t at = from;
    while (at < body_end) {
        if (at >= f.size()) {
            d.past_file = true;
            break;
        }
        uint8_t n = f.u8(static_cast<uint32_t>(at++));
        uint64_t run = 0;
        if (n < 0x80) {
            run = n + 1u;
            if (at + run > f.size()) d.past_file = true;
            at += run;
        } else if (n > 0x80) {
            run = 257u - n;
            if (at >= f.size()) d.past_file = true;
            at += 1;
        } else {
            d.has_80h = true;
        }
        if (run && d.bytes / 80 != (d.bytes + run - 1) / 80) d.crosses_rows = true;
        d.bytes += run;
    }
    return d;
}

}  // namespace

Inspection inspect_picture(const std::vector<uint8_t>& bytes) {
    Inspection r;
    const File f(bytes);
    auto problem = [&](std::string text) { r.problems.push_back(std::move(text)); };
    auto note = [&](std::string text) { r.notes.push_back(std::move(text)); };

    if (f.size() > player_file_limit)
        problem("the file is " + with_commas(f.size()) + " bytes, " +
                with_commas(f.size() - player_file_limit) + " more than the " +
                with_commas(player_file_limit) + " bytes the player loads: it does not load it at all");
    if (!f.id_at(0, "FORM")) {
        problem(
            "the file does not begin with \"FORM\": it is not an IFF file, and the player cannot decode it");
        return r;
    }
    const uint64_t form_end = 8 + uint64_t{f.u32(4)};
    if (form_end > f.size())
        problem("the FORM length says " + with_commas(form_end) + " bytes but the file has " +
                with_commas(f.size()) + ": the player's searches run past the end of the file");
    else if (form_end < f.size())
        note("the file has " + with_commas(f.size() - form_end) +
             " bytes after the end of the FORM, which nothing reads");
    if (!f.id_at(8, "ILBM"))
        note("the form type is \"" + (f.has(8, 4) ? printable_id(f.data(8)) : std::string("?")) +
             "\", not ILBM; the player does not check it");
    const uint32_t search_end = static_cast<uint32_t>(std::min<uint64_t>(form_end, f.size()));
    r.chunks = walk(f, search_end, r.notes);

    // The player's bitmap header: the first "BMHD" from offset 8.
    const ChunkEntry* real_header = first_chunk(r.chunks, "BMHD");
    auto header_at = f.search(8, search_end, "BMHD");
    if (!header_at) {
        problem("there is no bitmap header (BMHD) inside the FORM: the player cannot decode it");
        return r;
    }
    if (!real_header || real_header->offset != *header_at)
        problem("the player takes the bytes \"BMHD\" " + place_of(r.chunks, *header_at) +
                " as the bitmap header" +
                (real_header ? ", not the real one at offset " + with_commas(real_header->offset)
                             : std::string()));
    const uint32_t d = *header_at + 8;
    if (!f.has(d, 20)) problem("the bitmap header is cut short by the end of the file");
    BitmapHeader& h = r.header;
    r.has_header = true;
    h.width = f.u16(d);
    h.height = f.u16(d + 2);
    h.x = static_cast<int16_t>(f.u16(d + 4));
    h.y = static_cast<int16_t>(f.u16(d + 6));
    h.planes = f.u8(d + 8);
    h.masking = f.u8(d + 9);
    h.compression = f.u8(d + 10);
    h.flags = f.u8(d + 11);
    h.transparent = f.u16(d + 12);
    h.x_aspect = f.u8(d + 14);
    h.y_aspect = f.u8(d + 15);
    h.page_width = static_cast<int16_t>(f.u16(d + 16));
    h.page_height = static_cast<int16_t>(f.u16(d + 18));
    if (h.width != 640 || h.height != 480)
        problem("the picture is " + with_commas(h.width) + " x " + with_commas(h.height) +
                " pixels; the player shows only 640 x 480 and would scramble it");
    if (h.planes != plane_count)
        problem("the picture has " + with_commas(h.planes) +
                " planes; the player shows only 4 (16 colours)");
    if (h.masking == mask_plane)
        problem("the picture has a mask plane, which the player would show as picture data");
    if (h.compression > 1)
        problem("compression " + with_commas(h.compression) +
                " is not ByteRun1 (1) or none (0); the player decodes it as ByteRun1");

    // The player's body: the first "BODY" from the header's data on.
    const ChunkEntry* real_body = first_chunk(r.chunks, "BODY");
    auto body_at = f.search(d, search_end, "BODY");
    if (!body_at) {
        problem(real_body && real_body->offset < d
                    ? "the body (BODY) comes before the bitmap header, where the player does not look for it"
                    : "there is no body (BODY) after the bitmap header: the player cannot decode it");
        return r;
    }
    if (!real_body || real_body->offset != *body_at)
        problem("the player takes the bytes \"BODY\" " + place_of(r.chunks, *body_at) + " as the body" +
                (real_body ? ", not the real one at offset " + with_commas(real_body->offset)
                           : std::string()));
    const uint64_t body_end = uint64_t{*body_at} + 8 + f.u32(*body_at + 4);
    if (body_end > f.size())
        problem("the body says it runs " + with_commas(body_end - f.size()) +
                " bytes past the end of the file");
    DecodeCount decoded = count_decode(f, *body_at + 8, body_end, h.compression != 0);
    if (decoded.past_file && body_end <= f.size())
        problem("the last run of the body reaches past the end of the file");
    if (decoded.bytes != picture_body_bytes)
        problem("the body decodes to " + with_commas(decoded.bytes) + " bytes, not the " +
                with_commas(picture_body_bytes) + " of a 640 x 480 four-plane picture" +
                (decoded.bytes < picture_body_bytes ? ": the rest of the screen keeps the previous picture"
                                                    : ": the player stops at the end of its buffer"));
    if (h.compression != 0 && decoded.crosses_rows)
        note("some runs of the body cross plane rows; the player does not mind, other readers may");
    if (decoded.has_80h) note("the body holds 80h control bytes, which do nothing");

    // The player's colour map: the first "CMAP" before the end of the body.
    const ChunkEntry* real_cmap = first_chunk(r.chunks, "CMAP");
    const uint32_t cmap_limit = static_cast<uint32_t>(std::min<uint64_t>(body_end, f.size()));
    auto cmap_at = f.search(0, cmap_limit, "CMAP");
    if (!cmap_at) {
        problem(real_cmap ? "the colour map (CMAP) comes after the body, where the player does not look for "
                            "it: the picture keeps the colours of the one before"
                          : "there is no colour map (CMAP): the picture keeps the colours of the one before");
    } else {
        if (!real_cmap || real_cmap->offset != *cmap_at)
            problem("the player takes the bytes \"CMAP\" " + place_of(r.chunks, *cmap_at) +
                    " as the colour map" +
                    (real_cmap ? ", not the real one at offset " + with_commas(real_cmap->offset)
                               : std::string()));
        const uint32_t count = f.u16(*cmap_at + 6);
        if (count > palette_bytes)
            problem("the colour map has " + with_commas(count / 3) +
                    " colours; the player takes only the first 16");
        else if (count < palette_bytes)
            problem("the colour map has " + with_commas(count / 3) + " colours; colours " +
                    with_commas(count / 3) + " to 15 keep those of the picture before");
        if (count % 3 != 0)
            problem("the colour map's length, " + with_commas(count) +
                    ", is not a whole number of colours");
        if (f.u16(*cmap_at + 4) != 0)
            note("the colour map's length is above 65,535; the player reads only its low 16 bits");
        bool exact = true;
        for (uint32_t i = 0; i < std::min(count, palette_bytes); ++i) {
            uint8_t v = f.u8(*cmap_at + 8 + i);
            exact = exact && v == player_component(v);
        }
        if (!exact)
            note(
                "the colour map has colours the player shows slightly differently: it keeps only 6 bits of "
                "each component");
    }
    return r;
}

std::string describe(const std::string& name, const std::vector<uint8_t>& bytes, const Inspection& r) {
    std::ostringstream out;
    const size_t size = bytes.size();
    out << name << ": " << with_commas(size) << " bytes; the player loads at most "
        << with_commas(player_file_limit) << " (";
    if (size <= player_file_limit)
        out << with_commas(player_file_limit - size) << " to spare)\n";
    else
        out << with_commas(size - player_file_limit) << " too many)\n";
    if (!r.chunks.empty()) {
        out << "\nChunks:\n";
        char line[128];
        for (const ChunkEntry& c : r.chunks) {
            std::snprintf(line, sizeof line, "  %8u  %-4s  %u bytes\n", c.offset, c.id.c_str(), c.length);
            out << line;
        }
    }
    if (r.has_header) {
        const BitmapHeader& h = r.header;
        auto masking = [](uint8_t m) {
            switch (m) {
                case 0:
                    return "none";
                case 1:
                    return "mask plane";
                case 2:
                    return "transparent colour";
                case 3:
                    return "lasso";
                default:
                    return "unknown";
            }
        };
        out << "\nBitmap header:\n"
            << "  size          " << h.width << " x " << h.height << "\n"
            << "  origin        " << h.x << ", " << h.y << "\n"
            << "  planes        " << int{h.planes} << "\n"
            << "  masking       " << int{h.masking} << " (" << masking(h.masking) << ")\n"
            << "  compression   " << int{h.compression} << " ("
            << (h.compression == 0   ? "none"
                : h.compression == 1 ? "ByteRun1"
                                     : "unknown")
            << ")\n"
            << "  flags         " << hex(h.flags) << ((h.flags & 0x80) ? " (colour map is 8-bit)" : "")
            << "\n"
            << "  transparent   " << h.transparent << "\n"
            << "  aspect        " << int{h.x_aspect} << ":" << int{h.y_aspect} << "\n"
            << "  page          " << h.page_width << " x " << h.page_height << "\n";
    }
    for (const std::string& n : r.notes) out << "\nNote: " << n << ".";
    if (!r.notes.empty()) out << "\n";
    if (r.player_shows_it()) {
        out << "\nThe player shows this picture correctly.\n";
    } else {
        out << "\nThe player cannot show this picture correctly:\n";
        for (const std::string& p : r.problems) out << "  - " << p << "\n";
    }
    return out.str();
}

}  // namespace picture
