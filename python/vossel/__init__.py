"""Read and write LZW streams, the format of .Z files.

A stream is the magic bytes 0x1F 0x9D, a flag byte (the widest code and
whether block mode is on), then codes of 9 up to 16 bits. This module reads
and writes them as the standard library's gzip, bz2 and lzma modules do
their formats, on a C++ codec that runs without the GIL:

    >>> import vossel
    >>> packed = vossel.compress(b"to be or not to be, " * 100)
    >>> vossel.decompress(packed)[:12]
    b'to be or not'

    with vossel.open("table.csv.Z", "rt", newline="") as f:
        for row in csv.reader(f):
            ...

- compress() and decompress() convert whole buffers (anything with the
  buffer protocol, read in place).
- Compressor and Decompressor convert a stream that comes in pieces.
- open() gives a VosselFile, a binary file object (or a text one through
  io.TextIOWrapper) for reading, writing or appending, as gzip.open()
  does. Reading seeks quickly: a stream in block mode is a chain of
  blocks that decode on their own, and the file object keeps an index of
  where they begin, found as it reads or by following the codes without
  decoding them; export_index() and open(..., index=) keep it for later.
  Appending ('ab') writes a second stream after the first, which a reader
  reads as more codes of the first: only for readers that know where each
  stream begins.
- python -m vossel [-d] [-c] [-f] [FILE ...] compresses FILE to FILE.Z
  (or with -d back), as python -m gzip does.
- BadStreamError (an OSError) reports data that is not such a stream or
  holds an invalid code; EOFError a stream that was cut short; ValueError
  bad settings.

The format has no end marker: a stream ends where its data ends. Data
after a stream is read as more codes of it, never as a second stream.

Settings, as keywords: maxbits (12 to 16 to compress), block_mode (after a
full table, a clear code and a fresh table), header (the three-byte
header; without it, decompression must be told maxbits and block_mode),
threads (1 stays on the calling thread, 0 takes one per core, N takes N).
Decompression with threads other than 1 decodes the blocks of a large
stream on worker threads, with the same result. Compression with threads
other than 1 writes a slightly different stream, which every reader
decodes: its input is cut into pieces of 1 MiB compressed side by side.
"""
from ._vossel import LIBRARY_VERSION as _LIBRARY_VERSION
from ._errors import BadStreamError
from ._codec import Compressor, Decompressor, compress, decompress
from ._file import VosselFile, open

__version__ = _LIBRARY_VERSION

__all__ = [
    "BadStreamError",
    "Compressor",
    "Decompressor",
    "VosselFile",
    "compress",
    "decompress",
    "open",
]

# Shown as vossel.X in help() and in reprs, wherever they are defined.
for _name in __all__:
    globals()[_name].__module__ = __name__
del _name

from . import _registry  # noqa: E402  registers the format with fsspec, when it is installed

_registry.register()
