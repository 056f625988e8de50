#include "picture/picture_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>

#include "picture/ilbm_writer.h"
#include "picture/text.h"
#include "platform/virtual_pc/machine.h"

namespace picture {
namespace {

constexpr uint32_t palette_bytes = 48;
constexpr uint8_t mask_plane = 1;  // masking value: a mask plane follows the planes of each row

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02Xh", v);
    return text;
}

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08Xh", v);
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
    bool id_at(uint32_t at, const char* id) const { return has(at, 4) && std::equal(id, id + 4, b_.begin() + at); }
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
                            (chunks.size() > 1 ? " (the length of the " + chunks.back().id + " chunk may be wrong)"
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

// What the body's runs are like, for notes: read over the bytes the reader decoded.
struct RunNotes {
    bool crosses_rows = false;  // a run carries on from one plane row into the next
    bool has_80h = false;
};

RunNotes notes_on_runs(const std::vector<uint8_t>& load, uint32_t from, uint32_t stopped) {
    RunNotes r;
    uint64_t at = from, out = 0;
    const uint64_t end = std::min<uint64_t>(stopped, load.size());
    while (at < end) {
        uint8_t n = load[static_cast<size_t>(at++)];
        uint64_t run = 0;
        if (n < 0x80) {
            run = n + 1u;
            at += run;
        } else if (n > 0x80) {
            run = 257u - n;
            at += 1;
        } else {
            r.has_80h = true;
        }
        if (run && out / 80 != (out + run - 1) / 80) r.crosses_rows = true;
        out += run;
    }
    return r;
}

constexpr uint16_t load_segment = 0x1000;
constexpr uint16_t picture_segment = 0x4000;

// Where a position of the reader lies for the user: in the file, or past its end in what the
// load buffer held before.
std::string offset_text(uint32_t at, uint32_t file_size) {
    if (at < file_size) return "offset " + with_commas(at);
    return "offset " + with_commas(at) + ", past the end of the file (" + with_commas(file_size) + " bytes)";
}

// A 32-bit end the reader computed, and whether it wrapped.
std::string wrapped_end(const char* what, uint32_t length, uint32_t base, uint32_t end) {
    return "the " + std::string(what) + " length " + hex8(length) +
           " wraps in the player's 32-bit positions: " + with_commas(base) + " + " + with_commas(length) +
           " ends the " + what + " at offset " + with_commas(end);
}

// The colour number of pixel (x, y) of a picture in the player's layout: rows of four planes of
// 80 bytes each.
uint8_t colour_at(const std::vector<uint8_t>& picture, uint32_t x, uint32_t y) {
    constexpr uint32_t plane_row = intro::picture_width / 8;
    uint8_t value = 0;
    for (uint32_t p = 0; p < intro::picture_planes; ++p) {
        const size_t at = (size_t{y} * intro::picture_planes + p) * plane_row + x / 8;
        if (at < picture.size() && ((picture[at] >> (7 - x % 8)) & 1) != 0)
            value = static_cast<uint8_t>(value | 1u << p);
    }
    return value;
}

std::array<bool, 16> colours_shown(const std::vector<uint8_t>& picture) {
    std::array<bool, 16> shown{};
    for (uint32_t y = 0; y < intro::picture_height; ++y)
        for (uint32_t x = 0; x < intro::picture_width; ++x) shown[colour_at(picture, x, y)] = true;
    return shown;
}

std::set<uint8_t> colours_in_columns(const std::vector<uint8_t>& picture, uint32_t from) {
    std::set<uint8_t> colours;
    for (uint32_t y = 0; y < intro::picture_height; ++y)
        for (uint32_t x = from; x < intro::picture_width; ++x) colours.insert(colour_at(picture, x, y));
    return colours;
}

std::string too_long_problem(uint64_t size) {
    return "the file is " + with_commas(size) + " bytes, " + with_commas(size - intro::picture_bytes) +
           " more than the " + with_commas(intro::picture_bytes) +
           " bytes the player loads: it does not load it at all";
}

}  // namespace

PlayerBuffers::PlayerBuffers()
    : load(intro::picture_bytes, 0), picture(intro::picture_bytes, 0), palette(palette_bytes, 0) {}

PlayerView read_as_player(const std::vector<uint8_t>& file, PlayerBuffers& buffers) {
    PlayerView v;
    const size_t loaded = std::min(file.size(), buffers.load.size());
    v.file_size = static_cast<uint32_t>(loaded);
    std::copy(file.begin(), file.begin() + static_cast<long>(loaded), buffers.load.begin());
    // The player's reader runs on a software PC of its own, over copies of the player's buffers.
    vpc::Machine machine;
    const uint32_t load_at = uint32_t{load_segment} << 4, picture_at = uint32_t{picture_segment} << 4;
    machine.write_block(load_at, buffers.load.data(), static_cast<uint32_t>(buffers.load.size()));
    machine.write_block(picture_at, buffers.picture.data(), static_cast<uint32_t>(buffers.picture.size()));
    const intro::HugeBuffer source{load_segment, static_cast<uint32_t>(buffers.load.size())};
    uint32_t body_end = 0;
    v.decoded = intro::decode_ilbm(
        source, intro::HugeBuffer{picture_segment, static_cast<uint32_t>(buffers.picture.size())}, body_end, &v.decode);
    v.cmap_limit = v.decoded ? body_end : 0;
    v.cmap_read = intro::read_cmap(source, buffers.palette.data(), static_cast<uint16_t>(buffers.palette.size()),
                                   v.cmap_limit, &v.cmap);
    machine.read_block(picture_at, buffers.picture.data(), static_cast<uint32_t>(buffers.picture.size()));
    return v;
}

std::string other_format(const std::vector<uint8_t>& b) {
    auto starts = [&](std::initializer_list<uint8_t> magic, size_t at = 0) {
        return b.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), b.begin() + static_cast<long>(at));
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "a PNG image";
    if (starts({0xFF, 0xD8, 0xFF})) return "a JPEG image";
    if (starts({'G', 'I', 'F', '8'})) return "a GIF image";
    if (starts({'B', 'M'}) && b.size() >= 14) return "a BMP image";
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return "a WebP image";
    if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) return "a TIFF image";
    if (starts({'q', 'o', 'i', 'f'})) return "a QOI image";
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return "a Netpbm image";
    if (starts({'<', 's', 'v', 'g'}) || starts({'<', '?', 'x', 'm', 'l'})) return "an SVG or other XML file";
    return "";
}

