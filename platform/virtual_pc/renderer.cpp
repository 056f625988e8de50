#include "platform/virtual_pc/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/virtual_pc/frame_hash.h"

namespace vpc {
namespace {

constexpr size_t plane_size = 0x10000;
constexpr unsigned chunk_shift = 6;  // 64-byte blocks of plane addresses
constexpr size_t chunk_count = plane_size >> chunk_shift;

// spread[b]: the eight bits of a plane byte as eight bytes, leftmost pixel first in memory, so
// that four planes combine into eight 4-bit pixels with three shifts and ors.
constexpr std::array<uint64_t, 256> make_spread() {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint64_t v = 0;
        for (unsigned i = 0; i < 8; ++i) {
            unsigned byte = std::endian::native == std::endian::little ? i : 7 - i;
            if (b & (0x80u >> i)) v |= uint64_t{1} << (8 * byte);
        }
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint64_t, 256> spread = make_spread();

// Addressing of the CRT controller, as a key: 0 byte, 1 word (wrap bit 13), 2 word (bit 15),
// 3 double word.
uint8_t addressing_of(const VgaCrtc& c) {
    if (c.double_word()) return 3;
    if (c.byte_mode()) return 0;
    return c.address_wrap_15() ? 2 : 1;
}

// The CRT controller's address counter as a plane address.
inline uint16_t plane_address(const VgaCrtc& c, uint32_t counter) {
    uint16_t ma = static_cast<uint16_t>(counter);
    if (c.double_word()) return static_cast<uint16_t>((ma << 2) | ((ma >> 14) & 3));
    if (c.byte_mode()) return ma;
    unsigned wrap_bit = c.address_wrap_15() ? 15 : 13;
    return static_cast<uint16_t>((ma << 1) | ((ma >> wrap_bit) & 1));
}

}  // namespace

// The registers a frame is drawn from: the VGA's own, or copies that replay a display period.
struct Renderer::View {
    const Vga& source;
    const VgaCrtc& crtc_;
    const VgaAttribute& attribute_;
    const uint8_t* dac_;
    uint8_t pel_mask_;
    const std::vector<ScanChange>* log = nullptr;  // changes during the period, when replaying
    const VgaCrtc& crtc() const { return crtc_; }
    const VgaAttribute& attribute() const { return attribute_; }
    uint8_t attribute_register(uint8_t index) const { return attribute_.get(index); }
    const uint8_t* dac() const { return dac_; }
    uint8_t pel_mask() const { return pel_mask_; }
    const uint8_t* plane(int p) const { return source.plane(p); }
    uint64_t plane_writes() const { return source.plane_writes(); }
    const VgaRaster& raster() const { return source.raster(); }
    const VgaSequencer& sequencer() const { return source.sequencer(); }
    const VgaGraphics& graphics() const { return source.graphics(); }
};

namespace {

struct Geometry {
    int width = 0;
    int height = 0;
    int scan_lines_per_row = 1;
};

// Walks the raster scan line by scan line and calls `row(y, counter, pan)` for each frame row,
// with the address counter and the pixel panning of the row's last scan line. Only a split that
// begins inside a character row (an even line compare with two scan lines a row) tells first and
// last apart: the monitor shows both halves, and the frame shows that row as part of the split,
// as DOSBox does.
// Where a change at beam position (line, dot) takes effect in the fetch: a line fetched after
// it, from the next line on (a change in line L's blanking already misses L's fetch).
inline uint32_t fetch_line_of(const ScanChange& c) { return c.line + 1; }

// The scan lines of a display period; `replay` applies its log of changes as the beam meets
// them. A period without changes takes the loop without that look at the log on every line.
template <bool replay, typename RowFn>
void walk_lines(const Renderer::View& vga, const Geometry& g, RowFn row) {
    // The start address and the pixel panning come from the period's beginning: a VGA latches
    // them at the vertical retrace (start address at its start, panning at its end), so a
    // change during the display shows from the next frame. The line compare, the offset and the
    // panning mode are read by the beam as it goes, so they take effect from the next line.
    std::conditional_t<replay, VgaCrtc, const VgaCrtc&> c = vga.crtc();
    std::conditional_t<replay, VgaAttribute, const VgaAttribute&> a = vga.attribute();
    uint32_t counter = c.start_address();
    uint32_t row_stride = 2u * c.offset();
    uint32_t split = c.line_compare();
    bool protect = (a.get(attribute::mode_control) & attribute::mode_panning_split) != 0;
    unsigned pan = a.get(attribute::pixel_panning) & 0x0F;
    size_t next = 0;
    int scan_in_row = 0;
    int lines = g.height * g.scan_lines_per_row;
    int y = 0;
    for (int line = 0; line < lines; ++line) {
        if constexpr (replay) {
            const std::vector<ScanChange>& log = *vga.log;
            bool changed = false;
            for (; next < log.size() && fetch_line_of(log[next]) <= static_cast<uint32_t>(line); ++next) {
                const ScanChange& e = log[next];
                if (e.kind == ScanChange::Kind::crtc) {
                    c.set(e.index, e.new_value);
                    changed = true;
                } else if (e.kind == ScanChange::Kind::attribute) {
                    a.load(e.index, e.new_value);
                    changed = true;
                }
            }
            if (changed) {
                row_stride = 2u * c.offset();
                split = c.line_compare();
                protect = (a.get(attribute::mode_control) & attribute::mode_panning_split) != 0;
            }
        }
        // The line after the line compare shows memory from offset 0, from a new row.
        if (line > 0 && static_cast<uint32_t>(line - 1) == split) {
            counter = 0;
            scan_in_row = 0;
            if (protect) pan = 0;
        }
        if (line % g.scan_lines_per_row == g.scan_lines_per_row - 1 && y < g.height) row(y++, counter, pan);
        if (++scan_in_row == g.scan_lines_per_row) {
            scan_in_row = 0;
            counter += row_stride;
        }
    }
}

template <typename RowFn>
void walk_rows(const Renderer::View& vga, const Geometry& g, RowFn row) {
    if (vga.log != nullptr) {
        walk_lines<true>(vga, g, row);
    } else {
        walk_lines<false>(vga, g, row);
    }
}

// Plane byte columns a planar row of `width` pixels reads with `pan` pixels of panning.
inline uint32_t planar_columns(int width, unsigned pan) { return (static_cast<uint32_t>(width) + (pan & 7) + 7) / 8; }

// Calls fn(address, length) for the plane addresses [start, start + length), split where they
// wrap at 64 KiB.
template <typename Fn>
void for_each_span(uint32_t start, uint32_t length, Fn fn) {
    start &= 0xFFFF;
    while (length > 0) {
        uint32_t part = std::min<uint32_t>(length, static_cast<uint32_t>(plane_size) - start);
        fn(start, part);
        length -= part;
        start = 0;
    }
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

void Renderer::refresh_from(const Vga& vga, bool planes_unchanged) {
    replayed_ = vga.scanned_changes();
    if (!replayed_) {
        refresh(View{vga, vga.crtc(), vga.attribute(), vga.dac(), vga.pel_mask()}, planes_unchanged);
        return;
    }
    // Changes were made while the beam drew this period: undo them, newest first, to find the
    // registers it began with, then replay them line by line.
    const std::vector<ScanChange>& log = vga.scan_log();
    VgaCrtc crtc = vga.crtc();
    VgaAttribute attr = vga.attribute();
    std::array<uint8_t, dac_bytes> dac;
    std::memcpy(dac.data(), vga.dac(), dac_bytes);
    uint8_t pel_mask = vga.pel_mask();
    for (auto e = log.rbegin(); e != log.rend(); ++e) {
        switch (e->kind) {
            case ScanChange::Kind::crtc: crtc.set(e->index, e->old_value); break;
            case ScanChange::Kind::attribute: attr.load(e->index, e->old_value); break;
            case ScanChange::Kind::attribute_index: attr.load_index(e->old_value); break;
            case ScanChange::Kind::dac: std::memcpy(&dac[e->index * 3u], e->old_rgb, 3); break;
            case ScanChange::Kind::pel_mask: pel_mask = e->old_value; break;
        }
    }
    View start{vga, crtc, attr, dac.data(), pel_mask, &log};
    refresh(start, planes_unchanged);
}

void Renderer::refresh(const View& vga, bool planes_unchanged) {
    change_ = FrameChange{};
    last_plane_writes_ = vga.plane_writes();
    const RasterTiming& t = vga.raster().timing();
    const VgaCrtc& c = vga.crtc();
    int dots = static_cast<int>(t.display_dots < t.line_dots ? t.display_dots : t.line_dots);
    int lines = static_cast<int>(t.display_lines < t.lines ? t.display_lines : t.lines);
    bool graphics = (vga.attribute_register(attribute::mode_control) & attribute::mode_graphics) != 0;
    bool blanked = vga.sequencer().screen_off() || !vga.attribute().palette_source_display();

    Mode mode = Mode::black;
    Geometry g;
    if (!graphics) {
        g.width = std::max(dots, 0);
        g.height = std::max(lines, 0);
    } else {
        bool colours_256 = vga.graphics().shift_256();
        // Graphics characters are eight dots wide whatever the clocking mode says.
        int characters = c.horizontal_display_characters();
        g.width = colours_256 ? characters * 4 : characters * 8;
        g.scan_lines_per_row = c.scan_lines_per_row();
        g.height = lines / g.scan_lines_per_row;
        if (g.width > 0 && g.height > 0) {
            mode = colours_256 ? Mode::colours_256 : Mode::planar;
        } else {
            g.width = std::max(g.width, 0);
            g.height = std::max(g.height, 0);
            g.scan_lines_per_row = 1;
        }
    }

    const bool first = mode_ == Mode::none;
    const uint8_t addressing = mode == Mode::black ? 0 : addressing_of(c);
    const bool resized = first || g.width != frame_.width || g.height != frame_.height;
    const bool layout_changed =
        resized || mode != mode_ || addressing != addressing_ || g.scan_lines_per_row != scan_lines_per_row_;
    const size_t pixel_count = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    if (resized) {
        frame_.width = g.width;
        frame_.height = g.height;
        frame_.indices.assign(pixel_count, 0);
        change_.resized = true;
        change_.pixels = true;
        change_.first_row = 0;
        change_.end_row = g.height;
        if (tracking_) zero_weights();
    }
    frame_.colour_count = mode == Mode::colours_256 ? 256 : 16;
    mode_ = mode;
    addressing_ = addressing;
    scan_lines_per_row_ = g.scan_lines_per_row;

    if (mode == Mode::black) {
        // Nothing to index: a layout change left zeros behind (or was a resize that did).
        if (layout_changed && !resized) {
            row_buffer_.assign(static_cast<size_t>(g.width), 0);
            for (int y = 0; y < g.height; ++y) replace_row(y, row_buffer_.data());
        }
        rows_.clear();
        update_colours(vga, mode, true);
        add_bands(vga, mode);
        return;
    }

    new_rows_.clear();
    walk_rows(vga, g, [&](int, uint32_t counter, unsigned pan) {
        new_rows_.push_back(RowSource{counter, static_cast<uint8_t>(pan)});
    });
    if (snapshot_.size() != 4 * plane_size) snapshot_.assign(4 * plane_size, 0);
    const bool whole = layout_changed || rows_.size() != new_rows_.size();
    chunks_marked_ = false;

    // Which rows to index again is decided before the copy of the planes is brought up to date,
    // so that rows showing the same memory all see what changed in it.
    std::vector<uint8_t>& dirty = dirty_rows_;
    dirty.assign(new_rows_.size(), whole ? 1 : 0);
    bool any_dirty = whole;
    if (!whole) {
        for (size_t y = 0; y < new_rows_.size(); ++y) {
            if (new_rows_[y] == rows_[y] && (planes_unchanged || row_unchanged(vga, new_rows_[y]))) continue;
            dirty[y] = 1;
            any_dirty = true;
        }
    }
    row_buffer_.resize(static_cast<size_t>(g.width));
    if (any_dirty) {
        for (size_t y = 0; y < new_rows_.size(); ++y) {
            if (dirty[y] == 0) continue;
            index_row(vga, new_rows_[y], row_buffer_.data());
            replace_row(static_cast<int>(y), row_buffer_.data());
        }
        if (whole || mode != Mode::planar || addressing != 0) {
            for (int p = 0; p < 4; ++p)
                std::memcpy(&snapshot_[static_cast<size_t>(p) * plane_size], vga.plane(p), plane_size);
        } else {
            for (size_t y = 0; y < new_rows_.size(); ++y)
                if (dirty[y] != 0) copy_row_to_snapshot(vga, new_rows_[y]);
        }
    }
    rows_.swap(new_rows_);
    update_colours(vga, mode, blanked);
    add_bands(vga, mode);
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
        for (int p = 0; p < 4; ++p)
            std::memcpy(&snapshot_[static_cast<size_t>(p) * plane_size + a], vga.plane(p) + a, n);
    });
}

void Renderer::index_row(const View& vga, const RowSource& source, uint8_t* out) const {
    const VgaCrtc& c = vga.crtc();
    const int width = frame_.width;
    const uint32_t counter = source.counter;
    if (mode_ == Mode::planar) {
        const uint8_t* p0 = vga.plane(0);
        const uint8_t* p1 = vga.plane(1);
        const uint8_t* p2 = vga.plane(2);
        const uint8_t* p3 = vga.plane(3);
        const bool byte_addressing = addressing_ == 0;
        const unsigned pan = source.pan & 7u;
        auto eight = [&](int column) {
            uint16_t a = byte_addressing ? static_cast<uint16_t>(counter + static_cast<uint32_t>(column))
                                         : plane_address(c, counter + static_cast<uint32_t>(column));
            return spread[p0[a]] | (spread[p1[a]] << 1) | (spread[p2[a]] << 2) | (spread[p3[a]] << 3);
        };
        if (pan == 0) {
            // The common case: eight whole pixels per byte column.
            for (int column = 0; column < width / 8; ++column) {
                uint64_t n = eight(column);
                std::memcpy(out + 8 * column, &n, 8);
            }
            return;
        }
        int x = 0;
        for (int column = 0; x < width; ++column) {
            uint64_t n = eight(column);
            uint8_t pixels[8];
            std::memcpy(pixels, &n, 8);
            for (unsigned i = column == 0 ? pan : 0; i < 8 && x < width; ++i) out[x++] = pixels[i];
        }
        return;
    }
    // 256 colours. Panning counts in dots, two to a pixel here.
    const uint8_t* planes[4] = {vga.plane(0), vga.plane(1), vga.plane(2), vga.plane(3)};
    const unsigned skip = (source.pan & 7u) >> 1;
    const int columns = width / 4 + 1;
    int x = 0;
    for (int column = 0; column < columns && x < width; ++column) {
        uint16_t a = plane_address(c, counter + static_cast<uint32_t>(column));
        for (unsigned p = column == 0 ? skip : 0; p < 4 && x < width; ++p) out[x++] = planes[p][a];
    }
}

void Renderer::replace_row(int y, const uint8_t* row) {
    const size_t width = static_cast<size_t>(frame_.width);
    uint8_t* old = &frame_.indices[static_cast<size_t>(y) * width];
    if (std::memcmp(old, row, width) == 0) return;
    if (tracking_) {
        ensure_weights();
        const uint64_t* weights = &weights_[static_cast<size_t>(y) * width];
        for (size_t x = 0; x < width; ++x) {
            if (old[x] == row[x]) continue;
            uint64_t w = weights[x];
            weight_sums_[old[x]] -= w;
            weight_sums_[row[x]] += w;
            --counts_[old[x]];
            ++counts_[row[x]];
        }
    }
    std::memcpy(old, row, width);
    if (!change_.pixels) {
        change_.pixels = true;
        change_.first_row = y;
    }
    if (change_.resized) return;
    change_.end_row = y + 1;
}

std::array<uint32_t, 256> Renderer::colours_of(const View& vga, Mode mode, bool blanked) const {
    std::array<uint32_t, 256> colours{};
    const uint8_t* dac = vga.dac();
    if (blanked || mode == Mode::black) {
        // Black everywhere.
    } else if (mode == Mode::planar) {
        uint8_t control = vga.attribute_register(attribute::mode_control);
        uint8_t select = vga.attribute_register(attribute::colour_select);
        uint8_t plane_enable = vga.attribute_register(attribute::colour_plane_enable) & 0x0F;
        for (unsigned v = 0; v < 16; ++v) {
            uint8_t p = vga.attribute_register(static_cast<uint8_t>(v & plane_enable));
            uint8_t index = (control & attribute::mode_palette_54_select) != 0
                                ? static_cast<uint8_t>((p & 0x0F) | ((select & 0x03) << 4))
                                : static_cast<uint8_t>(p & 0x3F);
            index = static_cast<uint8_t>((index | ((select & 0x0C) << 4)) & vga.pel_mask());
            colours[v] = widen_colour(dac[index * 3], dac[index * 3 + 1], dac[index * 3 + 2]);
        }
    } else {
        uint8_t mask = vga.pel_mask();
        for (unsigned v = 0; v < 256; ++v) {
            unsigned index = v & mask;
            colours[v] = widen_colour(dac[index * 3], dac[index * 3 + 1], dac[index * 3 + 2]);
        }
    }
    return colours;
}

void Renderer::update_colours(const View& vga, Mode mode, bool blanked) {
    std::array<uint32_t, 256> colours = colours_of(vga, mode, blanked);
    if (colours != frame_.colours) {
        frame_.colours = colours;
        change_.colours = true;
    }
}

void Renderer::add_bands(const View& start, Mode mode) {
    std::vector<ColourBand> bands;
    if (start.log != nullptr && mode != Mode::black && frame_.width > 0 && frame_.height > 0) {
        // The colours change from the pixel the beam draws next, so a change lands at a pixel
        // of its line; a frame row shows its last scan line, so a change on an earlier line of
        // the row covers the whole row.
        VgaAttribute attr = start.attribute();
        std::array<uint8_t, dac_bytes> dac;
        std::memcpy(dac.data(), start.dac(), dac_bytes);
        uint8_t pel_mask = start.pel_mask();
        const bool screen_off = start.sequencer().screen_off();
        const RasterTiming& t = start.raster().timing();
        const uint32_t display_dots = std::max<uint32_t>(std::min(t.display_dots, t.line_dots), 1);
        const uint32_t width = static_cast<uint32_t>(frame_.width);
        const uint32_t lines_per_row = static_cast<uint32_t>(std::max(scan_lines_per_row_, 1));
        const std::array<uint32_t, 256>* last = &frame_.colours;
        const std::vector<ScanChange>& log = *start.log;
        for (size_t i = 0; i < log.size();) {
            const uint32_t line = log[i].line;
            const uint32_t dot = log[i].dot;
            bool colours_changed = false;
            for (; i < log.size() && log[i].line == line && log[i].dot == dot; ++i) {
                const ScanChange& e = log[i];
                switch (e.kind) {
                    case ScanChange::Kind::crtc: break;
                    case ScanChange::Kind::attribute:
                        attr.load(e.index, e.new_value);
                        colours_changed = true;
                        break;
                    case ScanChange::Kind::attribute_index:
                        attr.load_index(e.new_value);
                        colours_changed = true;
                        break;
                    case ScanChange::Kind::dac:
                        std::memcpy(&dac[e.index * 3u], e.new_rgb, 3);
                        colours_changed = true;
                        break;
                    case ScanChange::Kind::pel_mask:
                        pel_mask = e.new_value;
                        colours_changed = true;
                        break;
                }
            }
            if (!colours_changed) continue;
            uint32_t at_line = line;
            uint32_t x = (dot * width + display_dots - 1) / display_dots;
            if (x >= width) {
                ++at_line;
                x = 0;
            }
            const uint32_t row = at_line / lines_per_row;
            if (at_line % lines_per_row != lines_per_row - 1) x = 0;
            if (row >= static_cast<uint32_t>(frame_.height)) continue;
            View now{start.source, start.crtc(), attr, dac.data(), pel_mask};
            std::array<uint32_t, 256> colours = colours_of(now, mode, screen_off || !attr.palette_source_display());
            if (!bands.empty() && bands.back().row == static_cast<int>(row) && bands.back().x == static_cast<int>(x)) {
                bands.back().colours = colours;
            } else if (colours != *last) {
                bands.push_back(ColourBand{static_cast<int>(row), static_cast<int>(x), colours});
            }
            last = bands.empty() ? &frame_.colours : &bands.back().colours;
        }
    }
    if (bands != frame_.bands) {
        frame_.bands.swap(bands);
        change_.colours = true;
    }
}

uint64_t Renderer::band_correction() {
    uint64_t h = 0;
    const size_t n = frame_.indices.size();
    for (size_t b = 0; b < frame_.bands.size(); ++b) {
        const ColourBand& band = frame_.bands[b];
        if (band.colours == frame_.colours) continue;
        size_t from = frame_.position(band);
        size_t to = b + 1 < frame_.bands.size() ? frame_.position(frame_.bands[b + 1]) : n;
        ensure_weights();
        std::array<uint64_t, 256> delta{};
        for (int i = 0; i < frame_.colour_count; ++i)
            delta[static_cast<size_t>(i)] =
                colour_term(band.colours[static_cast<size_t>(i)]) - colour_term(frame_.colours[static_cast<size_t>(i)]);
        for (size_t i = from; i < to && i < n; ++i) h += weights_[i] * delta[frame_.indices[i]];
    }
    return h;
}

void Renderer::to_rgb(Frame& out) const { vpc::to_rgb(frame_, out); }

void Renderer::track_hash(bool on) {
    if (on && !tracking_) sum_weights();
    tracking_ = on;
}

void Renderer::ensure_weights() {
    // The weights of one frame size, looked up rather than computed for each changed pixel.
    if (weights_.size() == frame_.indices.size()) return;
    weights_.resize(frame_.indices.size());
    for (size_t i = 0; i < weights_.size(); ++i) weights_[i] = pixel_weight(static_cast<uint32_t>(i));
    total_known_ = false;
}

void Renderer::zero_weights() {
    // Every pixel shows index 0, whose sum is the total, found when a colour needs it.
    weight_sums_.fill(0);
    counts_.fill(0);
    counts_[0] = static_cast<uint32_t>(frame_.indices.size());
    total_known_ = false;
}

void Renderer::sum_weights() {
    zero_weights();
    const size_t n = frame_.indices.size();
    for (size_t i = 0; i < n; ++i) {
        // Runs of index 0 eight at a time: a frame that is all background costs a scan.
        if ((i & 7) == 0 && i + 8 <= n) {
            uint64_t eight;
            std::memcpy(&eight, &frame_.indices[i], 8);
            if (eight == 0) {
                i += 7;
                continue;
            }
        }
        uint8_t index = frame_.indices[i];
        if (index == 0) continue;
        ensure_weights();
        weight_sums_[index] += weights_[i];
        ++counts_[index];
        --counts_[0];
    }
}

uint64_t Renderer::hash() {
    track_hash(true);
    // Black adds nothing; index 0's sum is the total less the others'.
    uint64_t h = size_term(frame_.width, frame_.height);
    uint64_t others = 0;
    for (int i = 1; i < frame_.colour_count; ++i) {
        uint64_t sum = weight_sums_[static_cast<size_t>(i)];
        others += sum;
        uint32_t colour = frame_.colours[static_cast<size_t>(i)];
        if ((colour & 0xFFFFFFu) != 0) h += sum * colour_term(colour);
    }
    if ((frame_.colours[0] & 0xFFFFFFu) != 0) {
        if (!total_known_ || weights_.size() != frame_.indices.size()) {
            ensure_weights();
            total_ = 0;
            for (uint64_t w : weights_) total_ += w;
            total_known_ = true;
        }
        h += (total_ - others) * colour_term(frame_.colours[0]);
    }
    return frame_.bands.empty() ? h : h + band_correction();
}

bool Renderer::visible() {
    track_hash(true);
    if (!frame_.bands.empty()) {
        bool lit = false;
        frame_.for_each_colour_run(0, frame_.indices.size(), [&](size_t from, size_t to, int band) {
            const std::array<uint32_t, 256>& colours = frame_.colours_of_band(band);
            for (size_t i = from; i < to && !lit; ++i) lit = (colours[frame_.indices[i]] & 0xFFFFFF) != 0;
        });
        return lit;
    }
    for (int i = 0; i < frame_.colour_count; ++i) {
        if (counts_[static_cast<size_t>(i)] != 0 && (frame_.colours[static_cast<size_t>(i)] & 0xFFFFFF) != 0)
            return true;
    }
    return false;
}

void render(const Vga& vga, Frame& frame) {
    Renderer renderer;
    renderer.update(vga);
    renderer.to_rgb(frame);
}

}  // namespace vpc
