// VGA raster timing: where the beam is, from the CRT controller's timing registers, the
// sequencer's character width and the dot clock that the miscellaneous output selects.
//
// Mode 12h: 800 dots a line (100 characters of 8) at 25.175 MHz, 525 lines a frame, retrace on
// lines 490-491: 59.94 frames a second. Input status 1 comes from here:
//   bit 0 display disabled: the beam is outside the displayed area (right of the horizontal
//         display end, or at or below the vertical display end)
//   bit 3 vertical retrace
// Frame N is the N-th vertical retrace since power-on (the first is 1). Its display period is
// the one that follows it, from line 0 of the next frame to the vertical display end (or the
// next retrace, whichever comes first). A change of timing starts a new frame
// at line 0 on the spot, as reprogramming the CRT controller does on a real adapter; the frame
// count goes on.
#pragma once

#include <cstdint>

#include "platform/virtual_pc/clock.h"

namespace vpc {

class RasterListener;

struct RasterTiming {
    int64_t dot_clock_hz = 25'175'000;
    uint32_t line_dots = 800;      // horizontal total
    uint32_t display_dots = 640;   // horizontal display end
    uint32_t lines = 525;          // vertical total
    uint32_t display_lines = 480;  // vertical display end
    uint32_t retrace_start = 490;  // first line of the vertical retrace
    uint32_t retrace_end = 492;    // first line after it (at most `lines`)

    bool operator==(const RasterTiming&) const = default;
    uint64_t frame_dots() const { return static_cast<uint64_t>(line_dots) * lines; }
    bool has_retrace() const { return retrace_start < lines; }
    double frames_per_second() const { return static_cast<double>(dot_clock_hz) / static_cast<double>(frame_dots()); }
};

constexpr uint8_t input_status_display_disabled = 0x01;
constexpr uint8_t input_status_vertical_retrace = 0x08;

class VgaRaster {
public:
    VgaRaster();
    const RasterTiming& timing() const { return timing_; }
    // Takes new timing at `now`; nothing happens when it is the same.
    void retime(const RasterTiming& timing, Nanoseconds now);

    uint8_t status(Nanoseconds t) const;
    // Where the beam is at `t`: the line of the frame and the dot of the line, from the same
    // count of dots as status(), so that a program that polls input status 1 for a line finds
    // the beam there.
    struct Beam {
        uint32_t line = 0;
        uint32_t dot = 0;
    };
    Beam beam(Nanoseconds t) const;
    // True when the events run so far (up to `now`) put the beam outside every display period at
    // `now` without working out where it is: in a retrace below the display, from the display end
    // to the next display start. False when that takes beam() (also when the beam is outside).
    bool known_outside_display(Nanoseconds now) const {
        // Only where the retrace lies below the display do the events alone tell the beam's place.
        if (timing_.retrace_start < timing_.display_lines || timing_.display_lines > timing_.lines || restarted_ ||
            display_end_pending_)
            return false;
        if (display_pending_) return now < display_time_;  // in the retrace, or the blanking after it
        return now < next_retrace_time_;                   // from the display end to the retrace
    }
    // The first time from `now` on at which the beam is at dot `dot` of line `line`.
    Nanoseconds when_beam(uint32_t line, uint32_t dot, Nanoseconds now) const;
    // The earliest time from `now` on at which (status & mask) == awaited; no_event if never.
    Nanoseconds when_status(uint8_t mask, uint8_t awaited, Nanoseconds now) const;

    uint64_t frames() const { return frames_; }
    Nanoseconds next_event() const;
    void run_events(Nanoseconds now, RasterListener* listener);

private:
    // Times and dots convert exactly (rounding as stated) in 64-bit arithmetic: whole seconds
    // and the rest are scaled apart.
    uint64_t dot_at(Nanoseconds t) const;     // dots since the origin, rounded down
    Nanoseconds time_of(uint64_t dot) const;  // the first time at which dot_at gives `dot`
    uint8_t status_at(uint32_t line, uint64_t x) const;
    uint8_t status_at_dot(uint64_t dot) const;
    // The first line after `line` (within the frame) whose status can differ from line's.
    uint32_t run_end(uint32_t line) const;
    Nanoseconds retrace_time(uint64_t k) const;
    void set_next_retrace(uint64_t k);

    RasterTiming timing_;
    Nanoseconds origin_ = 0;             // line 0 of frame 0 of the current timing
    uint64_t next_retrace_ = 0;          // frame within the current timing whose retrace comes next
    Nanoseconds next_retrace_time_ = 0;  // retrace_time(next_retrace_), kept
    uint64_t frames_ = 0;                // retraces since power-on
    bool display_pending_ = false;       // retrace frames_ has begun, its display period not yet
    Nanoseconds display_time_ = 0;
    uint64_t display_dot_ = 0;          // dot_at(display_time_)
    bool display_end_pending_ = false;  // frames_'s display period has begun and not ended
    Nanoseconds display_end_time_ = 0;
    bool restarted_ = false;  // a change of timing put the beam at line 0 outside the events' count
};

}  // namespace vpc
