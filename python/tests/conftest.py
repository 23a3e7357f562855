"""What the tests share: the vz program to compare with, and inputs."""

import os
import random
import shutil
import subprocess

import pytest

# A Saturday afternoon in 2021, local time: even seconds, as a DOS stamp keeps.
MTIME = 1618057812


def _find_vz():
    named = os.environ.get("VORNAKI_VZ")
    if named:
        return named
    return shutil.which("vz")


@pytest.fixture(scope="session")
def vz():
    """Runs the vz program with the arguments given, returning its status, stdout and stderr."""
    program = _find_vz()
    if program is None:
        pytest.skip("no vz program: set VORNAKI_VZ to the built build-dir/vz")

    def run(*args, stdin=None):
        done = subprocess.run([program, *args], input=stdin, capture_output=True)
        return done.returncode, done.stdout, done.stderr.decode()

    return run


@pytest.fixture(scope="session")
def vz_bytes(vz, tmp_path_factory):
    """What `vz -c` writes for bytes whose file was last changed at MTIME."""
    folder = tmp_path_factory.mktemp("vz")
    made = {}

    def compress(data):
        if data not in made:
            path = folder / f"input{len(made)}"
            path.write_bytes(data)
            os.utime(path, (MTIME, MTIME))
            status, out, err = vz("-c", str(path))
            assert status == 0, err
            made[data] = out
        return made[data]

    return compress


def _text(n, seed):
    rng = random.Random(seed)
    words = [b"the", b"disk", b"image", b"of", b"a", b"volume", b"sector", b"FAT", b"COMMAND.COM", b"\r\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


# Inputs that reach each part of the codec: nothing, one byte, text that
# fills the dictionary and goes on reusing its leaves, bytes that do not
# compress, and a long run.
INPUTS = {
    "empty": b"",
    "one": b"x",
    "short": b"hello hello hello",
    "text": _text(300_000, 1),
    "random": random.Random(2).randbytes(70_000),
    "zeros": bytes(250_000),
}
