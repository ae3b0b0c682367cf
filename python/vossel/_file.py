"""File objects: open() and VosselFile, as gzip.open() and gzip.GzipFile,
with random access through an index of the stream's checkpoints."""
from __future__ import annotations

import bisect
import builtins
import io
import os
import struct
from typing import IO, TYPE_CHECKING, Optional, Union

from . import _vossel as _c
from ._codec import _settings
from ._errors import error

if TYPE_CHECKING:
    from ._vossel import ReadableBuffer

    _Name = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["VosselFile", "open"]

_READ, _WRITE = "rb", "wb"
_MODES = {"r": _READ, "rb": _READ, "w": _WRITE, "wb": _WRITE,
          "x": _WRITE, "xb": _WRITE, "a": _WRITE, "ab": _WRITE}

# The underlying file is read in pieces of this size, larger for large
# reads so that the parallel decoder has blocks to share out (it keeps a
# window of some 8 MiB of stream).
_PIECE = 256 * 1024
_LARGE_PIECE = 8 * 1024 * 1024
# The buffered layer's buffer (the raw reader's output per call for small
# reads), and the output per step of a seek's decoding.
_BUFFER_SIZE = 128 * 1024
_STEP = 32 * 1024 * 1024

# The index, as export_index() writes it (all numbers little-endian):
#   magic   4 bytes  b"VZX\x00"
#   version 1 byte   1
#   flag    1 byte   the stream's settings byte, as its header's third
#                    byte: maxbits | 0x80 in block mode
#   header  1 byte   1 if the stream has a header, else 0
#   pad     1 byte   0
#   size    8 bytes  the stream's compressed size
#   length  8 bytes  its decompressed size
#   count   8 bytes  the number of checkpoints, then for each:
#   bytes_in, bytes_out   8 bytes each: where decoding can start afresh,
#                    in the stream and in its output, in increasing order;
#                    the first (3, 0), or (0, 0) without header
# An empty file, which holds no stream, has flag 0, sizes 0, no entries.
_INDEX_MAGIC = b"VZX\x00"
_INDEX_VERSION = 1
_INDEX_HEAD = struct.Struct("<4sBBBBQQQ")
_INDEX_ENTRY = struct.Struct("<QQ")


# The statuses that end a stream where it is: the same on every try.
_STREAM_ENDS = (_c.OK, _c.TRUNCATED, _c.BAD_TOKEN, _c.NOT_COMPRESSED, _c.TOO_MANY_BITS)


