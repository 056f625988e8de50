// The page's copy of the frame: bytes R, G, B, A per pixel (0xAABBGGRR read as a little-endian
// word), brought up to date from the renderer's indexed frame when the page draws, for what
// changed since: of new pixels only the rows the change names, of a new colour table only the
// rows that hold an index whose colour it changed (a fade step leaves black rows black). A frame
// whose colours changed under the beam (IndexedFrame::bands), and the frame after one, are made
// in whole, each run of pixels through its own colours. The page puts on the canvas only the
// rows that changed since it last put them (unput_first/unput_end); a recording reads the same
// pixels in between without taking those rows from the page.
//
// Native code (no emscripten), so that its tests run without a browser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/virtual_pc/frame.h"

namespace web {

class Canvas {
public:
    void note(const vpc::FrameChange& change);
    // The page draws a frame noted since it last looked once the serial moves, which it does
    // when the frame's moment came.
    void shown() { ++serial_; }
    uint32_t serial() const { return serial_; }

    // `frame` as canvas pixels, brought up to date for what was noted since the last call.
    const uint32_t* pixels(const vpc::IndexedFrame& frame);
    // Whether the pixels pixels() last made hold one that is not black.
    bool lit() const;

    // The rows changed since the page last put the canvas, [first, end); empty when none.
    int unput_first() const { return unput_.first; }
    int unput_end() const { return unput_.end; }
    void put() { unput_ = {}; }

    static uint32_t canvas_pixel(uint32_t rgb) {
        return 0xFF000000u | ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
    }

private:
    struct Rows {
        int first = 0;
        int end = 0;
        bool empty() const { return first >= end; }
        void add(int from, int to);
    };
    using Colours = std::array<uint64_t, 4>;  // a set of indices

    void make_banded(const vpc::IndexedFrame& frame, const std::array<uint32_t, 256>& table, int height);

    // Not cleared when made: every pixel is written before the page sees it, and clearing 1.2 MB
    // costs the first frame a millisecond before the engine has optimised the code.
    std::unique_ptr<uint32_t[]> pixels_;
    size_t pixel_count_ = 0;
    std::vector<Colours> row_colours_;   // the indices each row of pixels_ holds
    std::array<uint32_t, 256> table_{};  // the table pixels_ was made with
    std::vector<std::array<uint32_t, 256>> band_tables_;
    uint32_t serial_ = 0;
    bool all_ = true;
    bool colours_ = false;
    bool banded_ = false;  // pixels_ was made in bands: no one table to recolour from
    Rows stale_;           // rows whose indices changed since pixels_ was made
    Rows unput_;
};

}  // namespace web
