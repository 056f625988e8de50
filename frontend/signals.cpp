#include "frontend/signals.h"

#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstring>

namespace frontend {
namespace {

volatile std::sig_atomic_t received = 0;
// Written before the handlers can read it (remove_on_second_signal blocks them meanwhile).
char abandoned[4096] = {};

extern "C" void on_stop_signal(int number) {
    if (received == 0) {
        received = number;
        return;
    }
    // The second: the output being finished is given up, and the signal kills as usual.
    if (abandoned[0] != '\0') unlink(abandoned);
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // The second Ctrl+C ends the process (after removing what remove_on_second_signal names),
    // also when the run does not stop (a machine stuck between its platform calls).
    // Restarted calls: a frame-log write blocked on a full pipe goes on after the signal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return received; }

void remove_on_second_signal(const std::string& path) {
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    size_t n = std::min(path.size(), sizeof abandoned - 1);
    std::memcpy(abandoned, path.data(), n);
    abandoned[n] = '\0';
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace frontend
