#include "front/interrupts.hpp"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace vornaki {
namespace {

// The one piece of process-wide state: the kernel hands a signal to the
// process, not to a run, and a handler can reach nothing else safely.
// Atomic, not volatile: worker threads read it too. Lock-free, so a handler
// may touch it.
std::atomic<int> caught_signal = 0;
std::atomic<bool> from_terminal = false;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void note_signal(int sig, siginfo_t* info, void*) {
    if (caught_signal != 0) return;
    caught_signal = sig;
    // The kernel sends the signals that a terminal's keys raise.
    from_terminal = info != nullptr && info->si_code == SI_KERNEL;
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_sigaction = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;  // and no SA_RESTART
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
        // Ignored when the run started, the signal was meant not to end it:
        // SIGHUP under nohup, SIGINT in a background job of a shell without
        // job control. It stays ignored, so it is never caught either, nor
        // passed on to the workers.
        struct sigaction was {};
        if (sigaction(sig, nullptr, &was) == 0 && (was.sa_flags & SA_SIGINFO) == 0 &&
            was.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

int interrupt_signal() { return caught_signal; }

bool interrupted_at_the_terminal() { return caught_signal == SIGINT && from_terminal; }

void ignore_write_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &action, nullptr);
}

}  // namespace vornaki
