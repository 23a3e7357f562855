"""The module against the vz program's bytes, through every call."""

import datetime
import io
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

import pytest

import vornaki
from conftest import INPUTS, MTIME

INPUT_IDS = list(INPUTS)


@pytest.fixture(params=INPUT_IDS)
def data(request):
    return INPUTS[request.param]


class Unseekable(io.RawIOBase):
    """A pipe's end: reads only, short reads, no seek or tell."""

    def __init__(self, data, piece=1000):
        self._data = memoryview(data)
        self._piece = piece

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self._piece, len(self._data))
        b[:n] = self._data[:n]
        self._data = self._data[n:]
        return n


def vz_damage_offset(vz, packed):
    """The byte offset that `vz -t` names for damaged data."""
    status, _, err = vz("-t", stdin=packed)
    assert status == 1, err
    return int(re.search(r"byte offset (\d+)", err).group(1))


# ---- the same bytes as the program -------------------------------------------


def test_compress_writes_what_vz_writes(data, vz_bytes):
    assert vornaki.compress(data, mtime=MTIME) == vz_bytes(data)


def test_vzfile_writes_what_vz_writes(data, vz_bytes, tmp_path):
    expected = vz_bytes(data)
    # To a name, in small writes and large, and to a file object that
    # already holds something before the .vz data.
    with vornaki.VzFile(tmp_path / "a.vz", "wb", mtime=MTIME) as f:
        for at in range(0, len(data), 7777):
            assert f.write(data[at : at + 7777]) == len(data[at : at + 7777])
    assert (tmp_path / "a.vz").read_bytes() == expected
    with vornaki.open(tmp_path / "b.vz", "xb", mtime=MTIME) as f:
        f.write(memoryview(data))
        assert f.tell() == len(data)
    assert (tmp_path / "b.vz").read_bytes() == expected
    buffer = io.BytesIO()
    buffer.write(b"prefix")
    with vornaki.VzFile(buffer, "w", mtime=MTIME) as f:
        f.write(data)
    assert not buffer.closed  # a file object given is the caller's to close
    assert buffer.getvalue() == b"prefix" + expected


def test_everything_expands_what_vz_wrote(data, vz_bytes, tmp_path):
    packed = vz_bytes(data)
    assert vornaki.decompress(packed) == data
    (tmp_path / "a.vz").write_bytes(packed)
    with vornaki.open(tmp_path / "a.vz") as f:
        assert f.read() == data
        assert f.read() == b""
    with vornaki.VzFile(io.BytesIO(packed)) as f:
        pieces = []
        while piece := f.read(5000):
            pieces.append(piece)
        assert b"".join(pieces) == data
    with vornaki.VzFile(io.BytesIO(packed)) as f:
        buffer = bytearray(3001)
        got = bytearray()
        while n := f.readinto(buffer):
            got += buffer[:n]
        assert got == data
    with vornaki.VzFile(io.BytesIO(packed)) as f:
        got = bytearray()
        while piece := f.read1(100_000):
            got += piece
        assert got == data
    with vornaki.VzFile(io.BytesIO(packed)) as f:
        assert b"".join(f) == data
    # vz expands what the module wrote: the round trip the other way.
    assert vornaki.decompress(vornaki.compress(data)) == data


def test_vz_expands_what_the_module_wrote(vz, tmp_path):
    data = INPUTS["text"]
    with vornaki.open(tmp_path / "t.vz", "wb") as f:
        f.write(data)
    status, out, err = vz("-dc", str(tmp_path / "t.vz"))
    assert (status, out) == (0, data), err


