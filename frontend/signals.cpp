#include "frontend/signals.h"

#include <csignal>

namespace frontend {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_stop_signal(int number) { received = number; }

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // One-shot: if the run does not stop (a machine stuck between its platform calls), the second
    // Ctrl+C still ends the process.
    // Restarted calls: a frame-log write blocked on a full pipe goes on after the signal.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return received; }

}  // namespace frontend
