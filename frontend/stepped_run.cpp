#include "frontend/stepped_run.h"

#include <utility>

namespace frontend {

SteppedRun::SteppedRun(vpc::Machine& machine, Session& session, void (*entry)())
    : machine_(machine), session_(session), entry_(entry) {}

SteppedRun::~SteppedRun() {
    if (!thread_.joinable()) return;
    // The machine stops at its next platform call; the steps to it show nothing more.
    machine_.power_off();
    try {
        while (step()) {
        }
    } catch (...) {
        // Nobody is left to hear of it.
    }
    if (thread_.joinable()) thread_.join();
}

bool SteppedRun::step() {
    if (over_) return false;
    if (!thread_.joinable()) {
        machine_.set_observer(this);
        turn_ = Turn::machine;
        thread_ = std::thread([this] { run_machine(); });
    } else {
        std::lock_guard lock(mutex_);
        turn_ = Turn::machine;
        changed_.notify_all();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return turn_ == Turn::caller; });
    if (over_) {
        lock.unlock();
        thread_.join();
        machine_.set_observer(nullptr);
        if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    return !over_;
}

void SteppedRun::display_end(uint64_t frame) {
    session_.display_end(frame);
    hand_over(Turn::caller);
}

void SteppedRun::hand_over(Turn to) {
    std::unique_lock lock(mutex_);
    turn_ = to;
    changed_.notify_all();
    changed_.wait(lock, [this] { return turn_ == Turn::machine; });
}

void SteppedRun::run_machine() {
    vpc::RunResult result;
    std::exception_ptr failure;
    try {
        result = machine_.run(entry_);
    } catch (...) {
        // Machine::run ends the run's own ways; anything else (memory that ran out) is the caller's.
        failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    result_ = result;
    failure_ = failure;
    over_ = true;
    turn_ = Turn::caller;
    changed_.notify_all();
}

}  // namespace frontend
