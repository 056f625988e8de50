#include "hosts/web/canvas.h"

#include <algorithm>
#include <cstring>

namespace web {

// Keeps one half-open span, not a set: adding [2, 5) and then [9, 10) gives [2, 10), so the rows
// between count too. An empty range must not stretch it.
void Canvas::Rows::add(int from, int to) {
    if (from >= to) return;
    if (empty()) {
        first = from;
        end = to;
    } else {
        first = std::min(first, from);
        end = std::max(end, to);
    }
}

void Canvas::note(const vpc::FrameChange& change) {
    if (!change.any()) return;
    if (change.resized) all_ = true;
    if (change.colours) colours_ = true;
    if (change.pixels) stale_.add(change.first_row, change.end_row);
}

const uint32_t* Canvas::pixels(const vpc::IndexedFrame& frame) {
    std::array<uint32_t, 256> table{};
    std::transform(frame.colours.begin(), frame.colours.end(), table.begin(), canvas_pixel);
    const size_t width = static_cast<size_t>(std::max(frame.width, 0));
    // The rows the indices hold: all of them but in a frame whose indices fall short of its size,
    // whose missing rows stay black rather than being read from past the indices. The page reads
    // width x height pixels: there is room for them all.
    const int height = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(frame.height, 0)),
                                                         frame.indices.size() / std::max<size_t>(width, 1)));
    const size_t needed = std::max(frame.indices.size(), width * static_cast<size_t>(std::max(frame.height, 0)));
    if (all_ || pixel_count_ != needed) {
        if (pixel_count_ != needed) {
            pixels_.reset(new uint32_t[needed]);
            pixel_count_ = needed;
            // Rows cover it all but in a frame whose size does not match its indices.
            if (width * static_cast<size_t>(height) != pixel_count_)
                std::fill_n(pixels_.get(), pixel_count_, canvas_pixel(0));
        }
        row_colours_.assign(static_cast<size_t>(height), Colours{});
        colours_ = false;
        all_ = false;
        stale_ = {0, height};
    }
    const bool banded = !frame.bands.empty();
    if (banded || (banded_ && (colours_ || !stale_.empty()))) {
        make_banded(frame, table, height);
        return pixels_.get();
    }
    // Plain pointers in the loops: through the vector and the arrays, the optimizer for size
    // reloads them at every pixel, five times slower.
    uint32_t* out = pixels_.get();
    const uint8_t* in = frame.indices.data();
    const uint32_t* colour = table.data();
    // The rows whose indices changed, whole, through the new table, noting which indices
    // each row holds.
    for (int y = stale_.first; y < stale_.end; ++y) {
        const uint8_t* row = in + static_cast<size_t>(y) * width;
        uint32_t* row_out = out + static_cast<size_t>(y) * width;
        Colours& used = row_colours_[static_cast<size_t>(y)];
        used = {};
        for (size_t x = 0; x < width; ++x) {
            row_out[x] = colour[row[x]];
            used[row[x] >> 6] |= uint64_t{1} << (row[x] & 63);
        }
    }
    unput_.add(stale_.first, stale_.end);
    // Of a new colour table, only the rows that hold an index whose colour changed.
    if (colours_) {
        Colours changed{};
        for (size_t c = 0; c < table.size(); ++c)
            if (table[c] != table_[c]) changed[c >> 6] |= uint64_t{1} << (c & 63);
        // A row of the first 16 indices (a 16-colour mode's every row) goes two pixels a look-up:
        // half the loads and stores of one a pixel, which is most of a fade step's own work.
        std::array<uint64_t, 256> pairs;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const uint32_t two[2] = {colour[k & 15], colour[k >> 4]};
            std::memcpy(&pairs[k], two, sizeof two);
        }
        const uint64_t* pair = pairs.data();
        for (int y = 0; y < height; ++y) {
            const Colours& used = row_colours_[static_cast<size_t>(y)];
            if (((used[0] & changed[0]) | (used[1] & changed[1]) | (used[2] & changed[2]) | (used[3] & changed[3])) ==
                    0 ||
                (y >= stale_.first && y < stale_.end))
                continue;
            const uint8_t* row = in + static_cast<size_t>(y) * width;
            uint32_t* row_out = out + static_cast<size_t>(y) * width;
            size_t x = 0;
            if ((used[0] >> 16 | used[1] | used[2] | used[3]) == 0)
                for (; x + 2 <= width; x += 2) std::memcpy(row_out + x, &pair[row[x] | row[x + 1] << 4], 8);
            for (; x < width; ++x) row_out[x] = colour[row[x]];
            unput_.add(y, y + 1);
        }
        colours_ = false;
    }
    table_ = table;
    stale_ = {};
    return pixels_.get();
}

bool Canvas::lit() const {
    return std::any_of(pixels_.get(), pixels_.get() + pixel_count_, [](uint32_t p) { return (p & 0xFFFFFFu) != 0; });
}

void Canvas::make_banded(const vpc::IndexedFrame& frame, const std::array<uint32_t, 256>& table, int height) {
    band_tables_.resize(frame.bands.size());
    for (size_t b = 0; b < frame.bands.size(); ++b)
        std::transform(frame.bands[b].colours.begin(), frame.bands[b].colours.end(), band_tables_[b].begin(),
                       canvas_pixel);
    const size_t width = static_cast<size_t>(std::max(frame.width, 0));
    uint32_t* out = pixels_.get();
    const uint8_t* in = frame.indices.data();
    for (int y = 0; y < height; ++y) {
        const size_t row_start = static_cast<size_t>(y) * width;
        Colours& used = row_colours_[static_cast<size_t>(y)];
        used = {};
        frame.for_each_colour_run(row_start, row_start + width, [&](size_t from, size_t to, int band) {
            const uint32_t* colour = band < 0 ? table.data() : band_tables_[static_cast<size_t>(band)].data();
            for (size_t i = from; i < to; ++i) {
                out[i] = colour[in[i]];
                used[in[i] >> 6] |= uint64_t{1} << (in[i] & 63);
            }
        });
    }
    unput_.add(0, height);
    banded_ = !frame.bands.empty();
    table_ = table;
    colours_ = false;
    stale_ = {};
}

}  // namespace web
