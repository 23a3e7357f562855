#!/usr/bin/env python3
"""How often a single flipped bit in a .vz file goes unnoticed.

    bench/bitflips.py VZ [FILE...] [--flips N] [--seed S] [--corpus DIR]

The format has no checksum: `vz -t` accepts a stream when it is exactly the
one the compressor writes for the bytes it restores, and some damaged
streams are exactly that, for other bytes. For each input this compresses
it with VZ, flips N single bits chosen at random (a fixed seed) in the
stream after the 12-byte header, one at a time, runs `vz -t` on each
damaged file, and for those that pass expands them with `vz -dc` and
compares the bytes with the original. It prints a Markdown table.

Without FILE arguments the inputs are a text (a licence text of the
system), 256 KiB of a program (/usr/bin/cmake, or Python's own binary),
and 64 KiB of random bytes from the seed; with --corpus DIR (the Canterbury
corpus, say) each regular file of DIR is added. Every input is copied into
a temporary directory first.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

HEADER = 12


def default_inputs(seed):
    inputs = []
    for text in ("/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2"):
        if os.path.isfile(text):
            inputs.append(("text (" + os.path.basename(text) + ")", open(text, "rb").read()))
            break
    program = "/usr/bin/cmake" if os.path.isfile("/usr/bin/cmake") else os.path.realpath(sys.executable)
    with open(program, "rb") as f:
        data = f.read()
    start = min(len(data) // 4, 1 << 20)
    inputs.append(("binary (256 KiB of " + os.path.basename(program) + ")", data[start : start + (256 << 10)]))
    inputs.append(("random (64 KiB)", random.Random(seed).randbytes(64 << 10)))
    return inputs


def flip_once(vz, work, packed, original, bit, index):
    name = os.path.join(work, "flip%d.vz" % index)
    damaged = bytearray(packed)
    damaged[bit // 8] ^= 1 << (bit % 8)
    with open(name, "wb") as f:
        f.write(damaged)
    try:
        tested = subprocess.run([vz, "-tq", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if tested.returncode != 0:
            return "rejected", None
        expanded = subprocess.run([vz, "-dc", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return ("passed, other bytes" if expanded.stdout != original else "passed, same bytes"), expanded.returncode
    finally:
        os.unlink(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vz")
    parser.add_argument("files", nargs="*")
    parser.add_argument("--flips", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--corpus")
    args = parser.parse_args()
    vz = os.path.realpath(args.vz)

    work = tempfile.mkdtemp(prefix="bitflips.")
    try:
        if args.files:
            inputs = [(os.path.basename(f), open(f, "rb").read()) for f in args.files]
        else:
            inputs = default_inputs(args.seed)
        if args.corpus:
            for name in sorted(os.listdir(args.corpus)):
                path = os.path.join(args.corpus, name)
                if os.path.isfile(path):
                    inputs.append((name, open(path, "rb").read()))

        print("| input | size | stream bytes | flips | `-t` rejects | `-t` passes, other bytes | `-t` passes, same bytes |")
        print("|---|---|---|---|---|---|---|")
        statuses = set()
        for label, original in inputs:
            source = os.path.join(work, "input")
            with open(source, "wb") as f:
                f.write(original)
            packed = subprocess.run([vz, "-c", source], stdout=subprocess.PIPE, check=True).stdout
            os.unlink(source)
            if len(packed) <= HEADER:
                continue
            rng = random.Random("%d:%s" % (args.seed, label))
            bits = [rng.randrange(HEADER * 8, len(packed) * 8) for _ in range(args.flips)]
            counts = {"rejected": 0, "passed, other bytes": 0, "passed, same bytes": 0}
            with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
                runs = [pool.submit(flip_once, vz, work, packed, original, b, i) for i, b in enumerate(bits)]
                for run in runs:
                    outcome, status = run.result()
                    counts[outcome] += 1
                    if outcome == "passed, other bytes":
                        statuses.add(status)

            def cell(key):
                return "%d (%.1f %%)" % (counts[key], 100.0 * counts[key] / args.flips)

            print(
                "| %s | %d | %d | %d | %s | %s | %s |"
                % (label, len(original), len(packed) - HEADER, args.flips, cell("rejected"),
                   cell("passed, other bytes"), cell("passed, same bytes"))
            )
        if statuses:
            print("\nExit status of `vz -dc` where it wrote other bytes: %s" % ", ".join(map(str, sorted(statuses))))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
