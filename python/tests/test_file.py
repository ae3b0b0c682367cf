"""vossel.open() and VosselFile against what io and gzip lead a user to
expect: reads of every size, lines, seeking over block edges, text mode,
the standard library's readers on top, appending, errors and the index."""
import csv
import io
import os
import pathlib
import shutil
import struct
import tarfile
import tracemalloc

import pytest
from hypothesis import given, settings, strategies as st

import vossel
from vossel import _file
from streams import pack

@pytest.fixture(scope="module")
def small_blocks(data):
    """(plain, packed): text in some 40 blocks of 12-bit codes."""
    plain = data("text", 300_000)
    return plain, vossel.compress(plain, maxbits=12)


@pytest.fixture(scope="module")
def large(data):
    """(plain, packed): large enough for the parallel decoder to take over."""
    plain = data("text", 4 << 20)
    return plain, vossel.compress(plain)


def checkpoints(index):
    """The (bytes_in, bytes_out) entries of an exported index."""
    count = struct.unpack_from("<Q", index, 24)[0]
    return [struct.unpack_from("<QQ", index, 32 + 16 * i) for i in range(count)]


class Counting(io.RawIOBase):
    """A seekable file over bytes that counts what is read from it, and
    can pretend it cannot seek."""

    def __init__(self, payload, seekable=True):
        self._b = io.BytesIO(payload)
        self._seekable = seekable
        self.taken = 0

    def readable(self):
        return True

    def seekable(self):
        return self._seekable

    def readinto(self, b):
        n = self._b.readinto(b)
        self.taken += n
        return n

    def seek(self, offset, whence=io.SEEK_SET):
        if not self._seekable:
            raise io.UnsupportedOperation("seek")
        return self._b.seek(offset, whence)

    def tell(self):
        return self._b.tell()


# -- reading ---------------------------------------------------------------

@pytest.mark.parametrize("size", [1, 7, 4097, 1 << 20, 64 << 20, -1])
@pytest.mark.parametrize("threads", [0, 1])
def test_reads_of_every_size_give_the_stream(large, size, threads):
    plain, packed = large
    with vossel.open(io.BytesIO(packed), threads=threads) as f:
        parts = []
        while True:
            part = f.read(size)
            assert f.read(0) == b""
            if not part:
                break
            assert len(part) == size or size < 0 or f.read(1) == b""
            parts.append(part)
        assert b"".join(parts) == plain
        assert f.tell() == len(plain)


def test_read1_readinto_and_peek(small_blocks):
    plain, packed = small_blocks
    f = vossel.open(io.BytesIO(packed))
    ahead = f.peek(1)
    assert ahead and plain.startswith(ahead) and f.tell() == 0
    got = bytearray()
    buffer = bytearray(5000)
    while True:
        part = f.read1(3000)
        assert len(part) <= 3000
        if not part:
            break
        got += part
        n = f.readinto1(memoryview(buffer)[:1001])
        got += buffer[:n]
        n = f.readinto(buffer)
        got += buffer[:n]
    assert got == plain
    assert f.peek(1) == b"" and f.read1() == b""


def test_lines_across_block_edges(small_blocks):
    plain, packed = small_blocks
    lines = plain.splitlines(keepends=True)
    assert list(vossel.open(io.BytesIO(packed))) == lines
    assert vossel.open(io.BytesIO(packed)).readlines() == lines
    f = vossel.open(io.BytesIO(packed))
    assert [f.readline(5) for _ in range(3)] == [plain[:5], plain[5:10], plain[10:15]]


@pytest.mark.parametrize("threads", [0, 1])
def test_reading_takes_bounded_memory(threads):
    # 256 MiB of zeros in some 40 KB: a reader that decoded a piece of
    # the file at once would hold a hundred MB or more.
    c = vossel.Compressor()
    zeros = bytes(1 << 20)
    packed = b"".join(c.compress(zeros) for _ in range(256)) + c.flush()
    f = vossel.open(io.BytesIO(packed), threads=threads)
    tracemalloc.start()
    try:
        total = 0
        while part := f.read(1 << 16):
            total += len(part)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert total == 256 << 20
    assert peak < 8 << 20


