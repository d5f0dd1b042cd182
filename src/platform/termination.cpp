#include "platform/termination.hpp"

#include <csignal>

namespace korvel {
namespace {

// Written by the signal handler, read by the frame loop: a lock-free flag is the only
// thing a handler may touch.
volatile std::sig_atomic_t g_requested = 0;

extern "C" void on_termination_signal(int) { g_requested = 1; }

}  // namespace

void catch_termination_signals() {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // A system call interrupted by the signal (a frame's sleep, a read) carries on; the flag
    // is read at the next frame.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool termination_requested() { return g_requested != 0; }

namespace testing {
void clear_termination_request() { g_requested = 0; }
}  // namespace testing

}  // namespace korvel
