// A run for a caller that is called once a frame (a libretro-style core): it cannot let the
// machine block inside its own call, so the machine runs on a thread of its own and hands control
// back at the end of each frame's display period, when the session has handed the frame to every
// consumer. Only one side runs at a time: the caller waits in step() while the machine runs, the
// machine waits while the caller has its turn, so the session, the host and the outputs are
// touched by one thread at a time, each turn ordered after the last by the hand-over's lock.
//
// The web page needs none of this: Asyncify unwinds the same blocking run to the browser.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "frontend/session.h"
#include "platform/virtual_pc/machine.h"

namespace frontend {

class SteppedRun : private vpc::MachineObserver {
public:
    // Observes `machine` for `session` (both outlive the run); the machine starts at the first step.
    SteppedRun(vpc::Machine& machine, Session& session, void (*entry)());
    // A run not over is powered off and taken to its end first.
    ~SteppedRun() override;
    SteppedRun(const SteppedRun&) = delete;
    SteppedRun& operator=(const SteppedRun&) = delete;

    // Runs the machine to the end of the next frame's display period: true when it got there,
    // false once the run has ended (then result()). An exception that left the machine's thread
    // is thrown here.
    bool step();
    bool over() const { return over_; }
    const vpc::RunResult& result() const { return result_; }

private:
    enum class Turn { caller, machine };

    void vertical_retrace_start(uint64_t frame) override { session_.vertical_retrace_start(frame); }
    void display_start(uint64_t frame) override { session_.display_start(frame); }
    void display_end(uint64_t frame) override;
    void idle_until(vpc::Nanoseconds until) override { session_.idle_until(until); }

    void run_machine();
    void hand_over(Turn to);  // gives the turn and waits until it comes back (machine side)

    vpc::Machine& machine_;
    Session& session_;
    void (*entry_)();
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Turn turn_ = Turn::caller;
    bool over_ = false;
    vpc::RunResult result_;
    std::exception_ptr failure_;
};

}  // namespace frontend