Inspection inspect_oversized(uint64_t size) {
    Inspection r;
    r.problems.push_back(too_long_problem(size));
    return r;
}

namespace {

// What the player's reader did with a picture, stage by stage: the FORM, the bitmap header, the
// body and the colour map. Each stage adds its problems and notes, and says whether the reader
// went on to the next.
struct Inspector {
    Inspection& r;
    const File& f;
    PlayerBuffers& buffers;
    const PlayerView& v;
    const intro::DecodeTrace& t;
    const std::vector<uint8_t>& load;
    const uint32_t size;
    uint32_t header_data = 0;   // where the bitmap header's fields begin
    uint16_t narrow_width = 0;  // a width under 640 whose rows the player lays out as 640's

    void problem(std::string text) { r.problems.push_back(std::move(text)); }
    void note(std::string text) { r.notes.push_back(std::move(text)); }
    uint8_t load_u8(uint32_t at) const { return at < load.size() ? load[at] : 0; }
    uint16_t load_u16(uint32_t at) const { return static_cast<uint16_t>(load_u8(at) << 8 | load_u8(at + 1)); }

    bool form();
    bool header();
    bool body();
    void colour_map();
};

bool Inspector::form() {
    if (!t.form) {
        problem("the file ends inside the FORM length: the player cannot decode it");
        return false;
    }
    const bool form_wrapped = t.form_end < 8;
    if (form_wrapped)
        problem(wrapped_end("FORM", t.form_length, 8, t.form_end) +
                ", before the form type: the player searches nothing and cannot decode it");
    else if (t.form_end > size)
        note("the FORM length says " + with_commas(uint64_t{t.form_end}) + " bytes but the file has " +
             with_commas(size) +
             "; the player's searches for the bitmap header and the body may go on past the end of the file");
    else if (t.form_end < size)
        note("the file has " + with_commas(size - t.form_end) + " bytes after the end of the FORM (offset " +
             with_commas(t.form_end) + "), where the player does not look for the bitmap header or the body");
    if (!f.id_at(8, "ILBM"))
        note("the form type is \"" + (f.has(8, 4) ? printable_id(f.data(8)) : std::string("?")) +
             "\", not ILBM; the player does not check it");
    r.chunks = walk(f, std::min(t.form_end < 8 ? size : t.form_end, size), r.notes);
    return !form_wrapped;
}

bool Inspector::header() {
    // The player's bitmap header: the first "BMHD" it found from offset 8.
    const ChunkEntry* real_header = first_chunk(r.chunks, "BMHD");
    if (!t.header.found) {
        problem("there is no bitmap header (BMHD) from offset 8 up to the end of the FORM (offset " +
                with_commas(t.form_end) + "): the player cannot decode it");
        return false;
    }
    const uint32_t header_at = t.header.stop;
    if (header_at >= size)
        problem("the player finds \"BMHD\" at " + offset_text(header_at, size) +
                ", in what its load buffer held before, and takes it as the bitmap header");
    else if (!real_header || real_header->offset != header_at)
        problem("the player takes the bytes \"BMHD\" " + place_of(r.chunks, header_at) + " as the bitmap header" +
                (real_header ? ", not the real one at offset " + with_commas(real_header->offset) : std::string()));
    header_data = header_at + 8;
    const uint32_t d = header_data;
    if (!t.header_read) {
        problem(
            "the bitmap header is cut short by the end of the file before its compression byte: the player cannot "
            "decode it");
        return false;
    }
    if (!f.has(d, 20)) problem("the bitmap header is cut short by the end of the file");
    BitmapHeader& h = r.header;
    r.has_header = true;
    h.width = load_u16(d);
    h.height = load_u16(d + 2);
    h.x = static_cast<int16_t>(load_u16(d + 4));
    h.y = static_cast<int16_t>(load_u16(d + 6));
    h.planes = load_u8(d + 8);
    h.masking = load_u8(d + 9);
    h.compression = load_u8(d + 10);
    h.flags = load_u8(d + 11);
    h.transparent = load_u16(d + 12);
    h.x_aspect = load_u8(d + 14);
    h.y_aspect = load_u8(d + 15);
    h.page_width = static_cast<int16_t>(load_u16(d + 16));
    h.page_height = static_cast<int16_t>(load_u16(d + 18));
    // The player lays the body out in rows of 80 bytes a plane whatever the header says: a width
    // whose rows take those 80 bytes (625 to 639) lands row for row, the padding on the right.
    const bool rows_as_640 = (uint32_t{h.width} + 15) / 16 * 2 == intro::picture_width / 8;
    if (h.width != intro::picture_width && rows_as_640 && h.height == intro::picture_height)
        narrow_width = h.width;
    else if (h.width != intro::picture_width || h.height != intro::picture_height)
        problem("the picture is " + with_commas(h.width) + " x " + with_commas(h.height) +
                " pixels; the player shows only " + screen_size_text() + " and would scramble it");
    if (h.planes != plane_count)
        problem("the picture has " + with_commas(h.planes) + " planes; the player shows only 4 (16 colours)");
    if (h.masking == mask_plane) problem("the picture has a mask plane, which the player would show as picture data");
    if (h.compression > 1)
        problem("compression " + with_commas(h.compression) +
                " is not ByteRun1 (1) or none (0); the player decodes it as ByteRun1");
    return true;
}

bool Inspector::body() {
    // The player's body: the first "BODY" it found from the header's data on.
    const ChunkEntry* real_body = first_chunk(r.chunks, "BODY");
    if (!t.body.found) {
        // Not the player's search: where a body lies that it did not look at, for the message.
        std::optional<uint32_t> beyond;
        for (uint32_t p = t.form_end; p + 4 <= size && !beyond; ++p)
            if (f.id_at(p, "BODY")) beyond = p;
        if (beyond && (!real_body || real_body->offset >= header_data)) {
            problem("the body (BODY) at offset " + with_commas(*beyond) + " lies past the end of the FORM (offset " +
                    with_commas(t.form_end) + "), where the player does not look for it: the FORM length may be wrong");
            return false;
        }
        problem(real_body && real_body->offset < header_data
                    ? "the body (BODY) comes before the bitmap header, where the player does not look for it"
                : real_body && real_body->offset >= t.form_end
                    ? "the body (BODY) at offset " + with_commas(real_body->offset) +
                          " lies past the end of the FORM (offset " + with_commas(t.form_end) +
                          "), where the player does not look for it"
                    : "there is no body (BODY) after the bitmap header and before the end of the FORM (offset " +
                          with_commas(t.form_end) + "): the player cannot decode it");
        return false;
    }
    const uint32_t body_at = t.body.stop;
    if (body_at >= size)
        problem("the player finds \"BODY\" at " + offset_text(body_at, size) +
                ", in what its load buffer held before, and takes it as the body");
    else if (!real_body || real_body->offset != body_at)
        problem("the player takes the bytes \"BODY\" " + place_of(r.chunks, body_at) + " as the body" +
                (real_body ? ", not the real one at offset " + with_commas(real_body->offset) : std::string()));
    if (!v.decoded) {
        problem("the body's length is cut off by the end of the file: the player cannot decode it");
        return false;
    }
    const uint32_t body_length = t.body_end - t.body_data;
    if (t.body_end < t.body_data)
        problem(wrapped_end("BODY", body_length, t.body_data, t.body_end) +
                ", before its data: the player decodes nothing of it");
    if (t.stopped > size && t.written > 0)
        problem("the body's decode reads " + with_commas(uint64_t{t.stopped} - size) +
                " bytes past the end of the file, where the player's load buffer holds what was there before");
    else if (t.body_end > size && t.body_end >= t.body_data)
        note("the BODY length says the body runs " + with_commas(uint64_t{t.body_end} - size) +
             " bytes past the end of the file; the player's decode ends before it gets there");
    if (t.destination_full && t.stopped < std::min(t.body_end, size))
        problem("the body decodes to more than the " + with_commas(intro::picture_bytes) + " bytes of a " +
                screen_size_text() + " four-plane picture: the player stops at the end of its buffer");
    else if (t.written < intro::picture_bytes)
        problem("the body decodes to " + with_commas(t.written) + " bytes, not the " +
                with_commas(intro::picture_bytes) + " of a " + screen_size_text() +
                " four-plane picture: the rest of the screen keeps the previous picture");
    RunNotes runs = r.header.compression != 0 ? notes_on_runs(load, t.body_data, t.stopped) : RunNotes{};
    if (runs.crosses_rows) note("some runs of the body cross plane rows; the player does not mind, other readers may");
    if (runs.has_80h) note("the body holds 80h control bytes, which do nothing");

    if (narrow_width != 0) {
        // The columns past the width are the rows' padding bits, on the screen like any others.
        const std::set<uint8_t> padding = colours_in_columns(buffers.picture, narrow_width);
        std::string shown;
        for (uint8_t c : padding) shown += (shown.empty() ? "" : ", ") + with_commas(c);
        note("the picture is " + with_commas(narrow_width) + " pixels wide; its rows take the 80 bytes a plane of " +
             "640's, so the player shows it at the left, and columns " + with_commas(narrow_width) +
             " to 639 show the rows' padding (colour" + (padding.size() == 1 ? " " : "s ") + shown + ")");
    }
    return true;
}

void Inspector::colour_map() {
    // The player's colour map: the first "CMAP" it found before the end of the body.
    const ChunkEntry* real_cmap = first_chunk(r.chunks, "CMAP");
    const intro::CmapTrace& c = v.cmap;
    if (!c.map.found) {
        const std::string where = "the end of the body (offset " + with_commas(v.cmap_limit) + ")";
        problem(real_cmap ? "the colour map (CMAP) at offset " + with_commas(real_cmap->offset) +
                                " comes after the body: the player looks for it only up to " + where +
                                ", so the picture keeps the colours of the one before"
                          : "there is no colour map (CMAP) before " + where +
                                ": the picture keeps the colours of the one before");
        return;
    }
    const uint32_t cmap_at = c.map.stop;
    if (cmap_at >= size)
        problem("the player finds \"CMAP\" at " + offset_text(cmap_at, size) +
                ", in what its load buffer held before, and takes it as the colour map");
    else if (!real_cmap || real_cmap->offset != cmap_at)
        problem("the player takes the bytes \"CMAP\" " + place_of(r.chunks, cmap_at) + " as the colour map" +
                (real_cmap ? ", not the real one at offset " + with_commas(real_cmap->offset) : std::string()));
    if (!c.length) {
        problem(
            "the colour map's length is cut off by the end of the file: the picture keeps the colours of the one "
            "before");
        return;
    }
    const uint32_t count = c.count;
    if (count > palette_bytes)
        problem("the colour map has " + with_commas(count / 3) + " colours; the player takes only the first 16");
    else if (count < palette_bytes) {
        // Only colours that pixels use show: a short map that covers them all (what converters
        // write for a picture of few colours) shows exactly.
        const std::array<bool, 16> shown = colours_shown(buffers.picture);
        std::string unmapped;
        for (uint32_t i = count / 3; i < 16; ++i)
            if (shown[i]) unmapped += (unmapped.empty() ? "" : ", ") + with_commas(i);
        if (unmapped.empty())
            note("the colour map has " + with_commas(count / 3) + " colours, and no pixel uses colours " +
                 with_commas(count / 3) + " to 15, which keep those of the picture before");
        else
            problem("the colour map has " + with_commas(count / 3) + " colours; pixels use colours " + unmapped +
                    ", which keep those of the picture before");
    }
    if (count % 3 != 0)
        problem("the colour map's length, " + with_commas(count) + ", is not a whole number of colours");
    if (uint64_t{cmap_at} + 8 + std::min(count, palette_bytes) > size && c.copied > 0)
        problem(
            "the colour map runs past the end of the file: the player takes colours from what its load buffer held "
            "before");
    if (load_u16(cmap_at + 4) != 0)
        note("the colour map's length is above 65,535; the player reads only its low 16 bits");
    bool exact = true;
    for (uint32_t i = 0; i < c.copied; ++i) {
        uint8_t value = load_u8(cmap_at + 8 + i);
        exact = exact && value == player_component(value);
    }
    if (!exact)
        note(
            "the colour map has colours the player shows slightly differently: it keeps only 6 bits of each component");
}

}  // namespace

