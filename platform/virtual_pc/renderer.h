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
//
// Its parts, one file each:
//   renderer_walk.cpp   the raster walk: the frame's shape from the registers, the scan lines
//                       of a display period (line compare, offset, panning), a row's indices
//                       from the planes (renderer_walk.h holds what the other parts share);
//   renderer_rows.cpp   change tracking: update(), which rows show changed memory (a copy of the
//                       planes as last indexed), the rows indexed again;
//   renderer_bands.cpp  colours: the colour table, and the replay of the scan log (changes made
//                       under the beam) as the registers the period began with and colour bands;
//   renderer_hash.cpp   the hash and whether anything is lit, from per-index weight sums
//                       (pixel_weights.h) brought up to date only when a hash needs them.
// A frame whose registers and planes did not move costs one comparison; a fade step costs a
// colour table of 16 or 256 entries and, for the hash, as many multiplications.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

    // For a caller that looks only at what the frame shows (its colours, hash and visibility,
    // never its indices): rows whose memory changed while the whole frame shows one colour are
    // indexed when the colours part. Off by default.
    void defer_hidden_rows(bool on);

    const IndexedFrame& frame() const { return frame_; }
    const FrameChange& change() const { return change_; }

    // The frame as RGB (`out` resized as needed, its storage reused).
    void to_rgb(Frame& out) const;

    // Keeps per-index weight sums, so that hash() and visible() cost 16 or 256 multiplications.
    // Off by default; hash() and visible() switch it on.
    void track_hash(bool on);
    // frame_hash() of the RGB frame (frame_hash.h), computed from the weight sums.
    uint64_t hash();
    // The same, and visible() in `visible`: the hash's pass over the sums answers it most times.
    uint64_t hash(bool& visible);
    // Whether any pixel shows a colour other than black.
    bool visible();

private:
    enum class Mode : uint8_t { none, black, planar, colours_256 };
    struct Geometry {
        int width = 0;
        int height = 0;
        int scan_lines_per_row = 1;
    };
    struct RowSource {
        uint32_t counter = 0;  // CRT controller address counter at the row
        uint8_t pan = 0;       // pixel panning in effect for the row
        bool operator==(const RowSource&) const = default;
    };
    // What the rows' sources and the frame's shape are made from; while it stands, and the planes
    // do, every row shows what it showed.
    struct Layout {
        RasterTiming timing;
        std::array<uint8_t, crtc::register_count> crtc{};
        uint8_t mode_control = 0;
        uint8_t pixel_panning = 0;
        bool shift_256 = false;
        bool operator==(const Layout&) const = default;
    };

    // renderer_rows.cpp: change tracking.
    void refresh_from(const Vga& vga, bool planes_unchanged);
    void refresh(const View& vga, bool planes_unchanged);
    void set_shape(Mode mode, const Geometry& g, uint8_t addressing, bool& layout_changed);
    void clear_rows(const Geometry& g, bool layout_changed, bool resized);
    void find_dirty_rows(const View& vga, bool whole, bool planes_unchanged);
    void index_dirty_rows(const View& vga, bool whole);
    void defer_dirty_rows();
    bool row_unchanged(const View& vga, const RowSource& source);
    void copy_row_to_snapshot(const View& vga, const RowSource& source);
    void mark_chunks(const View& vga);
    void allocate_snapshot();
    void replace_row(int y, const uint8_t* row);

    // renderer_walk.cpp: the raster walk.
    static Mode shape_of(const View& vga, Geometry& g);
    static Layout layout_of(const Vga& vga);
    void index_row(const View& vga, const RowSource& source, uint8_t* out) const;

    // renderer_bands.cpp: colours and the replay of the scan log.
    void update_colours(const View& vga, Mode mode, bool blanked);
    // Entries [0, colour_count_of(mode)) of `colours`; the rest are left as they are.
    void colours_of(const View& vga, Mode mode, bool blanked, std::array<uint32_t, 256>& colours) const;
    static size_t colour_count_of(Mode mode) { return mode == Mode::colours_256 ? 256 : 16; }
    void add_bands(const View& start, Mode mode);
    std::vector<ColourBand> bands_of(const View& start, Mode mode) const;

    // renderer_hash.cpp: weight sums.
    void row_changing(int y);
    void rows_changing(size_t count);
    void frame_resized();
    bool uniform_colours() const;
    void bring_sums_up_to_date();
    void sum_frame();
    void sum_row_changes(int y);
    uint64_t hash_of_sums(bool& lit);
    uint64_t band_correction();
    uint64_t total_weight();
    const uint64_t* weights();

    IndexedFrame frame_;
    bool colours_tail_used_ = false;  // frame_.colours beyond 16 entries may be other than 0
    FrameChange change_;

    // The shape and the rows' sources as last drawn.
    Mode mode_ = Mode::none;
    int scan_lines_per_row_ = 0;
    uint8_t addressing_ = 0;
    Layout layout_;
    bool layout_known_ = false;  // layout_ is what rows_ were walked from, without a replay
    std::vector<RowSource> rows_;
    std::vector<RowSource> new_rows_;

    // Change tracking.
    std::vector<uint8_t> row_buffer_;
    std::vector<uint8_t> dirty_rows_;
    // The four planes as last indexed, 64 KiB each. Zeroed by calloc, which takes fresh pages
    // from the system as they are: no pass over 256 KiB to clear them.
    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> snapshot_;
    std::vector<uint8_t> changed_chunks_;  // per 64-byte block of plane addresses, while updating
    bool chunks_marked_ = false;
    bool defer_hidden_rows_ = false;
    std::vector<uint8_t> deferred_rows_;  // rows dirty since a frame of one colour, not yet indexed
    size_t deferred_count_ = 0;
    bool have_writes_ = false;
    bool replayed_ = false;  // the frame replays a display period: the next one is drawn afresh
    uint64_t last_writes_ = 0;
    uint64_t last_plane_writes_ = 0;

    // The hash: weight sums per index, of the indices as last summed. Rows that
    // changed since are marked in `stale_rows_` and summed when a hash needs them: a picture
    // drawn while every colour is the same (black, between pictures) is summed once it shows.
    bool tracking_ = false;
    bool sums_valid_ = false;            // summed_ and the sums are of this frame's size
    std::unique_ptr<uint8_t[]> summed_;  // stale rows' indices as the sums have them
    size_t summed_size_ = 0;
    std::vector<uint8_t> stale_rows_;  // per row: changed since it was summed
    int stale_count_ = 0;
    std::vector<uint64_t> spill_weights_;  // weights beyond the built table, when a frame is larger
    std::array<uint64_t, 256> weight_sums_{};
    std::array<uint32_t, 256> counts_{};  // pixels per index, while counts_valid_
    bool counts_valid_ = false;
    uint64_t total_ = 0;  // the sum of every weight, once known
    bool total_known_ = false;
};

// Fills `frame` (resized as needed, its storage reused) with the picture the screen shows now.
void render(const Vga& vga, Frame& frame);

}  // namespace vpc
