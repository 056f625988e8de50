/*
 * Turns the bytes of a Netpbm or IFF ILBM picture into 8-bit RGBA pixels. Both decoders take the
 * same course: check the signature, read and judge the header, test the size, allocate, then
 * expand the samples. A bad header returns false with error set, while pixel data that stops early
 * returns true with a note in out.damage. PnmHeader is a cursor over the whole file, used for the
 * header and again for plain-text samples; BodyReader is a cursor over the ILBM's BODY that hands
 * out one unpacked plane row at a time.
 */
#include "picture/image_formats.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace picture {
namespace {

std::string cannot(const std::string& name, const std::string& why) { return "cannot read image " + name + ": " + why; }

// --- Netpbm ---------------------------------------------------------------------------------

class PnmHeader {
public:
    // Holds a reference, not a copy, so the byte vector must outlive this object.
    explicit PnmHeader(const std::vector<uint8_t>& b) : b_(b) {}
    // Starts past the 'P' and the kind digit. It is public because decode_netpbm steps it over the
    // byte that ends a raw header and moves it along while reading plain-text samples.
    size_t at = 2;

    // The next whitespace-separated number, comments skipped; false at anything else.
    bool number(uint64_t& value) {
        skip_space();
        size_t start = at;
        value = 0;
        while (at < b_.size() && b_[at] >= '0' && b_[at] <= '9') {
            // Tested before each further digit, so the accumulator stays below about 1.1 * 10^13
            // and cannot wrap in 64 bits, however long the run of digits.
            if (value > (uint64_t{1} << 40)) return false;
            value = value * 10 + (b_[at++] - '0');
        }
        // No digit means no number: the end of the data, a sign or a letter gives false, with the
        // cursor left on that byte.
        return at > start;
    }
    void skip_space() {
        while (at < b_.size()) {
            // A comment is skipped up to its line end, which the next turn of the loop then takes
            // as ordinary whitespace.
            if (b_[at] == '#') {
                while (at < b_.size() && b_[at] != '\n' && b_[at] != '\r') ++at;
            } else if (b_[at] == ' ' || b_[at] == '\t' || b_[at] == '\n' || b_[at] == '\r' || b_[at] == '\v' ||
                       b_[at] == '\f') {
                ++at;
            } else {
                return;
            }
        }
    }
    // A PAM header line's first word and the rest.
    bool line(std::string& key, std::string& rest) {
        // Returns with the cursor just past the newline, so after ENDHDR it stands on the first
        // sample byte. Blank lines and lines that start with '#' are passed over. "WIDTH 640"
        // gives the key "WIDTH" and the rest "640"; a word alone gives an empty rest.
        while (at < b_.size()) {
            size_t end = at;
            while (end < b_.size() && b_[end] != '\n') ++end;
            std::string text(b_.begin() + static_cast<std::ptrdiff_t>(at),
                             b_.begin() + static_cast<std::ptrdiff_t>(end));
            at = end < b_.size() ? end + 1 : end;
            // Without this, a header with CRLF line ends would yield "640\r", which small_number
            // refuses, and "ENDHDR\r", which matches no key.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            size_t first = text.find_first_not_of(" \t");
            if (first == std::string::npos || text[first] == '#') continue;
            size_t space = text.find_first_of(" \t", first);
            key = text.substr(first, space == std::string::npos ? std::string::npos : space - first);
            rest = space == std::string::npos ? ""
                                              : text.substr(text.find_first_not_of(" \t", space) == std::string::npos
                                                                ? text.size()
                                                                : text.find_first_not_of(" \t", space));
            return true;
        }
        return false;
    }

private:
    const std::vector<uint8_t>& b_;
};

bool small_number(const std::string& text, uint64_t& value) {
    // These tests keep std::stoull from throwing: there is at least one character, digits are the
    // only ones, and twelve of them fit easily in 64 bits.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

}  // namespace

bool decode_netpbm(const std::vector<uint8_t>& b, const std::string& name, LoadedImage& out, std::string& error,
                   uint64_t pixel_limit) {
    if (b.size() < 2 || b[0] != 'P' || b[1] < '1' || b[1] > '7') {
        error = cannot(name, "it is not a Netpbm image");
        return false;
    }
    const int kind = b[1] - '0';
    PnmHeader header(b);
    uint64_t width = 0, height = 0, maxval = 1, depth = 0;
    std::string tuple;
    if (kind == 7) {
        std::string key, rest;
        bool ended = false;
        bool w = false, h = false, d = false, m = false;
        while (header.line(key, rest)) {
            if (key == "ENDHDR") {
                ended = true;
                break;
            }
            // The fields may come in any order. A repeated one replaces both the value and its
            // flag, so a malformed repeat makes the header fail below.
            if (key == "WIDTH")
                w = small_number(rest, width);
            else if (key == "HEIGHT")
                h = small_number(rest, height);
            else if (key == "DEPTH")
                d = small_number(rest, depth);
            else if (key == "MAXVAL")
                m = small_number(rest, maxval);
            else if (key == "TUPLTYPE")
                tuple = rest;
        }
        if (!ended || !w || !h || !d || !m || depth < 1 || depth > 4) {
            error = cannot(name, "its PAM header is damaged (it needs WIDTH, HEIGHT, DEPTH 1 to 4, MAXVAL and ENDHDR)");
            return false;
        }
    } else {
        // Bitmaps (kinds 1 and 4) state no maximum value, so maxval keeps its initial 1 for them.
        const bool bits = kind == 1 || kind == 4;
        if (!header.number(width) || !header.number(height) || (!bits && !header.number(maxval))) {
            error = cannot(name, "its Netpbm header is damaged");
            return false;
        }
        depth = kind == 3 || kind == 6 ? 3 : 1;
        // One whitespace byte ends a raw header.
        if (kind >= 4) ++header.at;
    }
    // scale() divides by maxval, so it must not be 0, and a raw sample has at most two bytes,
    // which hold no more than 65,535.
    if (maxval < 1 || maxval > 65535) {
        error = cannot(name, "its maximum sample value " + std::to_string(maxval) + " is not 1 to 65,535");
        return false;
    }
    if (width == 0 || height == 0) {
        error = cannot(name, "it has no pixels");
        return false;
    }
    if (exceeds_pixel_limit(width, height, pixel_limit, name, error)) return false;

    out.image.width = static_cast<int>(width);
    out.image.height = static_cast<int>(height);
    out.image.rgba.assign(width * height * 4, 0);
    // Starts as opaque black, so pixels the data does not reach stay black and formats without
    // alpha need no further step.
    for (size_t i = 3; i < out.image.rgba.size(); i += 4) out.image.rgba[i] = 255;
    const bool black_is_one = kind == 1 || kind == 4;
    const bool grey = depth <= 2;
    // Clamps to maxval, then maps onto 0 to 255, rounding down: with maxval 15, a 7 becomes 7 *
    // 255 / 15 = 119 and a stray 20 becomes 255.
    auto scale = [maxval](uint64_t v) { return static_cast<uint8_t>(std::min<uint64_t>(v, maxval) * 255 / maxval); };
    const size_t samples = width * height * depth;
    size_t at = std::min(header.at, b.size());
    size_t done = 0;  // samples read
    std::vector<uint64_t> pixel(depth);
    // Samples are numbered channel by channel within a pixel: with depth 4, sample 9 is channel 1
    // (green) of pixel 2. With depth 1 or 2, channel 0 fills red, green and blue, and channel 1 is
    // alpha. In bitmaps a 1 means black, so it becomes 0.
    auto put = [&](size_t sample, uint64_t value) {
        const size_t p = sample / depth, c = sample % depth;
        uint8_t* rgba = &out.image.rgba[p * 4];
        uint8_t v = black_is_one ? (value ? 0 : 255) : scale(value);
        if (grey) {
            if (c == 0)
                rgba[0] = rgba[1] = rgba[2] = v;
            else
                rgba[3] = v;
        } else {
            rgba[c] = v;
        }
    };
    if (kind <= 3) {
        for (; done < samples; ++done) {
            uint64_t v = 0;
            // The digits of a plain bitmap may stand side by side: "101" is three pixels, which
            // number() would read as one value. So one character is taken at a time.
            if (kind == 1) {
                header.at = at;
                header.skip_space();
                at = header.at;
                if (at >= b.size() || (b[at] != '0' && b[at] != '1')) break;
                v = b[at++] - '0';
            } else {
                header.at = at;
                if (!header.number(v)) break;
                at = header.at;
            }
            put(done, v);
        }
    } else if (kind == 4) {
        // Each row starts on a new byte with its leftmost pixel in the highest bit: a width of 10
        // takes 2 bytes, and x = 9 is bit 6 of the second. A row the file cuts short is left out
        // whole.
        const size_t row_bytes = (width + 7) / 8;
        for (size_t y = 0; y < height && at + row_bytes <= b.size(); ++y, at += row_bytes) {
            for (size_t x = 0; x < width; ++x) put(y * width + x, (b[at + x / 8] >> (7 - x % 8)) & 1);
            done += width;
        }
    } else {
        // From maxval 256 up a sample takes two bytes, high byte first: 0x01 0x02 is 258. The loop
        // stops before a sample that is only half there.
        const size_t bytes_per = maxval < 256 ? 1 : 2;
        for (; done < samples && at + bytes_per <= b.size(); ++done, at += bytes_per)
            put(done, bytes_per == 1 ? b[at] : uint64_t{b[at]} << 8 | b[at + 1]);
    }
    if (done < samples) out.damage.push_back("Netpbm data: the file ends before the last pixel");
    return true;
}

// --- IFF ILBM -------------------------------------------------------------------------------

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// ByteRun1 (or stored) rows out of BODY, as far as it reaches.
class BodyReader {
public:
    BodyReader(const uint8_t* data, size_t size, bool packed) : data_(data), size_(size), packed_(packed) {}
    // Fills `row`; false when the data ends first (the rest of the row is left as it was).
    bool read(uint8_t* row, size_t count) {
        size_t got = 0;
        if (!packed_) {
            // at_ never passes size_, so the subtraction cannot wrap; at the end of the data it
            // gives 0 and nothing is copied.
            const size_t n = std::min(count, size_ - at_);
            std::memcpy(row, data_ + at_, n);
            at_ += n;
            return n == count;
        }
        while (got < count) {
            if (at_ >= size_) return false;
            const auto control = static_cast<int8_t>(data_[at_++]);
            if (control >= 0) {
                // A control of 0 to 127 announces one more literal bytes than its value. What
                // overruns the row is dropped, yet the cursor passes the whole literal, so that
                // the next row starts on a control byte.
                size_t n = static_cast<size_t>(control) + 1;
                const size_t avail = std::min(n, size_ - at_);
                const size_t take = std::min(avail, count - got);
                std::memcpy(row + got, data_ + at_, take);
                at_ += avail;
                got += take;
                if (avail < n) return false;
            } else if (control != -128) {
                if (at_ >= size_) return false;
                // A control of -1 to -127 repeats the next byte 2 to 128 times: 0xFD is -3, so
                // four copies, cut at the row's end. -128 matches neither branch and is skipped as
                // a no-op.
                const size_t n = std::min<size_t>(static_cast<size_t>(-control) + 1, count - got);
                std::memset(row + got, data_[at_++], n);
                got += n;
            }
        }
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    bool packed_;
    size_t at_ = 0;
};

}  // namespace

bool decode_iff_ilbm(const std::vector<uint8_t>& b, const std::string& name, LoadedImage& out, std::string& error,
                     uint64_t pixel_limit) {
    if (b.size() < 12 || std::memcmp(b.data(), "FORM", 4) != 0 ||
        (std::memcmp(b.data() + 8, "ILBM", 4) != 0 && std::memcmp(b.data() + 8, "PBM ", 4) != 0)) {
        error = cannot(name, "it is not an IFF ILBM picture");
        return false;
    }
    const bool chunky = std::memcmp(b.data() + 8, "PBM ", 4) == 0;
    // The FORM length does not count its own 8-byte header, hence the 8. The sum is made in 64
    // bits, so a length near 4 GiB does not wrap, and the real file size caps it.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(b.size(), uint64_t{be32(b.data() + 4)} + 8));
    const uint8_t* bmhd = nullptr;
    const uint8_t* body = nullptr;
    size_t body_size = 0;
    std::vector<std::array<uint8_t, 3>> colours;
    uint32_t camg = 0;
    for (size_t at = 12; at + 8 <= end;) {
        const uint32_t length = be32(b.data() + at + 4);
        const uint8_t* data = b.data() + at + 8;
        const size_t avail = std::min<uint64_t>(length, end - at - 8);
        if (std::memcmp(b.data() + at, "BMHD", 4) == 0 && avail >= 20) bmhd = data;
        if (std::memcmp(b.data() + at, "CMAP", 4) == 0) {
            colours.clear();
            for (size_t i = 0; i + 3 <= avail && colours.size() < 256; i += 3)
                colours.push_back({data[i], data[i + 1], data[i + 2]});
        }
        if (std::memcmp(b.data() + at, "CAMG", 4) == 0 && avail >= 4) camg = be32(data);
        // The walk ends here, so a header, colour map or view mode counts only if it comes before
        // the BODY. A BODY cut short keeps what is there, and BodyReader reports the shortage.
        if (std::memcmp(b.data() + at, "BODY", 4) == 0) {
            body = data;
            body_size = avail;
            break;
        }
        // IFF pads chunks to an even length: a chunk of 5 bytes moves the cursor by 8 + 5 + 1 =
        // 14.
        at += 8 + uint64_t{length} + (length & 1);
    }
    if (bmhd == nullptr) {
        error = cannot(name, "the ILBM has no bitmap header (BMHD) before its BODY");
        return false;
    }
    const uint32_t width = be16(bmhd), height = be16(bmhd + 2);
    const int planes = bmhd[8], masking = bmhd[9], compression = bmhd[10];
    if (width == 0 || height == 0) {
        error = cannot(name, "it has no pixels");
        return false;
    }
    if (chunky ? planes != 8 : !(planes >= 1 && planes <= 8) && planes != 24 && planes != 32) {
        error =
            cannot(name, "its bitmap header says " + std::to_string(planes) + " planes; an ILBM has 1 to 8, 24 or 32");
        return false;
    }
    if (compression > 1) {
        error =
            cannot(name, "its compression " + std::to_string(compression) + " is neither none (0) nor ByteRun1 (1)");
        return false;
    }
    if (exceeds_pixel_limit(width, height, pixel_limit, name, error)) return false;
    if (body == nullptr) {
        error = cannot(name, "the ILBM has no BODY");
        return false;
    }
    const bool ham = (camg & 0x800) != 0 && (planes == 6 || planes == 8);
    const bool half_brite = (camg & 0x80) != 0 && planes == 6;
    if (colours.empty() && planes <= 8) {
        // No colour map: grey levels, as readers without one show it.
        const size_t n = size_t{1} << planes;
        // The levels are spread evenly from black to white: 4 planes give 16 greys in steps of 17.
        for (size_t i = 0; i < n; ++i) {
            auto v = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
            colours.push_back({v, v, v});
        }
    }
    if (half_brite)
        for (size_t i = colours.size(); i < 64; ++i) {
            // Entry i is entry i - 32 at half brightness: a red of 255 in entry 1 becomes 127 in
            // entry 33. If the map has fewer than 32 colours, i - 32 wraps to a huge number for
            // the gaps, fails the test, and entry 0 is halved instead.
            const auto& c = colours[i - 32 < colours.size() ? i - 32 : 0];
            colours.push_back(
                {static_cast<uint8_t>(c[0] / 2), static_cast<uint8_t>(c[1] / 2), static_cast<uint8_t>(c[2] / 2)});
        }

    out.image.width = static_cast<int>(width);
    out.image.height = static_cast<int>(height);
    out.image.rgba.assign(size_t{width} * height * 4, 0);
    // Planar rows are padded to 16-bit words, so a width of 17 takes 4 bytes a plane; chunky rows
    // are padded to an even length, so 5 pixels take 6 bytes.
    const size_t plane_bytes = chunky ? (width + 1) / 2 * 2 : (width + 15) / 16 * 2;
    // Masking 1 stores one more plane after the colour planes of each row. It must be read even
    // though it holds no colour, or the next row would start in the wrong place.
    const int stored_planes = chunky ? 1 : planes + (masking == 1 ? 1 : 0);
    std::vector<uint8_t> row(plane_bytes * static_cast<size_t>(stored_planes));
    BodyReader reader(body, body_size, compression == 1);
    const uint16_t transparent = be16(bmhd + 12);
    bool whole = true;
    for (uint32_t y = 0; y < height && whole; ++y) {
        // Cleared for each row so that planes the data does not reach count as zero bits rather
        // than repeating the row above. The partly read row is still drawn before the loop ends.
        std::fill(row.begin(), row.end(), 0);
        for (int p = 0; p < stored_planes && whole; ++p)
            whole = reader.read(&row[plane_bytes * static_cast<size_t>(p)], plane_bytes);
        // HAM pixels change the colour to their left, so each row starts afresh from colour 0.
        std::array<uint8_t, 3> held{colours.empty() ? std::array<uint8_t, 3>{} : colours[0]};
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = &out.image.rgba[(size_t{y} * width + x) * 4];
            uint32_t value = 0;
            if (chunky) {
                value = row[x];
            } else {
                // Plane p supplies bit p of the value, and the leftmost pixel is the highest bit
                // of each byte.
                for (int p = 0; p < planes; ++p)
                    value |= uint32_t{(row[plane_bytes * static_cast<size_t>(p) + x / 8] >> (7 - x % 8)) & 1u} << p;
            }
            px[3] = 255;
            // Deep pictures have no palette: planes 0 to 7 are red, 8 to 15 green, 16 to 23 blue
            // and, with 32 planes, 24 to 31 alpha.
            if (planes >= 24) {
                px[0] = static_cast<uint8_t>(value), px[1] = static_cast<uint8_t>(value >> 8),
                px[2] = static_cast<uint8_t>(value >> 16);
                if (planes == 32) px[3] = static_cast<uint8_t>(value >> 24);
                continue;
            }
            if (ham) {
                const int bits = planes - 2;
                const uint32_t control = value >> bits, v = value & ((1u << bits) - 1);
                // The modified component takes the value's bits at its top and keeps its lower
                // ones, as the Amiga's HAM8 does (and netpbm reads HAM6).
                const uint32_t low = (1u << (8 - bits)) - 1;
                if (control == 0) {
                    held = v < colours.size() ? colours[v] : std::array<uint8_t, 3>{};
                } else {
                    // Control 1 changes blue, 2 red and 3 green. In HAM6, v = 10 on a component of
                    // 0x37 gives 0xA7.
                    uint8_t& component = held[control == 1 ? 2 : control == 2 ? 0 : 1];
                    component = static_cast<uint8_t>(v << (8 - bits) | (component & low));
                }
                std::memcpy(px, held.data(), 3);
                continue;
            }
            // A value beyond the colour map leaves the pixel black.
            if (value < colours.size()) std::memcpy(px, colours[value].data(), 3);
            if (masking == 2 && value == transparent) px[3] = 0;
        }
        if (masking == 1 && !chunky)
            for (uint32_t x = 0; x < width; ++x)
                if (((row[plane_bytes * static_cast<size_t>(planes) + x / 8] >> (7 - x % 8)) & 1u) == 0)
                    out.image.rgba[(size_t{y} * width + x) * 4 + 3] = 0;
    }
    if (!whole) {
        out.damage.push_back("ILBM data: the BODY ends before the last row");
        // Rows the data does not reach are black, not transparent parts of a picture.
        for (size_t i = 3; i < out.image.rgba.size(); i += 4)
            if (masking != 1 && masking != 2) out.image.rgba[i] = 255;
    }
    return true;
}

}  // namespace picture
