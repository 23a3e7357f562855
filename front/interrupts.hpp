// SIGINT, SIGTERM, SIGHUP and SIGXCPU (the CPU time limit reached) end a run
// early, unless ignored from the start: the run notices them at its next
// read or write, removes what it created, and exits with 128 plus the
// signal's number.
#pragma once

namespace vornaki {

// Installs the handlers, except for a signal that is ignored when it is
// called (as nohup leaves SIGHUP), which stays ignored. Blocking system calls
// are not restarted after one of these signals, so a run waiting on a slow
// file still notices it.
void catch_interrupts();

// The signal that asked the run to end, or 0.
int interrupt_signal();

// Whether that signal is a SIGINT that the terminal raised (Ctrl-C), which
// the terminal may have echoed as "^C".
bool interrupted_at_the_terminal();

// Writes that would end the process with a signal fail instead: to a pipe
// whose reader has gone with EPIPE, past the file size limit with EFBIG. A
// lost report is then like any other console write that fails, which the run
// does not examine, and an output that cannot take its bytes fails the run
// with its usual cleanup.
void ignore_write_signals();

}  // namespace vornaki
