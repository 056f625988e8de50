#include "platform/virtual_pc/vga_raster.h"

#include <algorithm>

#include "platform/virtual_pc/vga.h"

namespace vpc {
namespace {
constexpr int64_t nanoseconds_per_second = 1'000'000'000;
}

void VgaRaster::retime(const RasterTiming& timing, Nanoseconds now) {
    if (timing == timing_) return;
    timing_ = timing;
    origin_ = now;
    next_retrace_ = 0;
    if (display_pending_) display_time_ = now;
}

uint64_t VgaRaster::dot_at(Nanoseconds t) const {
    if (t <= origin_) return 0;
    __int128 dots = static_cast<__int128>(t - origin_) * timing_.dot_clock_hz / nanoseconds_per_second;
    return static_cast<uint64_t>(dots);
}

Nanoseconds VgaRaster::time_of(uint64_t dot) const {
    __int128 scaled = static_cast<__int128>(dot) * nanoseconds_per_second;
    __int128 ns = (scaled + timing_.dot_clock_hz - 1) / timing_.dot_clock_hz;
    return origin_ + static_cast<Nanoseconds>(ns);
}

uint8_t VgaRaster::status_at_dot(uint64_t dot) const {
    uint64_t in_frame = dot % timing_.frame_dots();
    uint32_t line = static_cast<uint32_t>(in_frame / timing_.line_dots);
    uint32_t x = static_cast<uint32_t>(in_frame % timing_.line_dots);
    uint8_t s = 0;
    if (line >= timing_.retrace_start && line < timing_.retrace_end) s |= input_status_vertical_retrace;
    if (line >= timing_.display_lines || x >= timing_.display_dots) s |= input_status_display_disabled;
    return s;
}

uint8_t VgaRaster::status(Nanoseconds t) const { return status_at_dot(dot_at(t)); }

// The status is constant over two stretches of each line (displayed dots, then the rest), so
// the search walks stretches, at most one frame's worth.
Nanoseconds VgaRaster::when_status(uint8_t mask, uint8_t awaited, Nanoseconds now) const {
    uint64_t dot = dot_at(now);
    if ((status_at_dot(dot) & mask) == awaited) return now;
    const uint64_t line_dots = timing_.line_dots;
    uint64_t line_start = dot - dot % line_dots;
    for (uint32_t n = 0; n <= timing_.lines + 1; ++n, line_start += line_dots) {
        uint64_t stretches[2] = {line_start, line_start + std::min<uint64_t>(timing_.display_dots, line_dots)};
        for (uint64_t start : stretches) {
            if (start >= line_start + line_dots) continue;
            uint64_t at = std::max(start, dot);
            if (at >= line_start + line_dots) continue;
            if ((status_at_dot(at) & mask) == awaited) return time_of(at);
        }
    }
    return no_event;
}

Nanoseconds VgaRaster::retrace_time(uint64_t k) const {
    if (!timing_.has_retrace()) return no_event;
    return time_of(k * timing_.frame_dots() + static_cast<uint64_t>(timing_.retrace_start) * timing_.line_dots);
}

Nanoseconds VgaRaster::next_event() const {
    Nanoseconds t = retrace_time(next_retrace_);
    if (display_pending_) t = std::min(t, display_time_);
    return t;
}

void VgaRaster::run_events(Nanoseconds now, RasterListener* listener) {
    for (;;) {
        Nanoseconds retrace = retrace_time(next_retrace_);
        if (display_pending_ && display_time_ <= now && display_time_ <= retrace) {
            display_pending_ = false;
            if (listener != nullptr) listener->display_start(frames_);
            continue;
        }
        if (retrace > now) return;
        ++frames_;
        display_pending_ = true;
        display_time_ = time_of((next_retrace_ + 1) * timing_.frame_dots());
        ++next_retrace_;
        if (listener != nullptr) listener->vertical_retrace_start(frames_);
    }
}

}  // namespace vpc
