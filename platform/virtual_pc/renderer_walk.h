// What the renderer's parts share (renderer.h lists them): the registers a frame is drawn from,
// the walk of a display period's scan lines, and the CRT controller's plane addressing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/virtual_pc/renderer.h"

namespace vpc {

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

namespace render_walk {

constexpr size_t plane_size = 0x10000;

// Addressing of the CRT controller, as a key: 0 byte, 1 word (wrap bit 13), 2 word (bit 15),
// 3 double word.
inline uint8_t addressing_of(const VgaCrtc& c) {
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

// Where a change at beam position (line, dot) takes effect in the fetch: a line fetched after
// it, from the next line on (a change in line L's blanking already misses L's fetch).
inline uint32_t fetch_line_of(const ScanChange& c) { return c.line + 1; }

// The registers the beam reads line by line, as a replay of the log has them at a line.
template <bool replay>
struct LineRegisters {
    std::conditional_t<replay, VgaCrtc, const VgaCrtc&> crtc;
    std::conditional_t<replay, VgaAttribute, const VgaAttribute&> attribute;
    size_t next = 0;  // the first change of the log not yet applied

    // Applies the changes the fetch of `line` meets; true when a register changed.
    bool apply_up_to(const std::vector<ScanChange>& log, uint32_t line) {
        bool changed = false;
        for (; next < log.size() && fetch_line_of(log[next]) <= line; ++next) {
            const ScanChange& e = log[next];
            if (e.kind == ScanChange::Kind::crtc) {
                crtc.set(e.index, e.new_value);
                changed = true;
            } else if (e.kind == ScanChange::Kind::attribute) {
                attribute.load(e.index, e.new_value);
                changed = true;
            }
        }
        return changed;
    }
};

// Walks the raster scan line by scan line and calls `row(y, counter, pan)` for each frame row,
// with the address counter and the pixel panning of the row's last scan line. Only a split that
// begins inside a character row (an even line compare with two scan lines a row) tells first and
// last apart: the monitor shows both halves, and the frame shows that row as part of the split,
// as DOSBox does. `replay` applies the view's log of changes as the beam meets them; a period
// without changes takes the loop without that look at the log on every line.
template <bool replay, typename Geometry, typename RowFn>
void walk_lines(const Renderer::View& vga, const Geometry& g, RowFn row) {
    // The start address and the pixel panning come from the period's beginning: a VGA latches
    // them at the vertical retrace (start address at its start, panning at its end), so a
    // change during the display shows from the next frame. The line compare, the offset and the
    // panning mode are read by the beam as it goes, so they take effect from the next line.
    LineRegisters<replay> r{vga.crtc(), vga.attribute()};
    uint32_t counter = r.crtc.start_address();
    uint32_t row_stride = 2u * r.crtc.offset();
    uint32_t split = r.crtc.line_compare();
    bool protect = (r.attribute.get(attribute::mode_control) & attribute::mode_panning_split) != 0;
    unsigned pan = r.attribute.get(attribute::pixel_panning) & 0x0F;
    int scan_in_row = 0;
    const int lines = g.height * g.scan_lines_per_row;
    int y = 0;
    for (int line = 0; line < lines; ++line) {
        if constexpr (replay) {
            if (r.apply_up_to(*vga.log, static_cast<uint32_t>(line))) {
                row_stride = 2u * r.crtc.offset();
                split = r.crtc.line_compare();
                protect = (r.attribute.get(attribute::mode_control) & attribute::mode_panning_split) != 0;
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

template <typename Geometry, typename RowFn>
void walk_rows(const Renderer::View& vga, const Geometry& g, RowFn row) {
    if (vga.log != nullptr) {
        walk_lines<true>(vga, g, row);
    } else {
        walk_lines<false>(vga, g, row);
    }
}

}  // namespace render_walk
}  // namespace vpc