def test_readline_iteration_and_text_modes(tmp_path):
    lines = [f"line {i} \u00e9t\u00e9\n" for i in range(5000)]
    text = "".join(lines)
    with vornaki.open(tmp_path / "t.vz", "wt", encoding="utf-8") as f:
        f.write(text)
    with vornaki.open(tmp_path / "t.vz", "rt", encoding="utf-8") as f:
        assert list(f) == lines
    with io.TextIOWrapper(vornaki.open(tmp_path / "t.vz"), encoding="utf-8") as f:
        assert f.readline() == lines[0]
        assert f.read() == "".join(lines[1:])
    with vornaki.open(tmp_path / "t.vz") as f:
        assert f.readline() == lines[0].encode()
        assert f.readline(4) == b"line"
        assert next(f) == b" 1 \xc3\xa9t\xc3\xa9\n"
    with pytest.raises(ValueError):
        vornaki.open(tmp_path / "t.vz", "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        vornaki.open(tmp_path / "t.vz", "rtb")


def test_copyfileobj_both_ways(vz_bytes, tmp_path):
    data = INPUTS["text"]
    source = tmp_path / "plain"
    source.write_bytes(data)
    with open(source, "rb") as plain, vornaki.open(tmp_path / "c.vz", "wb", mtime=MTIME) as packed:
        shutil.copyfileobj(plain, packed)
    assert (tmp_path / "c.vz").read_bytes() == vz_bytes(data)
    with vornaki.open(tmp_path / "c.vz") as packed, open(tmp_path / "back", "wb") as plain:
        shutil.copyfileobj(packed, plain)
    assert (tmp_path / "back").read_bytes() == data


def test_reads_a_file_object_that_cannot_seek(vz_bytes):
    data = INPUTS["text"]
    packed = vz_bytes(data) + vz_bytes(INPUTS["short"])
    with vornaki.open(Unseekable(packed, piece=777)) as f:
        assert f.seekable()
        f.seek(1000)  # forward: read and dropped
        assert f.read(10) == data[1000:1010]
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        assert f.read() == data[1010:] + INPUTS["short"]


def test_writing_needs_a_seekable_file():
    with pytest.raises(io.UnsupportedOperation):
        vornaki.VzFile(Unseekable(b""), "wb")


def test_seek_and_tell(vz_bytes):
    data = INPUTS["text"]
    with vornaki.VzFile(io.BytesIO(vz_bytes(data))) as f:
        assert f.seek(123_456) == 123_456
        assert f.tell() == 123_456
        assert f.read(100) == data[123_456:123_556]
        assert f.seek(10, io.SEEK_CUR) == 123_566
        assert f.read(5) == data[123_566:123_571]
        assert f.seek(5) == 5  # back: expanded again from the start
        assert f.read(5) == data[5:10]
        assert f.seek(10**9) == len(data)  # past the end stops at it, as gzip's does
        assert f.read() == b""
        with pytest.raises(ValueError):
            f.seek(0, io.SEEK_END)


def test_modes_and_closing(tmp_path):
    path = tmp_path / "m.vz"
    path.write_bytes(vornaki.compress(b"abc"))
    with pytest.raises(FileExistsError):
        vornaki.open(path, "xb")
    with pytest.raises(ValueError):
        vornaki.open(path, "ab")
    f = vornaki.open(path)
    assert f.readable() and not f.writable()
    with pytest.raises(io.UnsupportedOperation):
        f.write(b"x")
    f.close()
    f.close()
    assert f.closed
    with pytest.raises(ValueError):
        f.read()
    w = vornaki.open(tmp_path / "w.vz", "wb")
    with pytest.raises(io.UnsupportedOperation):
        w.read()
    w.close()
    with pytest.raises(ValueError):
        w.write(b"x")
    assert vornaki.decompress((tmp_path / "w.vz").read_bytes()) == b""


def test_closing_early_stops_the_expansion():
    # Most of a large file left unread: close ends the codec's thread at once.
    packed = vornaki.compress(INPUTS["random"] * 20)
    started = time.monotonic()
    for _ in range(20):
        f = vornaki.VzFile(io.BytesIO(packed))
        f.read(10)
        f.close()
    assert time.monotonic() - started < 5


# ---- dates ------------------------------------------------------------------


def test_mtime_as_seconds_or_datetime_clamped_as_the_programs_do(vz, tmp_path):
    when = datetime.datetime(2021, 4, 10, 14, 30, 13)  # odd seconds go down to even
    h = vornaki.header(vornaki.compress(b"x", mtime=when))
    assert h.date == datetime.datetime(2021, 4, 10, 14, 30, 12)
    assert h.mtime == int(when.timestamp()) - 1
    assert vornaki.compress(b"x", mtime=when) == vornaki.compress(b"x", mtime=when.timestamp())
    assert vornaki.header(vornaki.compress(b"", mtime=0)).date == datetime.datetime(1980, 1, 1)
    assert vornaki.header(vornaki.compress(b"", mtime=-(10**12))).date == datetime.datetime(1980, 1, 1)
    late = vornaki.header(vornaki.compress(b"", mtime=10**15))
    assert late.date == datetime.datetime(2107, 12, 31, 23, 59, 58)
    # The stamp vz gives a file of the same times.
    for seconds in (0, 4_000_000_000, MTIME + 1):
        path = tmp_path / f"f{seconds}"
        path.write_bytes(b"x")
        os.utime(path, (seconds, seconds))
        assert vornaki.compress(b"x", mtime=seconds) == vz("-c", str(path))[1]
    now = vornaki.header(vornaki.compress(b"")).mtime
    assert abs(now - time.time()) < 5


def test_header_reads_size_and_date_without_expanding():
    packed = vornaki.compress(INPUTS["text"], mtime=MTIME)
    h = vornaki.header(packed[:12])
    assert h.size == len(INPUTS["text"])
    assert h.date == datetime.datetime.fromtimestamp(MTIME)
    assert (h.dos_date, h.dos_time) == (int.from_bytes(packed[8:10], "little"), int.from_bytes(packed[10:12], "little"))
    # A stamp naming no real day (month 13) is given as it stands, undated.
    odd = vornaki.header(packed[:8] + (13 << 5 | 1).to_bytes(2, "little") + b"\0\0")
    assert (odd.mtime, odd.date, odd.dos_date) == (None, None, 13 << 5 | 1)
    with pytest.raises(vornaki.VornakiError) as e:
        vornaki.header(b"PK\3\4 not ours")
    assert (e.value.kind, e.value.offset) == ("not_vornaki", 0)
    with pytest.raises(vornaki.VornakiError) as e:
        vornaki.header(packed[:11])
    assert e.value.kind == "no_header"


# ---- damage ------------------------------------------------------------------


def expand_by_file(packed):
    """What VzFile reads before it raises, and the error."""
    got = bytearray()
    with vornaki.VzFile(io.BytesIO(packed)) as f:
        with pytest.raises(vornaki.VornakiError) as e:
            while piece := f.read(4096):
                got += piece
    return bytes(got), e.value


def test_damage_raises_with_the_offset_vz_names(vz, vz_bytes):
    data = INPUTS["text"]
    packed = vz_bytes(data)
    rng = random.Random(3)
    seen = 0
    for _ in range(40):
        damaged = bytearray(packed)
        at = rng.randrange(12, len(packed))
        damaged[at] ^= 1 << rng.randrange(8)
        damaged = bytes(damaged)
        status, _, _ = vz("-t", stdin=damaged)
        if status == 0:
            continue  # a flip the format cannot see (README)
        seen += 1
        offset = vz_damage_offset(vz, damaged)
        with pytest.raises(vornaki.VornakiError) as e:
            vornaki.decompress(damaged)
        assert e.value.offset == offset
        assert f"byte offset {offset}" in str(e.value)
        assert isinstance(e.value, OSError)
        got, error = expand_by_file(damaged)
        assert error.offset == offset
        # What the codes before the damage spell comes out first, as vz -dc
        # writes it out.
        assert got == vz("-dc", stdin=damaged)[1]
        # The same damage is raised again, not an end of file.
        with vornaki.VzFile(io.BytesIO(damaged)) as f:
            with pytest.raises(vornaki.VornakiError):
                f.read()
            with pytest.raises(vornaki.VornakiError):
                f.read()
    assert seen > 10


def test_truncated_data_raises_with_the_offset_vz_names(vz, vz_bytes):
    packed = vz_bytes(INPUTS["text"])
    for end in (13, 100, len(packed) // 2, len(packed) - 2, len(packed) - 1):
        cut = packed[:end]
        offset = vz_damage_offset(vz, cut)
        with pytest.raises(vornaki.VornakiError) as e:
            vornaki.decompress(cut)
        assert (e.value.offset, e.value.kind) == (offset, "ends_early")
        assert expand_by_file(cut)[1].offset == offset
    for cut in (packed[:11], packed[:4]):
        with pytest.raises(vornaki.VornakiError) as e:
            vornaki.decompress(cut)
        assert (e.value.kind, e.value.offset) == ("no_header", 0)
    for junk in (b"", b"\xa8", b"plain text, not compressed"):
        with pytest.raises(vornaki.VornakiError) as e:
            vornaki.decompress(junk)
        assert e.value.kind == "not_vornaki"
        assert expand_by_file(junk)[1].kind == "not_vornaki"


# ---- files joined one after another ----------------------------------------


def test_joined_files_expand_one_after_another(vz, vz_bytes):
    parts = [INPUTS["text"], INPUTS["empty"], INPUTS["short"], INPUTS["zeros"]]
    joined = b"".join(vz_bytes(p) for p in parts)
    assert vz("-dc", stdin=joined)[1] == b"".join(parts)
    assert vornaki.decompress(joined) == b"".join(parts)
    with vornaki.VzFile(io.BytesIO(joined)) as f:
        assert f.read() == b"".join(parts)
    with vornaki.VzFile(Unseekable(joined, piece=5)) as f:
        assert f.read() == b"".join(parts)
    # Padding after the last one, as transfers added, is ignored.
    for padding in (bytes(100), b"\x1a" * 128, b"\x1a"):
        assert vornaki.decompress(joined + padding) == b"".join(parts)
        with vornaki.VzFile(io.BytesIO(joined + padding)) as f:
            assert f.read() == b"".join(parts)


def test_what_follows_the_last_file_must_be_padding(vz, vz_bytes):
    first = vz_bytes(INPUTS["short"])
    second = vz_bytes(INPUTS["text"])
    for after, kind in (
        (b"garbage", "not_a_file"),
        (b"\0\0\x1a", "not_a_file"),  # the two kinds of padding mixed
        (second[:7], "cut_header"),  # a header cut short
        (second[:1], "cut_header"),
        (second[:40], "ends_early"),  # a whole header, its stream cut short
    ):
        joined = first + after
        offset = vz_damage_offset(vz, joined)
        with pytest.raises(vornaki.VornakiError) as e:
            vornaki.decompress(joined)
        assert (e.value.kind, e.value.offset) == (kind, offset)
        got, error = expand_by_file(joined)
        assert (error.kind, error.offset) == (kind, offset)
        assert got.startswith(INPUTS["short"])


# ---- threads and memory ------------------------------------------------------


def longest_stall_of_another_thread(work):
    """How long another Python thread was kept waiting at most while work()
    ran, and how long work() took. A call that holds the GIL stalls the
    other thread for all of its time; one that releases it, for no more than
    the interpreter's switch interval."""
    longest = 0.0
    stop = False
    spinning = threading.Event()

    def spin():
        nonlocal longest
        last = time.perf_counter()
        spinning.set()
        while not stop:
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        spinning.wait()
        started = time.perf_counter()
        result = work()
        took = time.perf_counter() - started
    finally:
        stop = True
        spinner.join()
    return longest, took, result


def test_the_gil_is_released_while_the_codec_runs():
    data = random.Random(4).randbytes(10_000_000)
    packed = vornaki.compress(data)
    for work, expected in (
        (lambda: vornaki.compress(data), packed),
        (lambda: vornaki.decompress(packed), data),
        (lambda: vornaki.VzFile(io.BytesIO(packed)).read(), data),
    ):
        stall, took, result = longest_stall_of_another_thread(work)
        assert result == expected
        assert took > 0.03, "too little work to tell"
        assert stall < took / 3, f"another thread waited {stall:.3f} s of {took:.3f} s"


# Run in a process of its own, so that its peak is its own and not the largest
# of the tests before it.
STREAM_200MB = r"""
import io, os, resource, sys, tempfile
import vornaki

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

CHUNK = bytes(1 << 20)
TOTAL = 200
path = os.path.join(sys.argv[1], "zeros.vz")
with vornaki.open(path, "wb") as f:  # the codec's workspace and thread, then the baseline
    f.write(CHUNK[:1])
base = peak_kib()
with vornaki.open(path, "wb") as f:
    for _ in range(TOTAL):
        f.write(CHUNK)
written = peak_kib()
n = 0
with vornaki.open(path) as f:
    while piece := f.read(1 << 20):
        n += len(piece)
print(os.path.getsize(path), n, base, written - base, peak_kib() - base)
"""


def test_streaming_200mb_holds_a_few_mb(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", STREAM_200MB, str(tmp_path)],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    assert done.returncode == 0, done.stderr
    packed, expanded, base, writing, reading = map(int, done.stdout.split())
    assert expanded == 200 << 20
    assert vornaki.header(open(tmp_path / "zeros.vz", "rb").read(12)).size == 200 << 20
    # The 1 MiB pieces the test itself holds, the queues and the workspace;
    # 200 MB gathered anywhere would be far above.
    print(f"peak RSS growth over a 200 MiB stream: writing {writing} KiB, reading {reading} KiB")
    assert writing < 8 * 1024
    assert reading < 8 * 1024