class _Reader(io.RawIOBase):
    """The decompressed stream, as a raw file for io.BufferedReader:
    decodes from the underlying file as it is read, keeps the index, and
    seeks by restarting at a checkpoint."""

    def __init__(self, fp, maxbits, block_mode, header, threads):
        self._fp = fp
        self._maxbits, self._block_mode, self._header, self._threads = maxbits, block_mode, header, threads
        try:
            self._fp_seekable = fp.seekable()
        except (AttributeError, ValueError):
            self._fp_seekable = False
        # Where the stream begins in the file (it may hold other data first).
        self._start = fp.tell() if self._fp_seekable else 0
        self._fp_at = 0  # where the file is, from self._start; None unknown
        # The index: (bytes_in, bytes_out) of every checkpoint up to the
        # last, sorted; _outs holds their bytes_out for bisect.
        self._stream = (maxbits, block_mode) if not header else None
        self._index = [(0, 0)] if not header else []
        self._outs = [p[1] for p in self._index]
        self._complete = False      # the index reaches the stream's end
        self._length = None         # decompressed size, once known
        self._size = None           # compressed size, once known
        self._end_error = None      # the error the stream ends in, if any
        self._restart(None)

    # -- the index --------------------------------------------------------

    def _learn_settings(self, source):
        if self._stream is None and source.stream_settings is not None and source.status == _c.OK:
            self._stream = source.stream_settings
            self._index = [(3, 0)]
            self._outs = [0]

    def _note(self, points, base):
        """Adds checkpoints found from `base`, a checkpoint of the index
        (so that the ones beyond the last are all new and in order)."""
        for bytes_in, bytes_out in points:
            p = (base[0] + bytes_in, base[1] + bytes_out)
            if self._index and p[0] > self._index[-1][0]:
                self._index.append(p)
                self._outs.append(p[1])

    def _ended(self, status, base, bytes_in, bytes_out):
        """A decoder or scanner from `base` met the stream's end (or the
        failure it ends in)."""
        if status not in _STREAM_ENDS:
            return  # not the stream's doing (no memory, say): another try may get further
        self._complete = True
        if status == _c.OK:
            self._length, self._size = base[1] + bytes_out, base[0] + bytes_in
        elif base == (0, 0) and bytes_in == 0 and status == _c.NOT_COMPRESSED and self._header:
            self._length = self._size = 0  # no data at all: an empty file
        else:
            self._end_error = error(status, base[1] + bytes_out, base[0] + bytes_in)

    def _extend(self, target):
        """Scans from the last checkpoint until one lies beyond output
        offset `target` (None: to the end)."""
        base = self._index[-1] if self._index else None
        if base is None or base == self._index[0]:
            scanner = _c.Scanner(self._maxbits, self._block_mode, self._header)
            base = (0, 0)
        else:
            scanner = _c.Scanner(self._stream[0], self._stream[1], False)
        offset = base[0]
        while True:
            piece = self._read_fp(offset, 1024 * 1024)
            offset += len(piece)
            status = scanner.update(piece) if piece else scanner.finish()
            self._learn_settings(scanner)
            self._note(scanner.take_checkpoints(), base)
            if status != _c.OK or not piece:
                self._ended(status, base, scanner.bytes_in, scanner.bytes_out)
                if status not in _STREAM_ENDS:
                    raise error(status)
                return
            if target is not None and self._outs and self._outs[-1] > target:
                return

    def _checkpoint_for(self, target):
        """The last checkpoint at or before output offset `target`, after
        extending the index as far as it needs; None before the first."""
        if not self._complete and (not self._outs or self._outs[-1] <= target):
            self._extend(target)
        i = bisect.bisect_right(self._outs, target)
        return self._index[i - 1] if i else None

    def stream_length(self):
        if self._length is None and not self._complete:
            self._extend(None)
        if self._length is None:
            raise self._end_error
        return self._length

    # -- decoding -----------------------------------------------------------

    def _read_fp(self, offset, size):
        if self._fp_at != offset:
            self._fp.seek(self._start + offset)
        data = self._fp.read(size) or b""
        self._fp_at = offset + len(data)
        return data

    def _restart(self, checkpoint):
        """A fresh decoder at `checkpoint` (None: the stream's start)."""
        if checkpoint is None or checkpoint == self._index[0]:
            self._dec = _c.Decompressor(self._maxbits, self._block_mode, self._header, self._threads, True)
            self._base = (0, 0)
        else:
            self._dec = _c.Decompressor(self._stream[0], self._stream[1], False, self._threads, True)
            self._base = checkpoint
        if self._dec.status != _c.OK:
            raise error(self._dec.status)
        self._pos = self._base[1]
        self._fed = self._base[0]
        self._fed_all = False
        self._eof = False
        self._error = None
        self._error_shown = False

    def _decode(self, size):
        """Up to `size` bytes of output, b"" at the end. Where an error
        ends the output, b"" once (so that io.BufferedReader hands out
        the output before it in a short read, instead of dropping it with
        the exception), then the error; a caller that gets b"" asks
        pending_error() whether it was the end."""
        if self._error is not None:
            if self._error_shown:
                raise self._error
            self._error_shown = True
            return b""
        dec = self._dec
        while not self._eof:
            if self._fed_all:
                out = dec.finish(size)
            elif not dec.needs_input:
                out = dec.decompress(b"", size)
            else:
                if size < 0:
                    piece = -1  # everything: read() of the rest, which holds it all anyway
                else:
                    piece = _PIECE if size <= 2 * _PIECE else min(_LARGE_PIECE, size // 2)
                data = self._read_fp(self._fed, piece)
                self._fed += len(data)
                if not data:
                    self._fed_all = True
                    continue
                # All the rest: decoded and ended in one call, into one object.
                self._fed_all = piece == -1
                out = dec.decompress(data, size, self._fed_all)
            self._learn_settings(dec)
            self._note(dec.take_checkpoints(), self._base)
            state = dec.state
            if state == _c.STATE_FINISHED or state == _c.STATE_FAILED:
                if not self._complete:
                    self._ended(dec.status, self._base, dec.bytes_in, dec.bytes_out)
                if state == _c.STATE_FAILED:
                    if self._base == (0, 0) and self._length == 0:
                        self._eof = True  # an empty file
                    else:
                        self._error = error(dec.status, self._base[1] + dec.bytes_out,
                                            self._base[0] + dec.bytes_in)
                        self._error_shown = False
                        self._pos += len(out)
                        return out
                else:
                    self._eof = not dec.pending and dec.state == _c.STATE_FINISHED
            if out:
                self._pos += len(out)
                return out
        return b""

    def pending_error(self):
        """Raises the error the output so far has ended in, if any: for
        a read that found nothing more."""
        if self._error is not None:
            self._error_shown = True
            raise self._error

    def _skip(self, count):
        while count > 0:
            out = self._decode(min(count, _STEP))
            if not out:
                self.pending_error()
                break
            count -= len(out)

    # -- io.RawIOBase ---------------------------------------------------------

    def readable(self):
        return True

    def seekable(self):
        return True  # for io.BufferedReader: forward seeks read on in any file

    def fp_seekable(self):
        return self._fp_seekable

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as target:
            out = self._decode(len(target))
            target[:len(out)] = out
        return len(out)

    def readall(self):
        # In one piece where the decoder gives it so (on one thread it
        # does), so that the output is not copied again to join it.
        parts = []
        while True:
            out = self._decode(-1)
            if not out:
                self.pending_error()  # a read of everything never ends short
                return parts[0] if len(parts) == 1 else b"".join(parts)
            parts.append(out)

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            if not self._fp_seekable:
                self._skip(1 << 62)  # read on to the end: the only way to the length
                target = self._pos + offset
            else:
                target = self.stream_length() + offset
        else:
            raise ValueError(f"whence value {whence} unsupported")
        target = max(target, 0)  # as gzip: a place before the start is the start
        if not self._fp_seekable:
            if target < self._pos:
                raise io.UnsupportedOperation("seeking backward needs a seekable file: this one is not")
            self._skip(target - self._pos)
            return self._pos
        if self._length is not None:
            target = min(target, self._length)
        checkpoint = self._checkpoint_for(target)
        here = checkpoint[1] if checkpoint is not None else 0
        if not (self._error is None and self._pos <= target and here <= self._pos):
            self._restart(checkpoint)
        self._skip(target - self._pos)
        return self._pos

    # -- import and export --------------------------------------------------

    def export_index(self):
        self.stream_length()  # the whole index; raises for a broken stream
        # An empty file has no stream: settings byte 0 and no entries.
        maxbits, block_mode = self._stream or (0, False)
        head = _INDEX_HEAD.pack(_INDEX_MAGIC, _INDEX_VERSION, maxbits | (0x80 if block_mode else 0),
                                1 if self._header else 0, 0, self._size, self._length, len(self._index))
        return head + b"".join(_INDEX_ENTRY.pack(*p) for p in self._index)

    def import_index(self, data):
        data = memoryview(data).cast("B")
        if len(data) < _INDEX_HEAD.size:
            raise ValueError("Not an index of a vossel stream: too short")
        magic, version, flag, header, pad, size, length, count = _INDEX_HEAD.unpack_from(data)
        if magic != _INDEX_MAGIC:
            raise ValueError("Not an index of a vossel stream: wrong magic bytes")
        if version != _INDEX_VERSION:
            raise ValueError(f"Index of version {version}: this package reads version {_INDEX_VERSION}")
        if len(data) != _INDEX_HEAD.size + count * _INDEX_ENTRY.size:
            raise ValueError("Index of the wrong length for its entries")
        maxbits, block_mode = flag & 0x1F, bool(flag & 0x80)
        empty = count == 0 and header and (flag, size, length) == (0, 0, 0)  # an empty file's
        if not empty and (flag & 0x60 or not 9 <= maxbits <= 16) or header not in (0, 1) or pad:
            raise ValueError("Index with settings no stream has")
        if bool(header) != self._header:
            raise ValueError("Index of a stream " + ("with" if header else "without") + " a header")
        if self._stream is not None and (empty or self._stream != (maxbits, block_mode)):
            raise ValueError("Index of a stream with other settings than this one")
        points = [_INDEX_ENTRY.unpack_from(data, _INDEX_HEAD.size + i * _INDEX_ENTRY.size)
                  for i in range(count)]
        first = (3, 0) if header else (0, 0)
        if not empty and (not points or points[0] != first or points[-1][0] > size or points[-1][1] > length
                          or any(a[0] >= b[0] or a[1] >= b[1] for a, b in zip(points, points[1:]))):
            raise ValueError("Index with entries out of order or beyond the stream")
        if self._fp_seekable:
            here = self._fp.tell()
            actual = self._fp.seek(0, io.SEEK_END) - self._start
            self._fp_at = None
            self._fp.seek(here)
            if actual != size:
                raise ValueError(f"Index of a stream of {size} bytes; this one has {actual}")
            if header:
                head = self._read_fp(0, 3)
                if head[:2] == b"\x1f\x9d" and head[2:] != bytes([flag]):
                    raise ValueError("Index of a stream with other settings than this one")
        if not set(self._index) <= set(points):
            raise ValueError("Index that does not match the checkpoints found in this stream")
        self._stream = None if empty else (maxbits, block_mode)
        self._index, self._outs = points, [p[1] for p in points]
        self._complete, self._length, self._size, self._end_error = True, length, size, None


class VosselFile(io.BufferedIOBase):
    """A stream of the format as a binary file object, as gzip.GzipFile is
    for gzip's format: read, read1, readinto, readline, peek, iteration,
    seek and tell for reading; write and flush for writing.

    VosselFile(filename=None, mode=None, *, fileobj=None, maxbits=16,
    block_mode=True, header=True, threads=None, index=None): give a name
    (str, bytes or path-like) or an open binary file object as fileobj
    (not closed by close()). mode is 'rb' (the default, or fileobj's mode),
    'wb', 'xb' or 'ab'.

    Reading decodes as it goes, with bounded memory; threads (default 0
    for reading) decodes the blocks of a large stream on worker threads,
    threads=1 stays on the calling thread, with the same output. An empty
    file reads as b"". BadStreamError is raised for data that is not a
    stream or holds an invalid code, EOFError for a stream cut short: by
    the read that reaches the place, after all the bytes before it.

    Seeking goes forward and backward: the file object keeps an index of
    the stream's checkpoints (where a block begins that decodes on its
    own), found as it reads or, for a seek beyond them, by following the
    codes without decoding; a seek then decodes at most one block. A
    stream without block mode has only the first checkpoint, so going
    backward reads it again from the start. SEEK_END follows the codes to
    the end once. A place before the start is the start, one beyond the
    end the end, as with gzip. On a file that cannot seek, a forward seek
    reads on and a backward one raises io.UnsupportedOperation.
    export_index() gives the whole index as bytes and import_index() (or
    index=) takes it back, so that a large stream is indexed only once.

    Writing compresses into one stream (threads default 1: the bytes the
    vossel command writes); close() ends it. Mode 'ab' writes a second,
    separate stream after what the file holds. The format has no end
    marker, so a reader reads the two as one stream: the second header is
    read as codes, which usually fails with BadStreamError or gives wrong
    bytes. Append only for readers that know where each stream begins
    (say, from the file's size before appending).

    Use an object from one thread at a time.
    """

    # Closed until __init__ has opened it: close(), from io's finalizer
    # too, then has nothing to do.
    _fileobj = None
    myfileobj = None

    def __init__(self, filename: Optional[_Name] = None, mode: Optional[str] = None, *,
                 fileobj: Optional[IO[bytes]] = None, maxbits: int = 16, block_mode: bool = True,
                 header: bool = True, threads: Optional[int] = None,
                 index: Optional[ReadableBuffer] = None) -> None:
        if mode is not None and mode not in _MODES:
            raise ValueError(f"Invalid mode: {mode!r}")
        given = mode
        if mode is None and fileobj is not None:
            mode = getattr(fileobj, "mode", "rb")
            mode = "".join(c for c in str(mode) if c in "rwxa")[:1] or "r"
        kind = _MODES.get(mode or "rb")
        if kind is None:
            raise ValueError(f"Invalid mode: {mode!r}")
        if threads is None:
            threads = 0 if kind == _READ else 1
        maxbits, block_mode, header, threads = _settings(maxbits, block_mode, header, threads)
        if index is not None and kind != _READ:
            raise ValueError("An index is for reading")
        if kind == _WRITE:
            # Before the file is opened, so that bad settings leave it as it was.
            self._compressor = _c.Compressor(maxbits, block_mode, header, threads)
            if self._compressor.status != _c.OK:
                raise error(self._compressor.status)
            self._written = 0
        if fileobj is None:
            if filename is None:
                raise TypeError("VosselFile needs a filename or a fileobj")
            opened = (given or "rb").rstrip("b") + "b"
            fileobj = self.myfileobj = builtins.open(filename, opened)
            self.name = os.fspath(filename)
        else:
            name = getattr(fileobj, "name", "") if filename is None else os.fspath(filename)
            self.name = name if isinstance(name, (str, bytes)) else ""
        self.mode = kind
        try:
            if kind == _READ:
                self._raw = _Reader(fileobj, maxbits, block_mode, header, threads)
                self._buffer = io.BufferedReader(self._raw, _BUFFER_SIZE)
                if index is not None:
                    self._raw.import_index(index)
        except BaseException:
            if self.myfileobj is not None:
                self.myfileobj.close()
            raise
        self._fileobj = fileobj

    def __repr__(self):
        return f"<vossel {self.name!r} {id(self):#x}>"

    @property
    def fileobj(self) -> Optional[IO[bytes]]:
        """The underlying file, as gzip.GzipFile has it; None once closed."""
        return self._fileobj

    @property
    def closed(self) -> bool:
        return self._fileobj is None

    def _check(self, kind=None):
        if self._fileobj is None:
            raise ValueError("I/O operation on closed file.")
        if kind is not None and self.mode != kind:
            what = "read" if kind == _READ else "write"
            raise io.UnsupportedOperation(f"{what}() on a VosselFile open for "
                                          + ("writing" if kind == _READ else "reading"))

    def readable(self) -> bool:
        self._check()
        return self.mode == _READ

    def writable(self) -> bool:
        self._check()
        return self.mode == _WRITE

    def seekable(self) -> bool:
        """For reading, whether the file seeks (else seeks go forward
        only); for writing True, as with gzip, though seeks go forward
        only (io.TextIOWrapper writes a byte order mark only to a file
        that seeks and is at its start)."""
        self._check()
        return self.mode == _WRITE or self._raw.fp_seekable()

    def fileno(self) -> int:
        self._check()
        return self._fileobj.fileno()

    # -- reading ----------------------------------------------------------

    def _got(self, out, size=-1):
        """A read's result: nothing from a stream that has not ended, but
        failed, is its error (the bytes before it have been handed out)."""
        if not out and size != 0:
            self._raw.pending_error()
        return out

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check(_READ)
        return self._got(self._buffer.read(size), size)

    def read1(self, size: int = -1) -> bytes:
        self._check(_READ)
        return self._got(self._buffer.read1(size), size)

    def readinto(self, b: ReadableBuffer) -> int:
        self._check(_READ)
        return self._got(self._buffer.readinto(b), memoryview(b).nbytes)

    def readinto1(self, b: ReadableBuffer) -> int:
        self._check(_READ)
        return self._got(self._buffer.readinto1(b), memoryview(b).nbytes)

    def peek(self, size: int = 0) -> bytes:
        """Bytes ahead without moving: at least one unless at the end."""
        self._check(_READ)
        return self._got(self._buffer.peek(size))

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check(_READ)
        return self._got(self._buffer.readline(size), size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check()
        if self.mode == _READ:
            return self._buffer.seek(offset, whence)
        # Writing: forward only, with zeros, as gzip does.
        if whence == io.SEEK_CUR:
            offset += self._written
        elif whence != io.SEEK_SET:
            raise ValueError("Seek from the end is for reading")
        if offset < self._written:
            raise OSError("Negative seek in write mode")
        zeros = bytes(min(offset - self._written, 1 << 20))
        while self._written < offset:
            self.write(zeros[:offset - self._written])
        return self._written

    def tell(self) -> int:
        self._check()
        return self._buffer.tell() if self.mode == _READ else self._written

    def export_index(self) -> bytes:
        """The index of the whole stream as bytes (following its codes to
        the end first), for import_index() or open(..., index=) later.
        Raises the stream's error for a broken stream."""
        self._check(_READ)
        return self._raw.export_index()

    def import_index(self, data: ReadableBuffer) -> None:
        """Takes an index from export_index() of this stream; ValueError
        for one that is damaged or belongs to another stream."""
        self._check(_READ)
        self._raw.import_index(data)

    # -- writing ----------------------------------------------------------

    def write(self, data: ReadableBuffer) -> int:
        self._check(_WRITE)
        with memoryview(data) as view:
            size = view.nbytes
            out = self._compressor.compress(view)
        if self._compressor.state == _c.STATE_FAILED:
            raise error(self._compressor.status)
        if out:
            self._fileobj.write(out)
        self._written += size
        return size

    def flush(self) -> None:
        """Writes what is ready to the file; the stream ends at close()."""
        self._check()
        if self.mode == _WRITE and hasattr(self._fileobj, "flush"):
            self._fileobj.flush()

    def close(self) -> None:
        fileobj = self._fileobj
        if fileobj is None:
            return
        try:
            if self.mode == _WRITE:
                out = self._compressor.flush()
                if self._compressor.status not in (_c.OK, _c.NO_SAVINGS):
                    raise error(self._compressor.status)
                fileobj.write(out)
            else:
                self._buffer.close()
        finally:
            self._fileobj = None
            myfileobj, self.myfileobj = self.myfileobj, None
            if myfileobj is not None:
                myfileobj.close()


def open(filename: Union[_Name, IO[bytes]], mode: str = "rb", *, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None,
         **settings) -> Union[VosselFile, io.TextIOWrapper]:
    """Open a stream of the format for reading, writing or appending, in
    binary mode ('rb', 'wb', 'xb', 'ab'; 'r', 'w', 'x', 'a' mean the same)
    or text mode ('rt', 'wt', 'xt', 'at', through io.TextIOWrapper with
    encoding, errors and newline), as gzip.open() does. filename is a
    name (str, bytes or path-like) or a file object, which close() leaves
    open. settings are VosselFile's: maxbits, block_mode, header, threads
    and index.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary_mode = mode.replace("t", "")
    if binary_mode not in _MODES:
        raise ValueError(f"Invalid mode: {mode!r}")
    if isinstance(filename, (str, bytes, os.PathLike)):
        binary = VosselFile(filename, binary_mode, **settings)
    elif hasattr(filename, "read") or hasattr(filename, "write"):
        binary = VosselFile(None, binary_mode, fileobj=filename, **settings)
    else:
        raise TypeError("filename must be a str or bytes object, or a file")
    if "t" in mode:
        if hasattr(io, "text_encoding"):  # 3.10 on: warns of a default encoding where asked to
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
