#include "frontend/recording/gif/gif_encoding.h"

#include <gif_lib.h>
#include <algorithm>
#include <cstring>

namespace frontend::gif {
namespace {

// giflib writing into memory, to encode an image once and keep its LZW code.
int write_to_memory(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

// giflib has no call that encodes an image without writing it into a GIF: the code is made by
// EGifPutLine into a one-image GIF in memory and taken out of it here. Header (6) and screen
// descriptor (7), no global table; image descriptor (10) and its local table; the code size
// byte; then the sub-blocks up to their terminator. False when the bytes are not laid out so.
bool take_blocks(const std::vector<uint8_t>& bytes, int bits, std::vector<uint8_t>& blocks) {
    size_t at = 6 + 7 + 10 + 3 * (size_t{1} << bits) + 1;
    size_t start = at;
    while (at < bytes.size() && bytes[at] != 0) at += size_t{bytes[at]} + 1;
    if (at >= bytes.size()) return false;
    blocks.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(at));
    return true;
}

// The rows of `rect` handed to giflib; false when it failed.
bool put_lines(GifFileType* memory, const std::vector<uint8_t>& indices, const IndexMap* to, const Rect& rect) {
    int w = rect.right - rect.left;
    for (int y = rect.top; y < rect.bottom; ++y) {
        // EGifPutLine masks the line in place: hand it a copy.
        GifByteType line[width];
        const uint8_t* row = indices.data() + static_cast<ptrdiff_t>(y) * width + rect.left;
        if (to != nullptr) {
            for (int x = 0; x < w; ++x) line[x] = (*to)[row[x]];
        } else {
            std::memcpy(line, row, static_cast<size_t>(w));
        }
        if (EGifPutLine(memory, line, w) == GIF_ERROR) return false;
    }
    return true;
}

}  // namespace

bool Rect::contains(const Rect& r) const {
    return r.empty() || (left <= r.left && top <= r.top && right >= r.right && bottom >= r.bottom);
}

void Rect::unite(const Rect& r) {
    if (r.empty()) return;
    if (empty()) {
        *this = r;
        return;
    }
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
}

std::string gif_error(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string(what) + ": " + (text != nullptr ? text : "GIF error");
}

ColorMapObject* make_map(const Palette& colours, int bits) {
    GifColorType entries[256];
    int count = 1 << bits;
    for (int i = 0; i < count; ++i) {
        entries[i].Red = static_cast<GifByteType>(colours[static_cast<size_t>(i)] >> 16);
        entries[i].Green = static_cast<GifByteType>(colours[static_cast<size_t>(i)] >> 8);
        entries[i].Blue = static_cast<GifByteType>(colours[static_cast<size_t>(i)]);
    }
    return GifMakeMapObject(count, entries);
}

Encoding encode(const std::vector<uint8_t>& indices, const IndexMap* to, int bits, const Rect& rect) {
    // Encoded by giflib into memory, as a one-image GIF; its LZW sub-blocks are kept.
    Encoding e;
    e.rect = rect;
    std::vector<uint8_t> bytes;
    int code = 0;
    GifFileType* memory = EGifOpen(&bytes, write_to_memory, &code);
    if (memory == nullptr) {
        e.error = gif_error("--record: encoding a frame", code);
        return e;
    }
    Palette grey{};
    ColorMapObject* map = make_map(grey, bits);
    bool ok = map != nullptr && EGifPutScreenDesc(memory, width, height, 8, 0, nullptr) != GIF_ERROR &&
              EGifPutImageDesc(memory, 0, 0, rect.right - rect.left, rect.bottom - rect.top, false, map) != GIF_ERROR &&
              put_lines(memory, indices, to, rect);
    if (!ok) e.error = gif_error("--record: encoding a frame", memory->Error);
    EGifCloseFile(memory, &code);
    GifFreeMapObject(map);
    if (ok && !take_blocks(bytes, bits, e.blocks)) e.error = "--record: giflib wrote an image that cannot be reused";
    return e;
}

}  // namespace frontend::gif
