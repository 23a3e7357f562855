#include "front/interrupts.hpp"

#include <csignal>
#include <initializer_list>

namespace vornaki {
namespace {

// The one piece of process-wide state: the kernel hands a signal to the
// process, not to a run, and a handler can reach nothing else safely.
volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int sig) {
    if (caught_signal == 0) caught_signal = sig;
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) sigaction(sig, &action, nullptr);
}

int interrupt_signal() { return caught_signal; }

void ignore_write_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &action, nullptr);
}

}  // namespace vornaki
