// Time on the software PC, in nanoseconds since power-on.
//
// Virtual time moves only when the machine advances it (waits, I/O cycles): deterministic and as
// fast as the host allows. Real time follows the host's steady clock, for a window, from start():
// before it (the machine's power-on set-up) it stands at 0, as virtual time does, so that both
// count the same frames from the same state. Two refinements for waits (a host wakes up late; a
// processor polling a port would not):
//   a cap: while a wait sleeps towards an edge, machine time follows host time only up to it;
//   a lag: when the wait ends, machine time goes on from the edge at the host's pace, behind
//          host time by what the host overslept, until the next wait catches up (follow_host).
// Machine time never goes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace vpc {

using Nanoseconds = int64_t;
constexpr Nanoseconds no_event = std::numeric_limits<Nanoseconds>::max();

enum class Timing { virtual_time, real_time };

class Clock {
public:
    explicit Clock(Timing timing) : timing_(timing), start_(std::chrono::steady_clock::now()) {}

    Timing timing() const { return timing_; }
    Nanoseconds now() const {
        if (timing_ == Timing::virtual_time) return virtual_now_;
        if (!started_) return 0;
        Nanoseconds t = host_elapsed() - lag_;
        return t < cap_ ? t : cap_;
    }
    // Real time only: time 0 is now, and the clock runs from here on.
    void start() {
        if (started_) return;
        start_ = std::chrono::steady_clock::now();
        started_ = true;
    }
    // Virtual time only: moves the clock forward (never back).
    void set_virtual(Nanoseconds t) {
        if (t > virtual_now_) virtual_now_ = t;
    }
    // The host's moment at which machine time reaches `t` (with no cap).
    std::chrono::steady_clock::time_point host_time(Nanoseconds t) const {
        return start_ + std::chrono::nanoseconds(t + lag_);
    }

    // Real time only. Drops the lag, but lets machine time run no further than `edge`; `edge` is
    // not before now().
    void follow_host_up_to(Nanoseconds edge) {
        lag_ = 0;
        cap_ = edge;
    }
    // Real time only. Machine time goes on from where the cap held it.
    void release_cap() {
        Nanoseconds held = now();
        cap_ = no_cap;
        Nanoseconds behind = host_elapsed() - held;
        lag_ = behind > 0 ? behind : 0;
    }

private:
    static constexpr Nanoseconds no_cap = std::numeric_limits<Nanoseconds>::max();

    Nanoseconds host_elapsed() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    }

    Timing timing_;
    std::chrono::steady_clock::time_point start_;
    Nanoseconds virtual_now_ = 0;
    Nanoseconds lag_ = 0;
    Nanoseconds cap_ = no_cap;
    bool started_ = false;
};

// A unit with things to do at given times (raster events, typematic repeats).
class TimedDevice {
public:
    virtual ~TimedDevice() = default;
    // The time of the device's next event, or no_event.
    virtual Nanoseconds next_event() const = 0;
    // Carries out every event due at or before `now`.
    virtual void run_events(Nanoseconds now) = 0;
};

}  // namespace vpc
