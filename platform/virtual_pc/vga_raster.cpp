#include "platform/virtual_pc/vga_raster.h"

#include <algorithm>

#include "platform/virtual_pc/vga.h"

namespace vpc {
namespace {
constexpr uint64_t nanoseconds_per_second = 1'000'000'000;
}

VgaRaster::VgaRaster() { set_next_retrace(0); }

void VgaRaster::retime(const RasterTiming& timing, Nanoseconds now) {
    if (timing == timing_) return;
    timing_ = timing;
    origin_ = now;
    set_next_retrace(0);
    if (display_pending_) {
        display_time_ = now;
        display_dot_ = 0;
    } else {
        // The beam is at line 0 with no display start to come before the next retrace.
        restarted_ = true;
    }
    // A display period under way is cut short: the raster starts again at line 0.
    if (display_end_pending_) display_end_time_ = now;
}

uint64_t VgaRaster::dot_at(Nanoseconds t) const {
    if (t <= origin_) return 0;
    const uint64_t elapsed = static_cast<uint64_t>(t - origin_);
    const uint64_t clock = static_cast<uint64_t>(timing_.dot_clock_hz);
    const uint64_t seconds = elapsed / nanoseconds_per_second;
    const uint64_t rest = elapsed % nanoseconds_per_second;
    return seconds * clock + rest * clock / nanoseconds_per_second;
}

Nanoseconds VgaRaster::time_of(uint64_t dot) const {
    const uint64_t clock = static_cast<uint64_t>(timing_.dot_clock_hz);
    const uint64_t seconds = dot / clock;
    const uint64_t rest = dot % clock;
    return origin_ + static_cast<Nanoseconds>(seconds * nanoseconds_per_second +
                                              (rest * nanoseconds_per_second + clock - 1) / clock);
}

uint8_t VgaRaster::status_at(uint32_t line, uint64_t x) const {
    uint8_t s = 0;
    if (line >= timing_.retrace_start && line < timing_.retrace_end) s |= input_status_vertical_retrace;
    if (line >= timing_.display_lines || x >= timing_.display_dots) s |= input_status_display_disabled;
    return s;
}

uint8_t VgaRaster::status_at_dot(uint64_t dot) const {
    uint64_t in_frame = dot % timing_.frame_dots();
    return status_at(static_cast<uint32_t>(in_frame / timing_.line_dots), in_frame % timing_.line_dots);
}

uint8_t VgaRaster::status(Nanoseconds t) const { return status_at_dot(dot_at(t)); }

VgaRaster::Beam VgaRaster::beam(Nanoseconds t) const {
    uint64_t in_frame = dot_at(t) % timing_.frame_dots();
    return {static_cast<uint32_t>(in_frame / timing_.line_dots), static_cast<uint32_t>(in_frame % timing_.line_dots)};
}

Nanoseconds VgaRaster::when_beam(uint32_t line, uint32_t dot, Nanoseconds now) const {
    const uint64_t frame_dots = timing_.frame_dots();
    const uint64_t here = dot_at(now);
    const uint64_t wanted = static_cast<uint64_t>(line % timing_.lines) * timing_.line_dots + dot % timing_.line_dots;
    uint64_t at = here - here % frame_dots + wanted;
    if (at < here) at += frame_dots;
    Nanoseconds t = time_of(at);
    return t < now ? now : t;
}

uint32_t VgaRaster::run_end(uint32_t line) const {
    uint32_t end = timing_.lines;
    for (uint32_t edge : {timing_.display_lines, timing_.retrace_start, timing_.retrace_end}) {
        if (edge > line && edge < end) end = edge;
    }
    return end;
}

// The status is constant over two stretches of each line (displayed dots, then the rest), and a
// line's stretches depend only on where the line lies against the display end and the retrace.
// So the answer is the second stretch of this line, or the first matching stretch of a run of
// like lines after it, up to this line of the next frame: a handful of steps, whatever the mode.
Nanoseconds VgaRaster::when_status(uint8_t mask, uint8_t awaited, Nanoseconds now) const {
    const uint64_t dot = dot_at(now);
    if ((status_at_dot(dot) & mask) == awaited) return now;
    const uint64_t line_dots = timing_.line_dots;
    const uint64_t display_dots = std::min<uint64_t>(timing_.display_dots, line_dots);
    const uint64_t in_frame = dot % timing_.frame_dots();
    const uint64_t frame_start = dot - in_frame;
    const uint32_t line = static_cast<uint32_t>(in_frame / line_dots);
    const uint64_t x = in_frame % line_dots;
    auto holds = [&](uint32_t l, uint64_t at) { return (status_at(l, at) & mask) == awaited; };

    if (x < display_dots && display_dots < line_dots && holds(line, display_dots))
        return time_of(frame_start + line * line_dots + display_dots);
    const uint64_t last = static_cast<uint64_t>(line) + timing_.lines;
    for (uint64_t l = static_cast<uint64_t>(line) + 1; l <= last;) {
        const uint32_t in = static_cast<uint32_t>(l % timing_.lines);
        const uint64_t start = frame_start + l * line_dots;
        if (display_dots > 0 && holds(in, 0)) return time_of(start);
        if (display_dots < line_dots && holds(in, display_dots)) return time_of(start + display_dots);
        l += run_end(in) - in;
    }
    return no_event;
}

Nanoseconds VgaRaster::retrace_time(uint64_t k) const {
    if (!timing_.has_retrace()) return no_event;
    return time_of(k * timing_.frame_dots() + static_cast<uint64_t>(timing_.retrace_start) * timing_.line_dots);
}

void VgaRaster::set_next_retrace(uint64_t k) {
    next_retrace_ = k;
    next_retrace_time_ = retrace_time(k);
}

Nanoseconds VgaRaster::next_event() const {
    Nanoseconds t = next_retrace_time_;
    if (display_pending_) t = std::min(t, display_time_);
    if (display_end_pending_) t = std::min(t, display_end_time_);
    return t;
}

void VgaRaster::run_events(Nanoseconds now, RasterListener* listener) {
    for (;;) {
        Nanoseconds retrace = next_retrace_time_;
        if (display_pending_ && display_time_ <= now && display_time_ <= retrace) {
            display_pending_ = false;
            display_end_pending_ = true;
            restarted_ = false;
            const uint32_t lines = std::min(timing_.display_lines, timing_.lines);
            display_end_time_ = time_of(display_dot_ + static_cast<uint64_t>(lines) * timing_.line_dots);
            if (listener != nullptr) listener->display_start(frames_);
            continue;
        }
        // A period that the timing makes longer than the frame ends at the next retrace.
        if (display_end_pending_ && std::min(display_end_time_, retrace) <= now) {
            display_end_pending_ = false;
            if (listener != nullptr) listener->display_end(frames_);
            continue;
        }
        if (retrace > now) return;
        ++frames_;
        display_pending_ = true;
        display_dot_ = (next_retrace_ + 1) * timing_.frame_dots();
        display_time_ = time_of(display_dot_);
        set_next_retrace(next_retrace_ + 1);
        if (listener != nullptr) listener->vertical_retrace_start(frames_);
    }
}

}  // namespace vpc
