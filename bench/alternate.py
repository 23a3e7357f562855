#!/usr/bin/env python3
"""Times short commands in alternation, one run of each in turn.

    bench/alternate.py RUNS 'COMMAND ARGS...' 'COMMAND ARGS...' ...

For commands that take a millisecond or two, such as one small file through
vornaki, vz or compress: each round runs every command once, its standard
output to /dev/null, without a shell, so that a machine whose speed drifts
from one minute to the next slows all of them alike. Prints, per command,
the median wall time with the middle half of the rounds' wall times (the
first to the third quartile), and the median processor time (user + system)
over the rounds. The words of each command are split at blanks; the program is named
by its path. A last word '>FILE' sends that command's standard output to
FILE instead of /dev/null; a last word '~FILE' names a file the command
makes itself. Either file is removed before each run, untimed, so that
every run makes it anew, as on a first run.
"""

import os
import statistics
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().split("\n\n")[1])
    rounds = int(sys.argv[1])
    commands = [c.split() for c in sys.argv[2:]]
    outputs = [c.pop()[1:] if c[-1].startswith(">") else None for c in commands]
    made = [c.pop()[1:] if c[-1].startswith("~") else None for c in commands]
    wall = [[] for _ in commands]
    cpu = [[] for _ in commands]
    devnull = os.open(os.devnull, os.O_WRONLY)
    for _ in range(rounds):
        for k, command in enumerate(commands):
            for old in (outputs[k], made[k]):
                if old is not None and os.path.lexists(old):
                    os.unlink(old)
            # Opening the output counts, as a shell's redirection would.
            start = time.perf_counter()
            out = devnull
            if outputs[k] is not None:
                out = os.open(outputs[k], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            pid = os.posix_spawn(command[0], command, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
            _, status, usage = os.wait4(pid, 0)
            wall[k].append(time.perf_counter() - start)
            cpu[k].append(usage.ru_utime + usage.ru_stime)
            if out != devnull:
                os.close(out)
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"failed: {' '.join(command)}")
    for k, command in enumerate(commands):
        # The spread: the middle half of the rounds' wall times.
        q1, _, q3 = statistics.quantiles(wall[k], n=4) if len(wall[k]) > 1 else (wall[k][0],) * 3
        print(f"{statistics.median(wall[k]) * 1e3:8.3f} ms wall ({q1 * 1e3:.3f}-{q3 * 1e3:.3f})"
              f" {statistics.median(cpu[k]) * 1e3:8.3f} ms cpu  {' '.join(command)}")


if __name__ == "__main__":
    main()
