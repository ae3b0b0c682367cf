"""Whole buffers, and streams in pieces."""
from __future__ import annotations

import operator
from typing import TYPE_CHECKING

from . import _vossel as _c
from ._errors import error

if TYPE_CHECKING:
    from ._vossel import ReadableBuffer

__all__ = ["Compressor", "Decompressor", "compress", "decompress"]


def _settings(maxbits, block_mode, header, threads):
    """The settings as the codec takes them; TypeError or ValueError for
    values that cannot be settings at all (the codec judges the ranges)."""
    maxbits = operator.index(maxbits)
    threads = operator.index(threads)
    if threads < 0:
        raise ValueError(f"threads must be 0 or more, not {threads}")
    return maxbits, bool(block_mode), bool(header), threads


def compress(data: ReadableBuffer, *, maxbits: int = 16, block_mode: bool = True, header: bool = True,
             threads: int = 1) -> bytes:
    """Compress a bytes-like object into one stream, returned as bytes.

    maxbits (12 to 16) is the widest code; block_mode lets a full table
    start afresh after a clear code; header=False leaves out the three-byte
    header. threads=1 gives the bytes the vossel command writes; other
    values compress pieces of 1 MiB side by side into a slightly larger
    stream (see the module's help).
    """
    status, out = _c.compress(data, *_settings(maxbits, block_mode, header, threads))
    if status not in (_c.OK, _c.NO_SAVINGS):
        raise error(status)
    return out


def decompress(data: ReadableBuffer, *, maxbits: int = 16, block_mode: bool = True, header: bool = True,
               threads: int = 0) -> bytes:
    """Decompress one whole stream held in a bytes-like object.

    With header=False the data has no header, and maxbits and block_mode
    must be those it was compressed with. threads=0 (the default) decodes
    the blocks of a large stream in block mode on one thread per core
    (at most 4); threads=1 stays on the calling thread. The result is the
    same.

    Raises BadStreamError for data that is not a stream or holds an
    invalid code, EOFError for a stream that was cut short. Empty data
    gives b"".
    """
    status, out, consumed = _c.decompress(data, *_settings(maxbits, block_mode, header, threads))
    if status == _c.NOT_COMPRESSED and consumed == 0 and not out and not memoryview(data).nbytes:
        return b""  # no data is no stream: nothing, as gzip.decompress(b"") gives
    if status != _c.OK:
        raise error(status, len(out), consumed)
    return out


class Compressor:
    """Compress a stream given in pieces.

    compress(data) returns what is ready of the stream so far (often
    nothing); flush() returns the rest and ends the stream. Joined, they
    are the bytes compress() gives for all the pieces at once. Use it from
    one thread at a time.
    """

    def __init__(self, *, maxbits: int = 16, block_mode: bool = True, header: bool = True,
                 threads: int = 1) -> None:
        self._c = _c.Compressor(*_settings(maxbits, block_mode, header, threads))
        if self._c.status != _c.OK:
            raise error(self._c.status)
        self._flushed = False

    def compress(self, data: ReadableBuffer) -> bytes:
        """Feed bytes; return the compressed bytes that are ready."""
        if self._flushed:
            raise ValueError("Compressor has been flushed")
        out = self._c.compress(data)
        if self._c.state == _c.STATE_FAILED:
            raise error(self._c.status)
        return out

    def flush(self) -> bytes:
        """End the stream and return its last bytes."""
        if self._flushed:
            raise ValueError("Repeated call to flush()")
        self._flushed = True
        out = self._c.flush()
        if self._c.status not in (_c.OK, _c.NO_SAVINGS):
            raise error(self._c.status)
        return out


class Decompressor:
    """Decompress a stream given in pieces, as bz2.BZ2Decompressor and
    lzma.LZMADecompressor do.

    decompress(data, max_length=-1) returns what the data decodes to, at
    most max_length bytes when that is 0 or more; input it could not use
    yet is kept and used first next time (then needs_input is False: call
    again, with b"" if there is no more data).

    The format has no end marker, so this object cannot see the end by
    itself: call flush() when the data has ended. It returns the last
    output and tells from the last bits whether the stream is whole
    (EOFError when it was cut short); then eof is True. unused_data is
    always b"": whatever follows a stream is read as more of its codes.

    An invalid code raises BadStreamError, once the output before it has
    been returned. threads (default 1) as for decompress(): with more than
    one, output may come later than the input that holds it, flush() at
    the latest. Use it from one thread at a time.
    """

    def __init__(self, *, maxbits: int = 16, block_mode: bool = True, header: bool = True,
                 threads: int = 1) -> None:
        self._c = _c.Decompressor(*_settings(maxbits, block_mode, header, threads))
        if self._c.status != _c.OK:
            raise error(self._c.status)
        self._eof = False
        self._error = None

    def _raise_later(self, out):
        """After a call: the error, at once when nothing came before it."""
        if self._c.state == _c.STATE_FAILED and self._error is None:
            self._error = error(self._c.status, self._c.bytes_out, self._c.bytes_in)
            if not out:
                raise self._error
        return out

    def decompress(self, data: ReadableBuffer, max_length: int = -1) -> bytes:
        """Feed bytes; return up to max_length bytes of output (all of it
        for a negative max_length)."""
        if self._eof:
            raise EOFError("End of stream already reached")
        if self._error is not None:
            raise self._error
        return self._raise_later(self._c.decompress(data, max_length))

    def flush(self, max_length: int = -1) -> bytes:
        """The data has ended: return the rest of the output, up to
        max_length bytes. Raises EOFError if the stream was cut short."""
        if self._eof:
            return b""
        if self._error is not None:
            raise self._error
        if self._c.bytes_in == 0 and self._c.pending == 0 and self._c.state == _c.STATE_NEEDS_INPUT:
            self._eof = True  # no data at all: nothing, as decompress(b"") gives
            return b""
        out = self._raise_later(self._c.finish(max_length))
        if self._c.state == _c.STATE_FINISHED:
            self._eof = True
        return out

    @property
    def eof(self) -> bool:
        """True once flush() has delivered the whole of a complete stream."""
        return self._eof

    @property
    def needs_input(self) -> bool:
        """False while output or input is held that a call can go on with
        without new data."""
        return self._c.needs_input and self._error is None

    @property
    def unused_data(self) -> bytes:
        """Always b"": the format has no end before the end of the data."""
        return b""
