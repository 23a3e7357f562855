#!/usr/bin/env python3
"""Compares two builds of vornaki on the same files, whole process.

    bench/ab.py OLD NEW FILE... [--runs N] [--mode c|d|cd] [--core K]

The two builds run in alternation, each once per round and in turns first,
on one core, so that a machine whose speed drifts slows both alike. Reports,
per file and mode, the processor time (user + system) of each build and the
median and quartiles over the rounds of NEW's time divided by OLD's: below 1
means NEW is faster. Before timing, it checks that both builds write the same
compressed file and restore the input exactly.
"""

import argparse
import filecmp
import os
import resource
import statistics
import subprocess
import sys
import tempfile


def processor_time(command, core):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["taskset", "-c", str(core)] + command, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def quartiles(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 4], statistics.median(ordered), ordered[(3 * len(ordered)) // 4]


def check_same(old, new, path, work):
    streams = []
    for name, build in (("old", old), ("new", new)):
        packed = os.path.join(work, name + ".vz")
        back = os.path.join(work, name + ".back")
        subprocess.run([build, path, packed, "/c", "/n"], stdout=subprocess.DEVNULL, check=True)
        subprocess.run([build, packed, back, "/d", "/n"], stdout=subprocess.DEVNULL, check=True)
        if not filecmp.cmp(path, back, shallow=False):
            sys.exit(f"{name} build does not restore {path}")
        streams.append(packed)
    if not filecmp.cmp(streams[0], streams[1], shallow=False):
        sys.exit(f"the two builds write different files for {path}")
    return streams[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--mode", choices=["c", "d", "cd"], default="cd")
    parser.add_argument("--core", type=int, default=os.cpu_count() - 1)
    args = parser.parse_args()
    old, new = os.path.realpath(args.old), os.path.realpath(args.new)

    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")
        for path in args.files:
            packed = check_same(old, new, path, work)
            for mode in args.mode:
                source = path if mode == "c" else packed
                times = {old: [], new: []}
                for r in range(args.runs):
                    for build in (old, new) if r % 2 == 0 else (new, old):
                        # Each run makes its output anew: an expansion refuses
                        # to overwrite the compressed file the last run left.
                        if os.path.exists(out):
                            os.remove(out)
                        times[build].append(processor_time([build, source, out, "/" + mode, "/n"], args.core))
                ratios = [b / a for a, b in zip(times[old], times[new])]
                low, mid, high = quartiles(ratios)
                print(f"{path} /{mode}: old {statistics.median(times[old]):.3f} s, "
                      f"new {statistics.median(times[new]):.3f} s, "
                      f"new/old {mid:.3f} (quartiles {low:.3f} .. {high:.3f}, {args.runs} rounds)")


if __name__ == "__main__":
    main()
