// SIGINT, SIGTERM and SIGHUP end a run early: the run notices them at its
// next read or write, removes what it created, and exits with 128 plus the
// signal's number.
#pragma once

namespace vornaki {

// Installs the handlers. Blocking system calls are not restarted after one of
// these signals, so a run waiting on a slow file still notices it.
void catch_interrupts();

// The signal that asked the run to end, or 0.
int interrupt_signal();

}  // namespace vornaki
