"""Read and write .vz files, as the gzip, bz2 and lzma modules do theirs.

A .vz file is a 12-byte header (signature, original size, DOS date and
time) and a stream of 13-bit LZW codes; several may be joined one after
another. The bytes are those the vz and vornaki programs write and read.

    >>> import vornaki
    >>> packed = vornaki.compress(b"hello hello hello", mtime=0)
    >>> vornaki.decompress(packed)
    b'hello hello hello'
    >>> vornaki.header(packed).size
    17

open() and VzFile stream a file of any size in little memory; the codec
runs with the GIL released, so other threads go on meanwhile.
"""

import builtins
import collections
import datetime as _datetime
import io
import math
import os
import time

from . import _native

__all__ = ["VornakiError", "Header", "VzFile", "open", "compress", "decompress", "header", "MAX_SIZE"]

#: The largest size a header can state: inputs of 4 GiB or more are refused.
MAX_SIZE = 0xFFFFFFFF

# What is read from a compressed file at a time, and what is handed to the
# compressor at a time; the codec itself works in 8000-byte chunks.
_READ_SIZE = 64 * 1024

_HEADER_SIZE = _native.HEADER_SIZE


class VornakiError(OSError):
    """Data not in the .vz format, or damaged.

    ``offset`` is the byte offset in the .vz data where the damage was first
    seen (0 for data that is not a .vz file at all) and ``kind`` names it:
    ``"not_vornaki"``, ``"no_header"``, ``"cut_header"``, ``"not_a_file"``
    (bytes after the last stream that are neither padding nor another
    file), or the codec's own: ``"unknown_code"``, ``"not_longest"``,
    ``"past_size"``, ``"ends_early"``, ``"bad_end"``, ``"endless_chain"``.

        >>> try:
        ...     vornaki.decompress(b"not a .vz file")
        ... except vornaki.VornakiError as e:
        ...     print(e.kind, e.offset)
        not_vornaki 0
    """

    def __init__(self, message, offset=0, kind="damaged"):
        super().__init__(message)
        self.offset = offset
        self.kind = kind

    def __str__(self):
        return self.args[0]


def _raise_for(outcome):
    kind, message, offset = outcome[:3]
    if kind != "ok":
        raise VornakiError(message, offset, kind)


#: What header() reads: ``size`` the original size, ``dos_date`` and
#: ``dos_time`` the stamp as stored, ``mtime`` the moment it names in seconds
#: since the epoch and ``date`` as a naive local datetime (both None when
#: the stored stamp names no real moment; the header holds whatever its
#: writer put there).
Header = collections.namedtuple("Header", "size mtime date dos_date dos_time")


def header(data):
    """The header of .vz data, without expanding anything.

    ``data`` is a bytes-like object holding at least the first 12 bytes.

        >>> h = vornaki.header(vornaki.compress(b"abc", mtime=datetime(2024, 5, 17, 12, 30)))
        >>> h.size, h.date
        (3, datetime.datetime(2024, 5, 17, 12, 30))
    """
    decoded = _native.decode_header(memoryview(data).cast("B")[:_HEADER_SIZE])
    if decoded is None:
        view = memoryview(data).cast("B")
        if len(view) >= 4 and bytes(view[:4]) == b"\xa8\x51\x58\xa8":
            raise VornakiError("damaged at byte offset 0: too short to hold a header", 0, "no_header")
        raise VornakiError("not a Vornaki file", 0, "not_vornaki")
    size, dos_date, dos_time, when = decoded
    date = None
    if when is not None:
        date = _datetime.datetime(
            1980 + (dos_date >> 9),
            (dos_date >> 5) & 15,
            dos_date & 31,
            dos_time >> 11,
            (dos_time >> 5) & 63,
            (dos_time & 31) * 2,
        )
    return Header(size, when, date, dos_date, dos_time)


def _dos_stamp(mtime):
    """The (date, time) stored for mtime, clamped to 1980-2107 as the programs do."""
    if mtime is None:
        seconds = time.time()
    elif isinstance(mtime, _datetime.datetime):
        seconds = mtime.timestamp()
    else:
        seconds = mtime
    seconds = math.floor(seconds)
    # Far outside the years a stamp holds, where time_t would overflow.
    seconds = max(-(2**40), min(2**40, seconds))
    return _native.to_dos_stamp(seconds)


def compress(data, *, mtime=None):
    """A whole .vz file (header and stream) holding ``data``.

    ``mtime`` is the date stored: seconds since the epoch, a datetime (naive
    ones in local time), or None for now. It is stored in local time with
    even seconds, before 1980 as 1980-01-01 and after 2107 as 2107-12-31,
    as the programs store a file's.

        >>> vornaki.compress(b"abc", mtime=0)[:4]
        b'\\xa8QX\\xa8'
    """
    date, time_ = _dos_stamp(mtime)
    packed = _native.compress(memoryview(data).cast("B"), date, time_)
    if packed is None:
        raise VornakiError("4 GiB or more: the header cannot state the size", 0, "too_large")
    return packed