def test_empty_file_reads_as_nothing(tmp_path):
    path = tmp_path / "empty.Z"
    path.write_bytes(b"")
    with vossel.open(path) as f:
        assert f.read() == b"" and f.seek(0, io.SEEK_END) == 0 and f.tell() == 0
        index = f.export_index()
    with vossel.open(path, index=index) as f:  # its index has no entries
        assert f.read() == b""
    with pytest.raises(ValueError):
        vossel.open(io.BytesIO(vossel.compress(b"x")), index=index)


# -- errors ----------------------------------------------------------------

@pytest.fixture(scope="module")
def late_error(large):
    """(prefix, damaged): a large stream with a byte changed far in, so
    that a code there is invalid; prefix is what comes out before it."""
    plain, packed = large
    for at in range(len(packed) * 3 // 4, len(packed), 997):
        damaged = packed[:at] + bytes([packed[at] ^ 0xFF]) + packed[at + 1:]
        try:
            vossel.decompress(damaged, threads=1)
        except vossel.BadStreamError as e:
            if e.decoded > len(plain) // 2:
                return plain[:e.decoded], damaged
    raise AssertionError("no change of a byte gave an invalid code")


def read_in_pieces(f, size):
    """The bytes read before the exception, and the exception."""
    got = bytearray()
    with pytest.raises((vossel.BadStreamError, EOFError)) as caught:
        while True:
            part = f.read(size)
            assert part, "the end came without the error"
            got += part
    return bytes(got), caught.value


@pytest.mark.parametrize("threads", [0, 1])
def test_bytes_before_an_invalid_code_come_first(late_error, threads):
    prefix, damaged = late_error
    got, e = read_in_pieces(vossel.open(io.BytesIO(damaged), threads=threads), 1000)
    assert isinstance(e, vossel.BadStreamError) and got == prefix and e.decoded == len(prefix)
    f = vossel.open(io.BytesIO(damaged), threads=threads)
    with pytest.raises(vossel.BadStreamError):
        f.read()
    with pytest.raises(vossel.BadStreamError):  # and again: the error stays
        f.read(1)
    # A seek before the error reads again; one beyond it meets the error.
    assert f.seek(100) == 100 and f.read(10) == prefix[100:110]
    with pytest.raises(vossel.BadStreamError):
        f.seek(len(prefix) + 1)
    with pytest.raises(vossel.BadStreamError):
        f.seek(0, io.SEEK_END)
    with pytest.raises(vossel.BadStreamError):
        f.export_index()


@pytest.mark.parametrize("threads", [0, 1])
def test_cut_stream_gives_its_bytes_then_eof_error(large, threads):
    plain, packed = large
    cut = packed[:len(packed) // 2 + 1]
    d = vossel.Decompressor()
    before = d.decompress(cut)
    with pytest.raises(EOFError):
        d.flush()
    assert len(before) > len(plain) // 3
    for size in (4096, 1 << 20):
        got, e = read_in_pieces(vossel.open(io.BytesIO(cut), threads=threads), size)
        assert isinstance(e, EOFError) and got == before
    f = vossel.open(io.BytesIO(cut), threads=threads)
    assert len(f.read(len(before) - 5)) == len(before) - 5
    assert f.read(0) == b"" and f.peek(1) and f.read1(10) == before[-5:]
    with pytest.raises(EOFError):
        f.read1(10)
    with pytest.raises(EOFError):  # every read after that raises too
        f.readline()


@pytest.mark.parametrize("payload, before, message", [
    (b"not a stream at all", b"", "Not in compressed format"),
    (pack([97, 98, 300]), b"ab",  # code 300 before the table has it
     "Invalid code in the compressed data, after 2 bytes of output"),
    (b"\x1f\x9d\x91" + b"\x00" * 10, b"", "Compressed with more than 16 bits"),
], ids=["not-a-stream", "invalid-code", "too-many-bits"])
def test_bad_data(payload, before, message):
    f = vossel.open(io.BytesIO(payload))
    got = b""
    with pytest.raises(vossel.BadStreamError) as caught:
        while True:
            got += f.read(1)
    assert (got, str(caught.value)) == (before, message)


# -- seeking ---------------------------------------------------------------

def test_seek_to_every_checkpoint_and_beside_it(small_blocks):
    plain, packed = small_blocks
    f = vossel.open(io.BytesIO(packed), threads=1)
    points = checkpoints(f.export_index())
    assert len(points) > 30
    edges = [out + d for _, out in points for d in (-1, 0, 1) if out + d >= 0]
    for order in (edges, edges[::-1]):
        for at in order:
            assert f.seek(at) == at
            assert f.read(3) == plain[at:at + 3]
            assert f.tell() == at + 3
    # Relative to here and to the end.
    assert f.seek(1000) == 1000
    assert f.seek(-600, io.SEEK_CUR) == 400 and f.read(4) == plain[400:404]
    assert f.seek(-10, io.SEEK_END) == len(plain) - 10 and f.read() == plain[-10:]
    # Outside the stream, as gzip: the start, or the end.
    assert f.seek(-5) == 0 and f.read(2) == plain[:2]
    assert f.seek(len(plain) + 99) == len(plain) and f.read() == b""
    with pytest.raises(ValueError):
        f.seek(0, 3)


@pytest.mark.parametrize("threads", [0, 1])
def test_index_found_by_reading_serves_seeks(large, threads):
    plain, packed = large
    scanned = vossel.open(io.BytesIO(packed)).export_index()
    source = Counting(packed)
    f = vossel.open(source, threads=threads)
    assert f.read() == plain
    # Reading found every checkpoint a scan finds, on worker threads too.
    source.taken = 0
    assert f.export_index() == scanned and source.taken == 0
    points = checkpoints(scanned)
    longest = max(b[0] - a[0] for a, b in zip(points, points[1:]))
    for i in (len(points) // 2, 3, len(points) - 2, len(points) - 2, 1):
        at = points[i][1] + 5
        source.taken = 0
        f.seek(at)
        assert f.read(1) == plain[at:at + 1]
        assert source.taken <= longest + _file._PIECE  # one block's decoding at most


def test_seek_far_ahead_scans_instead_of_decoding(large):
    plain, packed = large
    source = Counting(packed)
    f = vossel.open(source, threads=1)
    f.seek(len(plain) - 100)
    assert f.read() == plain[-100:]
    # The file is read once to find the checkpoints, and one block again.
    assert source.taken < len(packed) + 2 * _file._PIECE


def test_stream_without_block_mode_seeks_from_the_start(data):
    plain = data("text", 200_000)
    f = vossel.open(io.BytesIO(vossel.compress(plain, maxbits=12, block_mode=False)), threads=1)
    assert checkpoints(f.export_index()) == [(3, 0)]
    for at in (150_000, 10, 199_999, 70_000):
        f.seek(at)
        assert f.read(7) == plain[at:at + 7]


def test_seek_on_a_file_that_cannot_seek(small_blocks):
    plain, packed = small_blocks
    f = vossel.open(Counting(packed, seekable=False))
    assert not f.seekable()
    assert f.seek(50_000) == 50_000 and f.read(5) == plain[50_000:50_005]
    with pytest.raises(io.UnsupportedOperation):
        f.seek(1000)
    assert f.seek(0, io.SEEK_END) == len(plain) and f.read() == b""
    with pytest.raises(io.UnsupportedOperation):  # reads to the end, as gzip, and cannot go back
        vossel.open(Counting(packed, seekable=False)).seek(-3, io.SEEK_END)


@settings(max_examples=60, deadline=None)
@given(moves=st.lists(st.tuples(st.sampled_from([io.SEEK_SET, io.SEEK_CUR, io.SEEK_END]),
                                st.integers(-400_000, 400_000), st.integers(0, 20_000)),
                      min_size=1, max_size=12),
       threads=st.sampled_from([0, 1]))
def test_random_seeks_read_what_the_plain_bytes_hold(small_blocks, moves, threads):
    plain, packed = small_blocks
    f = vossel.open(io.BytesIO(packed), threads=threads)
    here = 0
    for whence, offset, size in moves:
        base = {io.SEEK_SET: 0, io.SEEK_CUR: here, io.SEEK_END: len(plain)}[whence]
        here = min(max(base + offset, 0), len(plain))
        assert f.seek(offset, whence) == here
        assert f.read(size) == plain[here:here + size]
        here = min(here + size, len(plain))
        assert f.tell() == here


# -- the index -------------------------------------------------------------

def test_exported_index_is_taken_back(small_blocks, tmp_path):
    plain, packed = small_blocks
    path = tmp_path / "s.Z"
    path.write_bytes(packed)
    with vossel.open(path) as f:
        f.read(1000)
        index = f.export_index()
        assert f.read(10) == plain[1000:1010]  # exporting does not move
    assert index.startswith(b"VZX\x00\x01")
    points = checkpoints(index)
    source = Counting(packed)
    f = vossel.open(source, index=index, threads=1)
    at = points[-1][1] + 3
    assert f.seek(at) == at and f.read(5) == plain[at:at + 5]
    assert f.seek(0, io.SEEK_END) == len(plain)
    assert source.taken < len(packed) - points[-1][0] + _file._PIECE + 3  # no scan from the start
    g = vossel.open(path)
    g.import_index(index)
    assert g.export_index() == index


def bad_index(index, other):
    head = bytearray(index[:32])
    points = checkpoints(index)
    entries = b"".join(struct.pack("<QQ", *p) for p in points)
    swapped = b"".join(struct.pack("<QQ", *p) for p in points[:1] + points[2:3] + points[1:2] + points[3:])
    return {
        "magic": b"XXXX" + index[4:],
        "version": index[:4] + b"\x09" + index[5:],
        "short": index[:20],
        "cut-entries": index[:-8],
        "order": bytes(head) + swapped,
        "first": bytes(head) + struct.pack("<QQ", 0, 0) + entries[16:],
        "size": index[:8] + struct.pack("<Q", struct.unpack_from("<Q", index, 8)[0] + 1) + index[16:],
        "settings": index[:5] + b"\x8f" + index[6:],
        "pad": index[:7] + b"\x01" + index[8:],
        "other-stream": other,
    }


@pytest.mark.parametrize("kind", ["magic", "version", "short", "cut-entries", "order", "first", "size",
                                  "settings", "pad", "other-stream"])
def test_bad_index_is_refused(small_blocks, data, kind):
    plain, packed = small_blocks
    index = vossel.open(io.BytesIO(packed)).export_index()
    other = vossel.open(io.BytesIO(vossel.compress(data("binary", 100_000), maxbits=12))).export_index()
    with pytest.raises(ValueError):
        vossel.open(io.BytesIO(packed), index=bad_index(index, other)[kind])
    # Refused, the file object still reads.
    f = vossel.open(io.BytesIO(packed))
    with pytest.raises(ValueError):
        f.import_index(bad_index(index, other)[kind])
    f.seek(123_456)
    assert f.read(3) == plain[123_456:123_459]


# -- text mode, and the standard library on top ----------------------------

TEXT = "première ligne\nzweite Zeile\r\ntroisième\rlast … line\n" * 300


@pytest.mark.parametrize("encoding", ["utf-8", "latin-1", "utf-16"])
@pytest.mark.parametrize("newline", [None, "", "\r\n"])
def test_text_mode_as_io_text_wrapper(tmp_path, encoding, newline):
    text = TEXT if encoding != "latin-1" else TEXT.replace("…", "...")
    expected = io.BytesIO()
    with io.TextIOWrapper(expected, encoding=encoding, newline=newline, write_through=True) as w:
        w.write(text)
        encoded = expected.getvalue()
    path = tmp_path / "t.Z"
    with vossel.open(path, "wt", encoding=encoding, newline=newline) as f:
        f.write(text)
    assert vossel.decompress(path.read_bytes()) == encoded
    model = io.TextIOWrapper(io.BytesIO(encoded), encoding=encoding, newline=newline)
    with vossel.open(path, "rt", encoding=encoding, newline=newline) as f:
        assert [f.readline() for _ in range(5)] == [model.readline() for _ in range(5)]
        mark, model_mark = f.tell(), model.tell()
        assert f.read(2000) == model.read(2000)
        f.seek(mark)
        model.seek(model_mark)
        assert f.read() == model.read()


def test_csv_through_text_mode(tmp_path):
    rows = [["id", "name", "note"]] + [[str(i), f"n{i}", "a, \"quoted\"\nfield" * (i % 3)] for i in range(2000)]
    path = tmp_path / "table.csv.Z"
    with vossel.open(path, "wt", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows(rows)
    with vossel.open(path, "rt", newline="", encoding="utf-8") as f:
        assert list(csv.reader(f)) == rows


@pytest.fixture(scope="module")
def tar_archive(data):
    """(members, packed tar): a few files, one spanning many blocks."""
    members = {"a.txt": data("text", 50_000), "big.bin": data("binary", 400_000),
               "empty": b"", "z.txt": data("text", 3000)}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as tar:
        for name, content in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))
    return members, vossel.compress(out.getvalue(), maxbits=12)


def test_tarfile_reads_through_it(tar_archive):
    members, packed = tar_archive
    with tarfile.open(fileobj=vossel.open(io.BytesIO(packed)), mode="r|") as tar:
        got = {m.name: tar.extractfile(m).read() for m in tar}
    assert got == members
    # Random access: the last member first, then the others.
    with tarfile.open(fileobj=vossel.open(io.BytesIO(packed)), mode="r:") as tar:
        names = tar.getnames()
        assert {n: tar.extractfile(n).read() for n in reversed(names)} == members


def test_copyfileobj_both_ways(command, data, tmp_path):
    plain = data("binary", 700_000)
    (tmp_path / "p").write_bytes(plain)
    with open(tmp_path / "p", "rb") as source, vossel.open(tmp_path / "p.Z", "wb") as target:
        shutil.copyfileobj(source, target, 65_537)
    assert (tmp_path / "p.Z").read_bytes() == command(["-c", str(tmp_path / "p")]).stdout
    with vossel.open(tmp_path / "p.Z") as source, open(tmp_path / "back", "wb") as target:
        shutil.copyfileobj(source, target)
    assert (tmp_path / "back").read_bytes() == plain


# -- writing ---------------------------------------------------------------

def test_append_writes_a_second_stream(tmp_path, data):
    first, second = data("text", 20_000), data("binary", 30_000)
    path = tmp_path / "two.Z"
    with vossel.open(path, "wb") as f:
        f.write(first)
    size = path.stat().st_size
    with vossel.open(path, "ab", maxbits=13) as f:
        assert f.write(memoryview(second)) == len(second)
        assert f.tell() == len(second)
    whole = path.read_bytes()
    assert whole == vossel.compress(first) + vossel.compress(second, maxbits=13)
    # Read as one: the second header is more codes of the first stream.
    try:
        assert vossel.open(path).read() != first + second
    except (vossel.BadStreamError, EOFError):
        pass
    # A reader that knows where the second begins reads each.
    assert vossel.decompress(whole[:size]) == first
    with open(path, "rb") as raw:
        raw.seek(size)
        f = vossel.open(raw)
        assert f.read() == second
        assert f.seek(5) == 5 and f.read(5) == second[5:10]  # from where the stream begins


def test_write_modes_and_names(tmp_path):
    path = tmp_path / "w.Z"
    with vossel.open(str(path), "w") as f:  # 'w' is binary, as with gzip
        assert f.write(b"abc" * 100) == 300 and f.tell() == 300
        assert f.seek(310) == 310  # forward, with zeros
        with pytest.raises(OSError):
            f.seek(0)
        assert (f.writable(), f.readable(), f.seekable()) == (True, False, True)
        with pytest.raises(io.UnsupportedOperation):
            f.read()
        assert f.name == str(path) and f.mode == "wb"
    assert vossel.decompress(path.read_bytes()) == b"abc" * 100 + bytes(10)
    with pytest.raises(FileExistsError):
        vossel.open(path, "xb")
    with pytest.raises(ValueError):  # bad settings: the file is left as it was
        vossel.open(path, "wb", maxbits=17)
    assert vossel.decompress(path.read_bytes()) == b"abc" * 100 + bytes(10)
    with vossel.open(os.fsencode(path)) as f:
        assert f.read(3) == b"abc" and f.mode == "rb" and f.name == os.fsencode(path)
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")
    with vossel.open(pathlib.Path(tmp_path / "x.Z"), "xb", maxbits=12, block_mode=False) as f:
        f.write(b"x")
    assert (tmp_path / "x.Z").read_bytes()[:3] == b"\x1f\x9d\x0c"


@pytest.mark.parametrize("mode, kwargs, error", [
    ("rbt", {}, ValueError),
    ("rtb", {}, ValueError),
    ("z", {}, ValueError),
    ("r+b", {}, ValueError),
    ("rb", {"encoding": "utf-8"}, ValueError),
    ("wb", {"errors": "strict"}, ValueError),
    ("rb", {"newline": "\n"}, ValueError),
    ("wb", {"maxbits": 8}, ValueError),
    ("rb", {"threads": -1}, ValueError),
    ("wb", {"index": b""}, ValueError),
    ("rb", {"colour": 1}, TypeError),
])
def test_bad_arguments(mode, kwargs, error):
    with pytest.raises(error):
        vossel.open(io.BytesIO(vossel.compress(b"x")), mode, **kwargs)


def test_open_needs_a_name_or_a_file():
    with pytest.raises(TypeError):
        vossel.open(42)


# -- closing ---------------------------------------------------------------

def test_closed_file_refuses_everything(tmp_path):
    given = io.BytesIO(vossel.compress(b"some bytes\n" * 10))
    f = vossel.open(given)
    f.read(3)
    f.close()
    f.close()  # again: nothing
    assert f.closed and not given.closed
    for call in (f.read, f.read1, f.peek, f.readline, f.tell, f.seekable, f.readable, f.fileno,
                 f.export_index, lambda: f.readinto(bytearray(3)), lambda: f.seek(0),
                 lambda: next(iter(f)), lambda: f.import_index(b""), f.__enter__):
        with pytest.raises(ValueError):
            call()
    w = vossel.open(tmp_path / "c.Z", "wb")
    w.close()
    for call in (lambda: w.write(b"x"), w.flush, w.writable):
        with pytest.raises(ValueError):
            call()


def test_fileno_and_the_file_of_a_name(tmp_path):
    path = tmp_path / "f.Z"
    path.write_bytes(vossel.compress(b"data"))
    with open(path, "rb") as raw:
        with vossel.open(raw) as f:
            assert f.fileno() == raw.fileno() and f.name == str(path) and f.read() == b"data"
            assert f.fileobj is raw
        assert not raw.closed
    with pytest.raises(io.UnsupportedOperation):
        vossel.open(io.BytesIO(path.read_bytes())).fileno()
    f = vossel.open(path)
    inner = f.myfileobj
    f.close()
    assert inner.closed
