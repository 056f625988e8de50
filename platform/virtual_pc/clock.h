// Time on the software PC, in nanoseconds since power-on.
//
// Virtual time moves only when the machine advances it (waits, I/O cycles): deterministic and as
// fast as the host allows. Real time follows the host's steady clock, for a window.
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
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    }
    // Virtual time only: moves the clock forward (never back).
    void set_virtual(Nanoseconds t) {
        if (t > virtual_now_) virtual_now_ = t;
    }
    std::chrono::steady_clock::time_point host_time(Nanoseconds t) const {
        return start_ + std::chrono::nanoseconds(t);
    }

private:
    Timing timing_;
    std::chrono::steady_clock::time_point start_;
    Nanoseconds virtual_now_ = 0;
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
