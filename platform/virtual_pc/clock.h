// Time on the software PC, in nanoseconds since power-on.
//
// Time moves only when the machine advances it (I/O cycles, waits), on both clocks alike: what
// a program sees of time, and so every frame it makes, is the same in a window as headless.
//
// Virtual time runs as fast as the host allows. Real time paces it by the host's steady clock:
// at each frame the machine waits until the host reaches the frame's moment (host_time), counted
// from the host's moment of power-on (start()). A host
// that wakes up late, or is busy for a while, leaves the machine behind; it then runs without
// waiting until it has caught up, so that no frame is lost or changed. Only a backlog longer
// than `longest_backlog` (a suspended process, a hidden browser tab) is given up: the machine
// goes on from where it stood instead of racing through what it missed.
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
    static constexpr Nanoseconds longest_backlog = 250'000'000;

    explicit Clock(Timing timing) : timing_(timing), start_(std::chrono::steady_clock::now()) {}

    Timing timing() const { return timing_; }
    Nanoseconds now() const { return now_; }
    // Moves the clock forward (never back).
    void advance(Nanoseconds t) {
        if (t > now_) now_ = t;
    }

    // Real time: the host's moment of machine time 0.
    void start(std::chrono::steady_clock::time_point origin) { start_ = origin; }
    // Real time: the host's moment at which machine time `t` is due.
    std::chrono::steady_clock::time_point host_time(Nanoseconds t) const {
        return start_ + std::chrono::nanoseconds(t + lag_);
    }
    // Real time: machine time `t` is due now where it was due later (never later than it was),
    // for a host that has had nothing to show before `t`.
    void bring_forward(Nanoseconds t) {
        const auto now = std::chrono::steady_clock::now();
        if (const auto due = host_time(t); due > now) start_ -= due - now;
    }
    // Real time: the machine time that the host's clock has reached.
    Nanoseconds host_now() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count() -
               lag_;
    }
    // Real time, after the host waited for machine time now(): a backlog longer than
    // longest_backlog is given up, and now() is due at this moment.
    void give_up_long_backlog() {
        Nanoseconds behind = host_now() - now_;
        if (behind > longest_backlog) lag_ += behind;
    }

private:
    Timing timing_;
    std::chrono::steady_clock::time_point start_;
    Nanoseconds now_ = 0;
    Nanoseconds lag_ = 0;  // what the machine gave up of the host's time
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
