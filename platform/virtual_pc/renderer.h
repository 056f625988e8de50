// The renderer: what the screen shows now, from the VGA's registers and memory.
//
// Mode 12h and the other 16-colour planar set-ups go through the attribute palette registers,
// colour plane enable, colour select and the DAC (with its pel mask); mode 13h and the unchained
// 256-colour set-up go through the DAC alone. Both honour the start address, the line compare
// split and pixel panning as the raster does. Text modes come out black, at their size. A row of
// the frame is one character row of the raster (mode 13h shows 200 of them on 400 scan lines).
// 6-bit DAC components are widened as (v << 2) | (v >> 4), as a VGA's DAC drives the monitor.
//
// The indexed frame. A Renderer keeps what it derived from video memory and redoes only what
// changed:
//   - `IndexedFrame::indices`: one byte per pixel, row-major. Planar modes: the 4-bit pixel value
//     the planes give (0-15), before the attribute controller. 256-colour modes: the byte the
//     planes give, before the pel mask. Text modes and an empty raster: 0 everywhere.
//   - `IndexedFrame::colours`: 256 entries of 0x00RRGGBB, the colour each index shows now, with
//     the attribute palette, colour plane enable, colour select, pel mask, DAC and blanking (a
//     screen switched off or a palette left open to the CPU shows black) folded in. Only the
//     first `colour_count` entries (16 or 256) can be in use; the rest are 0.
//   - `FrameChange` (what `update` returns): nothing, colours only (a DAC or attribute write: the
//     indices stand), or pixels in rows [first_row, end_row), with `resized` when the size
//     changed (then every row counts as changed).
// Pixels are found by comparing the plane bytes each row shows with a copy the renderer keeps,
// and only when the machine's display write counter moved; a fade step therefore costs a
// colour table of 16 or 256 entries. The RGB frame is made from the indexed one on demand
// (`to_rgb`); `hash()` (frame_hash.h) and `visible()` cost what changed while `track_hash` is on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/virtual_pc/frame.h"
#include "platform/virtual_pc/vga.h"

namespace vpc {

class Renderer {
public:
    struct View;
    Renderer() = default;

    // Brings the frame up to date with what `vga` shows now.
    const FrameChange& update(const Vga& vga);
    // The same, but looks at nothing when `display_writes` (Machine::display_writes) is the
    // count of the last call (then nothing changed), and at no plane byte when the VGA's
    // plane_writes() generation stands where it stood (then only registers changed). Plane
    // bytes written through Vga::plane() directly are seen by the first form only. A frame that
    // replayed changes made under the beam is followed by one drawn from the registers as they
    // stand, writes or not.
    const FrameChange& update(const Vga& vga, uint64_t display_writes);

    const IndexedFrame& frame() const { return frame_; }
    const FrameChange& change() const { return change_; }

    // The frame as RGB (`out` resized as needed, its storage reused).
    void to_rgb(Frame& out) const;

    // Keeps per-index weight sums and pixel counts, so that hash() and visible() cost 16 or
    // 256 multiplications. Off by default; switching it on sums the current frame once.
    void track_hash(bool on);
    // frame_hash() of the RGB frame, computed from the weight sums (track_hash is turned on).
    uint64_t hash();
    // Whether any pixel shows a colour other than black.
    bool visible();

private:
    enum class Mode : uint8_t { none, black, planar, colours_256 };
    struct RowSource {
        uint32_t counter = 0;  // CRT controller address counter at the row
        uint8_t pan = 0;       // pixel panning in effect for the row
        bool operator==(const RowSource&) const = default;
    };

    void refresh(const View& vga, bool planes_unchanged);
    void refresh_from(const Vga& vga, bool planes_unchanged);
    void add_bands(const View& start, Mode mode);
    uint64_t band_correction();
    void update_colours(const View& vga, Mode mode, bool blanked);
    std::array<uint32_t, 256> colours_of(const View& vga, Mode mode, bool blanked) const;
    void index_row(const View& vga, const RowSource& source, uint8_t* out) const;
    bool row_unchanged(const View& vga, const RowSource& source);
    void copy_row_to_snapshot(const View& vga, const RowSource& source);
    void mark_chunks(const View& vga);
    void replace_row(int y, const uint8_t* row);
    void sum_weights();
    void zero_weights();
    void ensure_weights();

    IndexedFrame frame_;
    FrameChange change_;
    Mode mode_ = Mode::none;
    int scan_lines_per_row_ = 0;
    uint8_t addressing_ = 0;
    std::vector<RowSource> rows_;
    std::vector<RowSource> new_rows_;
    std::vector<uint8_t> row_buffer_;
    std::vector<uint8_t> dirty_rows_;
    std::vector<uint8_t> snapshot_;        // the four planes as last indexed, 64 KiB each
    std::vector<uint8_t> changed_chunks_;  // per 64-byte block of plane addresses, while updating
    bool chunks_marked_ = false;
    bool have_writes_ = false;
    bool replayed_ = false;  // the frame replays a display period: the next one is drawn afresh
    uint64_t last_writes_ = 0;
    uint64_t last_plane_writes_ = 0;

    bool tracking_ = false;
    std::vector<uint64_t> weights_;  // pixel_weight of every position, while tracking
    std::array<uint64_t, 256> weight_sums_{};
    std::array<uint32_t, 256> counts_{};
    uint64_t total_ = 0;  // the sum of every weight, once known
    bool total_known_ = false;
};

// Fills `frame` (resized as needed, its storage reused) with the picture the screen shows now.
void render(const Vga& vga, Frame& frame);

}  // namespace vpc
