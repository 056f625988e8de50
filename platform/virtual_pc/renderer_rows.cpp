// Change tracking: update(), which rows show memory that changed since they were indexed, and the
// rows indexed again. Rows are found by comparing the plane bytes each row shows with a copy of
// the planes as last indexed, and only when the machine's display write counter moved; while the
// registers the rows come from (Layout) and the planes stand, a frame is only its colours.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/virtual_pc/renderer_walk.h"

namespace vpc {
namespace {

using render_walk::for_each_span;
using render_walk::planar_columns;
using render_walk::plane_address;
using render_walk::plane_size;

constexpr unsigned chunk_shift = 6;  // 64-byte blocks of plane addresses
constexpr size_t chunk_count = plane_size >> chunk_shift;

// The same span of the four planes, some 80 bytes a row: sixteen bytes of each plane a step,
// the last step overlapping the one before, where four calls of memcpy (each choosing a method
// for the length) cost more than the copies.
inline void copy_spans(uint8_t* to, size_t to_stride, const uint8_t* const (&from)[4], size_t n) {
    if (n < 16) {
        for (size_t p = 0; p < 4; ++p) std::memcpy(to + p * to_stride, from[p], n);
        return;
    }
    uint8_t* const t0 = to;
    uint8_t* const t1 = to + to_stride;
    uint8_t* const t2 = to + 2 * to_stride;
    uint8_t* const t3 = to + 3 * to_stride;
    const uint8_t* const f0 = from[0];
    const uint8_t* const f1 = from[1];
    const uint8_t* const f2 = from[2];
    const uint8_t* const f3 = from[3];
    auto step = [&](size_t i) {
        std::memcpy(t0 + i, f0 + i, 16);
        std::memcpy(t1 + i, f1 + i, 16);
        std::memcpy(t2 + i, f2 + i, 16);
        std::memcpy(t3 + i, f3 + i, 16);
    };
    for (size_t i = 0; i + 16 < n; i += 16) step(i);
    step(n - 16);
}

}  // namespace

const FrameChange& Renderer::update(const Vga& vga, uint64_t display_writes) {
    if (have_writes_ && display_writes == last_writes_ && !replayed_) {
        change_ = FrameChange{};
        return change_;
    }
    // Register writes alone (a fade step) leave the planes as they were.
    bool planes_unchanged = have_writes_ && vga.plane_writes() == last_plane_writes_;
    refresh_from(vga, planes_unchanged);
    have_writes_ = true;
    last_writes_ = display_writes;
    return change_;
}

const FrameChange& Renderer::update(const Vga& vga) {
    have_writes_ = false;
    refresh_from(vga, false);
    return change_;
}

void Renderer::refresh(const View& vga, bool planes_unchanged) {
    change_ = FrameChange{};
    last_plane_writes_ = vga.plane_writes();
    const bool blanked = vga.sequencer().screen_off() || !vga.attribute().palette_source_display();
    Layout layout = layout_of(vga.source);
    if (planes_unchanged && vga.log == nullptr && layout_known_ && layout == layout_ && deferred_count_ == 0) {
        // The rows show what they showed: only the colours can have moved.
        update_colours(vga, mode_, blanked);
        add_bands(vga, mode_);
        return;
    }

    Geometry g;
    const Mode mode = shape_of(vga, g);
    bool layout_changed = false;
    set_shape(mode, g, mode == Mode::black ? 0 : render_walk::addressing_of(vga.crtc()), layout_changed);
    update_colours(vga, mode, blanked);
    add_bands(vga, mode);
    if (mode == Mode::black) {
        clear_rows(g, layout_changed, change_.resized);
    } else {
        new_rows_.clear();
        render_walk::walk_rows(vga, g, [&](int, uint32_t counter, unsigned pan) {
            new_rows_.push_back(RowSource{counter, static_cast<uint8_t>(pan)});
        });
        if (snapshot_ == nullptr) allocate_snapshot();
        const bool whole = layout_changed || rows_.size() != new_rows_.size();
        find_dirty_rows(vga, whole, planes_unchanged);
        // A frame of one colour shows the same whatever its indices: rows changed under it can
        // wait for the colours to part, when the caller only looks at what the frame shows.
        if (defer_hidden_rows_ && !whole && vga.log == nullptr && frame_.bands.empty() && uniform_colours())
            defer_dirty_rows();
        else
            index_dirty_rows(vga, whole);
        rows_.swap(new_rows_);
    }
    // Rows walked through a replay hold for that period alone.
    layout_ = layout;
    layout_known_ = vga.log == nullptr;
}

void Renderer::allocate_snapshot() {
    snapshot_.reset(static_cast<uint8_t*>(std::calloc(4, plane_size)));
    if (snapshot_ == nullptr) throw std::bad_alloc();
}

void Renderer::set_shape(Mode mode, const Geometry& g, uint8_t addressing, bool& layout_changed) {
    const bool first = mode_ == Mode::none;
    const bool resized = first || g.width != frame_.width || g.height != frame_.height;
    layout_changed =
        resized || mode != mode_ || addressing != addressing_ || g.scan_lines_per_row != scan_lines_per_row_;
    if (resized) {
        frame_.width = g.width;
        frame_.height = g.height;
        // A frame with a picture has every row indexed now (index_dirty_rows builds it row by
        // row): no pass to zero it first. One of text or an empty raster is 0 everywhere.
        const size_t size = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
        if (mode == Mode::black) {
            frame_.indices.assign(size, 0);
        } else {
            frame_.indices.clear();
            frame_.indices.reserve(size);
        }
        change_.resized = true;
        change_.pixels = true;
        change_.first_row = 0;
        change_.end_row = g.height;
        counts_valid_ = false;
        frame_resized();
    }
    frame_.colour_count = mode == Mode::colours_256 ? 256 : 16;
    mode_ = mode;
    addressing_ = addressing;
    scan_lines_per_row_ = g.scan_lines_per_row;
}

void Renderer::clear_rows(const Geometry& g, bool layout_changed, bool resized) {
    // Nothing to index: a layout change left zeros behind (or was a resize that did).
    if (layout_changed && !resized) {
        row_buffer_.assign(static_cast<size_t>(g.width), 0);
        for (int y = 0; y < g.height; ++y) replace_row(y, row_buffer_.data());
    }
    rows_.clear();
    deferred_rows_.clear();
    deferred_count_ = 0;
}

void Renderer::find_dirty_rows(const View& vga, bool whole, bool planes_unchanged) {
    // Which rows to index again is decided before the copy of the planes is brought up to date,
    // so that rows showing the same memory all see what changed in it.
    // Rows deferred before are dirty until indexed.
    chunks_marked_ = false;
    dirty_rows_.assign(new_rows_.size(), whole ? 1 : 0);
    if (whole) return;
    const bool deferred = deferred_count_ != 0;
    for (size_t y = 0; y < new_rows_.size(); ++y) {
        if ((!deferred || deferred_rows_[y] == 0) && new_rows_[y] == rows_[y] &&
            (planes_unchanged || row_unchanged(vga, new_rows_[y])))
            continue;
        dirty_rows_[y] = 1;
    }
}

void Renderer::defer_dirty_rows() {
    // The copy of the planes stays as the rows were last indexed, so the rows stay dirty.
    deferred_rows_.resize(dirty_rows_.size(), 0);
    deferred_count_ = 0;
    for (size_t y = 0; y < dirty_rows_.size(); ++y) {
        deferred_rows_[y] = dirty_rows_[y];
        deferred_count_ += dirty_rows_[y];
    }
}

void Renderer::index_dirty_rows(const View& vga, bool whole) {
    row_buffer_.resize(static_cast<size_t>(frame_.width));
    bool any = whole;
    if (frame_.indices.size() != static_cast<size_t>(frame_.width) * new_rows_.size()) {
        // A new size (set_shape left the frame empty, and `whole` holds): every row is appended
        // as it is indexed; the change already names every row.
        for (const RowSource& source : new_rows_) {
            index_row(vga, source, row_buffer_.data());
            frame_.indices.insert(frame_.indices.end(), row_buffer_.begin(), row_buffer_.end());
        }
    } else {
        rows_changing(static_cast<size_t>(std::count(dirty_rows_.begin(), dirty_rows_.end(), uint8_t{1})));
        for (size_t y = 0; y < new_rows_.size(); ++y) {
            if (dirty_rows_[y] == 0) continue;
            index_row(vga, new_rows_[y], row_buffer_.data());
            replace_row(static_cast<int>(y), row_buffer_.data());
            any = true;
        }
    }
    deferred_rows_.clear();
    deferred_count_ = 0;
    if (!any) return;
    // Byte-addressed planar rows are compared span by span (row_unchanged), and every row was
    // indexed: their spans are all the copy needs. Other addressing compares whole blocks.
    if (mode_ != Mode::planar || addressing_ != 0) {
        for (int p = 0; p < 4; ++p)
            std::memcpy(&snapshot_[static_cast<size_t>(p) * plane_size], vga.plane(p), plane_size);
    } else {
        for (size_t y = 0; y < new_rows_.size(); ++y)
            if (dirty_rows_[y] != 0) copy_row_to_snapshot(vga, new_rows_[y]);
    }
}

bool Renderer::row_unchanged(const View& vga, const RowSource& source) {
    const VgaCrtc& c = vga.crtc();
    if (mode_ == Mode::planar && addressing_ == 0) {
        bool same = true;
        for_each_span(source.counter, planar_columns(frame_.width, source.pan), [&](uint32_t a, uint32_t n) {
            for (int p = 0; p < 4 && same; ++p)
                same = std::memcmp(vga.plane(p) + a, &snapshot_[static_cast<size_t>(p) * plane_size + a], n) == 0;
        });
        return same;
    }
    // Other addressing: the row's bytes are spread over the planes; look them up by block.
    if (!chunks_marked_) mark_chunks(vga);
    uint32_t columns =
        mode_ == Mode::planar ? planar_columns(frame_.width, source.pan) : static_cast<uint32_t>(frame_.width) / 4 + 1;
    for (uint32_t column = 0; column < columns; ++column) {
        if (changed_chunks_[plane_address(c, source.counter + column) >> chunk_shift] != 0) return false;
    }
    return true;
}

void Renderer::mark_chunks(const View& vga) {
    changed_chunks_.assign(chunk_count, 0);
    for (int p = 0; p < 4; ++p) {
        const uint8_t* now = vga.plane(p);
        const uint8_t* was = &snapshot_[static_cast<size_t>(p) * plane_size];
        for (size_t k = 0; k < chunk_count; ++k) {
            size_t at = k << chunk_shift;
            if (std::memcmp(now + at, was + at, size_t{1} << chunk_shift) != 0) changed_chunks_[k] = 1;
        }
    }
    chunks_marked_ = true;
}

void Renderer::copy_row_to_snapshot(const View& vga, const RowSource& source) {
    for_each_span(source.counter, planar_columns(frame_.width, source.pan), [&](uint32_t a, uint32_t n) {
        const uint8_t* const from[4] = {vga.plane(0) + a, vga.plane(1) + a, vga.plane(2) + a, vga.plane(3) + a};
        copy_spans(&snapshot_[a], plane_size, from, n);
    });
}

void Renderer::replace_row(int y, const uint8_t* row) {
    const size_t width = static_cast<size_t>(frame_.width);
    uint8_t* old = &frame_.indices[static_cast<size_t>(y) * width];
    if (std::memcmp(old, row, width) == 0) return;
    row_changing(y);
    counts_valid_ = false;
    std::memcpy(old, row, width);
    if (!change_.pixels) {
        change_.pixels = true;
        change_.first_row = y;
    }
    if (change_.resized) return;
    change_.end_row = y + 1;
}

void Renderer::defer_hidden_rows(bool on) {
    // Off again: whatever waits is indexed at the next update.
    defer_hidden_rows_ = on;
    if (!on && deferred_count_ != 0) have_writes_ = false;
}

void Renderer::to_rgb(Frame& out) const { vpc::to_rgb(frame_, out); }

void render(const Vga& vga, Frame& frame) {
    Renderer renderer;
    renderer.update(vga);
    renderer.to_rgb(frame);
}

}  // namespace vpc
