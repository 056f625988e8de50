#include "picture/ilbm_writer.h"

#include <algorithm>
#include <string_view>

namespace picture {
namespace {

constexpr int max_run = 128;
constexpr uint8_t bmhd_flag_cmap_8bit = 0x80;  // the colour map holds full 8-bit components
constexpr uint8_t compression_byterun1 = 1;
constexpr uint8_t masking_none = 0;

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xFFFF);
}

void put_id(std::vector<uint8_t>& out, std::string_view id) { out.insert(out.end(), id.begin(), id.end()); }

// Chunk header with a length to be filled in by end_chunk; returns where the length goes.
std::size_t begin_chunk(std::vector<uint8_t>& out, std::string_view id) {
    put_id(out, id);
    put_u32(out, 0);
    return out.size();
}

void end_chunk(std::vector<uint8_t>& out, std::size_t data_start) {
    uint32_t length = static_cast<uint32_t>(out.size() - data_start);
    for (int i = 0; i < 4; ++i)
        out[data_start - 4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    if (length % 2 == 1) out.push_back(0);  // IFF pad byte, not counted in the length
}

}  // namespace

void pack_row(const uint8_t* row, std::size_t size, std::vector<uint8_t>& out) {
    // Shortest encoding by dynamic programming over prefixes: a greedy packer pays for every
    // literal run it breaks for a two-byte repeat, and dithered rows are full of those.
    struct Step {
        uint32_t cost = 0;
        uint16_t length = 0;
        bool repeat = false;
    };
    std::vector<Step> best(size + 1);
    std::size_t equal_run = 0;  // bytes equal to row[i - 1] ending at i
    for (std::size_t i = 1; i <= size; ++i) {
        equal_run = (i >= 2 && row[i - 1] == row[i - 2]) ? equal_run + 1 : 1;
        Step step{UINT32_MAX, 0, false};
        std::size_t longest = std::min<std::size_t>(i, max_run);
        for (std::size_t l = 1; l <= longest; ++l) {
            uint32_t c = best[i - l].cost + 1 + static_cast<uint32_t>(l);
            if (c < step.cost) step = {c, static_cast<uint16_t>(l), false};
        }
        std::size_t longest_repeat = std::min<std::size_t>(equal_run, max_run);
        for (std::size_t l = 2; l <= longest_repeat; ++l) {
            uint32_t c = best[i - l].cost + 2;
            if (c < step.cost) step = {c, static_cast<uint16_t>(l), true};
        }
        best[i] = step;
    }
    // Walk back to find the runs, then write them front to back.
    std::vector<std::size_t> ends;
    for (std::size_t i = size; i > 0; i -= best[i].length) ends.push_back(i);
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const Step& s = best[*it];
        std::size_t start = *it - s.length;
        if (s.repeat) {
            out.push_back(static_cast<uint8_t>(257 - s.length));  // -(length - 1) as a byte
            out.push_back(row[start]);
        } else {
            out.push_back(static_cast<uint8_t>(s.length - 1));
            out.insert(out.end(), row + start, row + start + s.length);
        }
    }
}

std::vector<uint8_t> encode_ilbm(const IndexedImage& image) {
    const int width = std::max(image.width, 0);
    const int height = std::max(image.height, 0);
    std::vector<uint8_t> out;
    out.reserve(intro::picture_bytes);

    put_id(out, "FORM");
    put_u32(out, 0);
    const std::size_t form_start = out.size();
    put_id(out, "ILBM");

    std::size_t at = begin_chunk(out, "BMHD");
    put_u16(out, static_cast<uint32_t>(width));
    put_u16(out, static_cast<uint32_t>(height));
    put_u16(out, 0);  // x origin
    put_u16(out, 0);  // y origin
    out.push_back(plane_count);
    out.push_back(masking_none);
    out.push_back(compression_byterun1);
    out.push_back(bmhd_flag_cmap_8bit);
    put_u16(out, 0);   // transparent colour
    out.push_back(1);  // square pixels, as 640 x 480 on a 4:3 screen has
    out.push_back(1);
    put_u16(out, static_cast<uint32_t>(width));   // page width
    put_u16(out, static_cast<uint32_t>(height));  // page height
    end_chunk(out, at);

    at = begin_chunk(out, "CMAP");
    for (const Rgb& c : image.palette) {
        Rgb shown = player_colour(c);
        out.push_back(shown.r);
        out.push_back(shown.g);
        out.push_back(shown.b);
    }
    end_chunk(out, at);

    at = begin_chunk(out, "BODY");
    const int row_bytes = plane_row_bytes(width);
    std::vector<uint8_t> plane_row(static_cast<std::size_t>(row_bytes));
    const std::size_t pixel_count = image.pixels.size();
    for (int y = 0; y < height; ++y) {
        const std::size_t row_start = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int p = 0; p < plane_count; ++p) {
            std::fill(plane_row.begin(), plane_row.end(), 0);
            for (int x = 0; x < width; ++x) {
                std::size_t i = row_start + static_cast<std::size_t>(x);
                uint8_t v = i < pixel_count ? image.pixels[i] : 0;
                if ((v >> p) & 1) plane_row[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            pack_row(plane_row.data(), plane_row.size(), out);
        }
    }
    end_chunk(out, at);

    uint32_t form_length = static_cast<uint32_t>(out.size() - form_start);
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(form_length >> (24 - 8 * i));
    return out;
}

}  // namespace picture