def decompress(data):
    """The bytes of .vz data; files joined one after another come back joined.

    After the last file only padding may follow (zero bytes alone, or 1Ah
    bytes alone, as transfers added); anything else there, and any damage,
    raises VornakiError with the offset where it was first seen.

        >>> vornaki.decompress(vornaki.compress(b"a") + vornaki.compress(b"b"))
        b'ab'
    """
    out, outcome = _native.decompress(memoryview(data).cast("B"))
    _raise_for(outcome)
    return out


class _Reader(io.RawIOBase):
    """The expanded bytes of a compressed file object, for io.BufferedReader."""

    def __init__(self, fp):
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else None
        self._begin()

    def _begin(self):
        self._pump = _native.Pump(False)
        self._chunks = collections.deque()
        self._chunk = memoryview(b"")
        self._pos = 0
        self._offset = 0  # of the next byte, in the expanded bytes
        self._failure = None

    def readable(self):
        return True

    def seekable(self):
        return True

    def _next_chunk(self):
        """The next piece of the expanded bytes, b'' at the end."""
        while not self._chunks:
            if self._pump is None:
                return b""
            self._chunks.extend(self._pump.wait())
            if self._chunks:
                break
            if self._pump.done:
                outcome = self._pump.outcome()
                self._pump = None
                # Damage ends the bytes as the end would; VzFile raises on
                # reading past them. Raised here, it would take with it the
                # bytes io.BufferedReader has gathered for the same call.
                if outcome[0] != "ok":
                    self._failure = VornakiError(*outcome[1:3], outcome[0])
                return b""
            if self._pump.wants_input:
                data = self._fp.read(_READ_SIZE)
                if data:
                    self._pump.put(data)
                else:
                    self._pump.end_input()
        return self._chunks.popleft()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as out:
            if self._pos == len(self._chunk):
                self._chunk = memoryview(self._next_chunk())
                self._pos = 0
            n = min(len(out), len(self._chunk) - self._pos)
            out[:n] = self._chunk[self._pos : self._pos + n]
            self._pos += n
            self._offset += n
            return n

    def readall(self):
        pieces = [bytes(self._chunk[self._pos :])]
        self._offset += len(pieces[0])
        self._chunk, self._pos = memoryview(b""), 0
        while True:
            piece = self._next_chunk()
            if not piece:
                break
            pieces.append(piece)
            self._offset += len(piece)
        self.check()
        return b"".join(pieces)

    def check(self):
        """Raises the damage that ended the bytes, if any did."""
        if self._failure is not None:
            raise self._failure

    def tell(self):
        return self._offset

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._offset
        elif whence != io.SEEK_SET:
            raise ValueError("a compressed file cannot be sought from its end")
        if offset < self._offset:
            # Back: expand again from the start.
            if self._start is None:
                raise io.UnsupportedOperation("cannot seek back in a file object that is not seekable")
            self._stop()
            self._fp.seek(self._start)
            self._begin()
        while self._offset < offset:
            if self._pos == len(self._chunk):
                self._chunk, self._pos = memoryview(self._next_chunk()), 0
                if not self._chunk:
                    break
            n = min(offset - self._offset, len(self._chunk) - self._pos)
            self._pos += n
            self._offset += n
        return self._offset

    def _stop(self):
        if self._pump is not None:
            self._pump.stop()
            self._pump = None

    def close(self):
        self._stop()
        super().close()


_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb"}