Inspection inspect_picture(const std::vector<uint8_t>& bytes) {
    PlayerBuffers fresh;
    return inspect_picture(bytes, fresh);
}

Inspection inspect_picture(const std::vector<uint8_t>& bytes, PlayerBuffers& buffers) {
    Inspection r;
    const File f(bytes);
    auto problem = [&](std::string text) { r.problems.push_back(std::move(text)); };

    if (f.size() == 0) {
        problem("the file is empty: there is no picture in it, and the player shows nothing of its own");
        return r;
    }
    if (f.size() > intro::picture_bytes) problem(too_long_problem(f.size()));
    if (!f.id_at(0, "FORM")) {
        const std::string kind = other_format(bytes);
        problem("the file does not begin with \"FORM\": " +
                (kind.empty() ? std::string("it is not an IFF file") : "it is " + kind + ", not an IFF picture") +
                ", and the player cannot decode it; intro-picture convert makes a picture of an image");
        return r;
    }
    // Everything the player does from here on is its reader's own doing, as the trace tells it.
    r.view = read_as_player(bytes, buffers);
    Inspector inspect{r, f, buffers, r.view, r.view.decode, buffers.load, r.view.file_size};
    if (inspect.form() && inspect.header() && inspect.body()) inspect.colour_map();
    return r;
}

std::string describe(const std::string& name, const std::vector<uint8_t>& bytes, const Inspection& r) {
    return describe(name, bytes.size(), r);
}

std::string describe(const std::string& name, uint64_t size, const Inspection& r) {
    std::ostringstream out;
    out << name << ": " << with_commas(size) << " bytes; the player loads at most " << with_commas(intro::picture_bytes)
        << " (";
    if (size <= intro::picture_bytes)
        out << with_commas(intro::picture_bytes - size) << " to spare)\n";
    else
        out << with_commas(size - intro::picture_bytes) << " too many)\n";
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
                case 0: return "none";
                case 1: return "mask plane";
                case 2: return "transparent colour";
                case 3: return "lasso";
                default: return "unknown";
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
            << "  flags         " << hex(h.flags) << ((h.flags & 0x80) ? " (colour map is 8-bit)" : "") << "\n"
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