class VzFile(io.BufferedIOBase):
    """A .vz file read or written as an ordinary binary file.

    ``file`` is a name (str, bytes or os.PathLike) or a file object;
    ``mode`` is ``"rb"`` (``"r"``), ``"wb"`` (``"w"``) or ``"xb"`` (``"x"``).
    Reading expands the files joined in it one after another, and raises
    VornakiError at damage, once the bytes before it have been read.
    Writing needs a seekable file: the header's size is filled in at
    close(), and the stream is written in the codec's 8000-byte chunks as
    it comes. ``mtime`` is the date stored when writing (see compress()).
    Seeking forward reads ahead; seeking back expands again from the start.

        >>> with vornaki.VzFile("notes.txt.vz", "wb", mtime=0) as f:
        ...     f.write(b"first line\\n")
        11
        >>> with vornaki.VzFile("notes.txt.vz") as f:
        ...     f.readline()
        b'first line\\n'
    """

    def __init__(self, file, mode="rb", *, mtime=None):
        if mode not in _MODES:
            raise ValueError(f"invalid mode: {mode!r}")
        self._mode = _MODES[mode]
        self._closefp = False
        self._reader = None
        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = builtins.open(file, self._mode)
            self._closefp = True
            self.name = os.fspath(file)
        elif hasattr(file, "read" if self._mode == "rb" else "write"):
            self._fp = file
            self.name = getattr(file, "name", "")
        else:
            raise TypeError("file must be a name or a file object")
        try:
            if self._mode == "rb":
                self._raw = _Reader(self._fp)
                self._reader = io.BufferedReader(self._raw)
            else:
                self._start_writing(mtime)
        except BaseException:
            fp, self._fp = self._fp, None
            if self._closefp:
                fp.close()
            raise

    def _start_writing(self, mtime):
        if not self._fp.seekable():
            raise io.UnsupportedOperation("writing needs a seekable file: the size is filled in at close")
        self._stamp = _dos_stamp(mtime)
        self._header_at = self._fp.tell()
        self._size = 0
        self._fp.write(_native.encode_header(0, *self._stamp))
        self._pump = _native.Pump(True)

    @property
    def mode(self):
        return self._mode

    @property
    def closed(self):
        return self._fp is None

    def _check(self, reading):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")
        if reading != (self._mode == "rb"):
            raise io.UnsupportedOperation("not open for " + ("reading" if reading else "writing"))

    def readable(self):
        self._check_open()
        return self._mode == "rb"

    def writable(self):
        self._check_open()
        return self._mode != "rb"

    def seekable(self):
        self._check_open()
        return self._mode == "rb"

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    # Reading, through a buffer over the expanded bytes. What the codes
    # before damage spell is read first; the call that finds nothing more to
    # read raises it.

    def _checked(self, got, asked):
        if not got and asked != 0:
            self._raw.check()
        return got

    def read(self, size=-1):
        self._check(True)
        return self._checked(self._reader.read(size), size)

    def read1(self, size=-1):
        self._check(True)
        return self._checked(self._reader.read1(size), size)

    def readinto(self, b):
        self._check(True)
        return self._checked(self._reader.readinto(b), len(memoryview(b)))

    def readinto1(self, b):
        self._check(True)
        return self._checked(self._reader.readinto1(b), len(memoryview(b)))

    def peek(self, n=0):
        self._check(True)
        return self._checked(self._reader.peek(n), 1)

    def readline(self, size=-1):
        self._check(True)
        return self._checked(self._reader.readline(size), size)

    def seek(self, offset, whence=io.SEEK_SET):
        self._check(True)
        at = self._reader.seek(offset, whence)
        if at < offset:
            self._raw.check()
        return at

    def tell(self):
        self._check_open()
        return self._reader.tell() if self._mode == "rb" else self._size

    # Writing.

    def write(self, data):
        self._check(False)
        with memoryview(data) as view, view.cast("B") as data:
            n = len(data)
            if self._size + n > MAX_SIZE:
                raise VornakiError("4 GiB or more: the header cannot state the size", 0, "too_large")
            for at in range(0, n, _READ_SIZE):
                self._pump.put(data[at : at + _READ_SIZE])
                self._drain()
            self._size += n
        return n

    def _drain(self, finishing=False):
        """Writes out what the compressor has made, until it wants more input."""
        while True:
            for chunk in self._pump.wait():
                self._fp.write(chunk)
            if self._pump.done or (self._pump.wants_input and not finishing):
                return

    def flush(self):
        self._check_open()
        if self._mode != "rb":
            self._fp.flush()

    def close(self):
        """Finishes the file (when writing, the rest of the stream and the
        size in the header) and closes it; a file object given is left open."""
        if self._fp is None:
            return
        try:
            if self._mode == "rb":
                self._reader.close()
            else:
                pump = self._pump
                pump.end_input()
                self._drain(finishing=True)
                _raise_for(pump.outcome())
                end = self._fp.tell()
                self._fp.seek(self._header_at)
                self._fp.write(_native.encode_header(self._size, *self._stamp))
                self._fp.seek(end)
                self._fp.flush()
        finally:
            if self._mode != "rb":
                self._pump.stop()
            fp, self._fp = self._fp, None
            if self._closefp:
                fp.close()

    def __iter__(self):
        self._check(True)
        return self

    def __next__(self):
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def __repr__(self):
        return f"<vornaki.VzFile {self.name!r} mode={self._mode!r}>"


def open(file, mode="rb", *, mtime=None, encoding=None, errors=None, newline=None):
    """Opens a .vz file, as gzip.open does: binary or text.

    ``mode`` is ``"rb"``, ``"wb"`` or ``"xb"`` (the ``b`` may be left out)
    for a VzFile, or ``"rt"``, ``"wt"`` or ``"xt"`` for text through
    io.TextIOWrapper with ``encoding``, ``errors`` and ``newline``.
    ``file`` is a name or a file object.

        >>> with vornaki.open("notes.txt.vz", "wt", encoding="utf-8") as f:
        ...     print("first line", file=f)
        >>> with vornaki.open("notes.txt.vz", "rt", encoding="utf-8") as f:
        ...     [line for line in f]
        ['first line\\n']
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
        binary = VzFile(file, mode.replace("t", ""), mtime=mtime)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes")
    return VzFile(file, mode, mtime=mtime)
