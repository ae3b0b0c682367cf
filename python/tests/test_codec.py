"""compress(), decompress(), Compressor and Decompressor: the bytes the
native command writes, round trips, pieces, errors and threads."""
import array

import pytest
from hypothesis import given, settings, strategies as st

import vossel
from streams import pack
from conftest import KINDS

SETTINGS = [dict(maxbits=m, block_mode=b) for m in (12, 13, 14, 15, 16) for b in (True, False)]


def command_args(s):
    return ["-c", f"-b{s['maxbits']}"] + ([] if s["block_mode"] else ["-C"])


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("s", SETTINGS, ids=lambda s: f"b{s['maxbits']}{'' if s['block_mode'] else 'C'}")
def test_same_bytes_as_the_command_both_ways(command, data, kind, s):
    plain = data(kind, 300_000)
    packed = vossel.compress(plain, **s)
    made = command(command_args(s), plain, check=False)
    assert made.returncode in (0, 9)  # 9: larger than the input, written all the same
    assert packed == made.stdout
    assert command(["-dc"], packed).stdout == plain
    assert vossel.decompress(packed) == plain
    # Without a header: the same codes, read with the settings given.
    bare = vossel.compress(plain, header=False, **s)
    assert bare == packed[3:]
    assert vossel.decompress(bare, header=False, **s) == plain


def test_parallel_layout_is_the_commands_and_independent_of_threads(command, data):
    plain = data("text", 5 << 20)
    packed = vossel.compress(plain, threads=4)
    assert packed != vossel.compress(plain)
    assert packed == vossel.compress(plain, threads=2)
    assert packed == command(["-c", "--threads=3"], plain).stdout
    assert vossel.decompress(packed, threads=1) == plain


def test_bytes_like_inputs_are_read_in_place():
    plain = b"abracadabra " * 500
    packed = vossel.compress(plain)
    for view in (bytearray(plain), memoryview(plain), array.array("B", plain), memoryview(plain)[0:]):
        assert vossel.compress(view) == packed
    assert vossel.decompress(bytearray(packed)) == plain
    assert vossel.decompress(memoryview(b"xx" + packed)[2:]) == plain
    words = array.array("I", plain[:4000])  # not bytes, but contiguous: read as its bytes
    assert vossel.decompress(vossel.compress(words)) == words.tobytes()
    try:
        import numpy
    except ImportError:
        pass
    else:
        assert vossel.compress(numpy.frombuffer(plain, dtype=numpy.uint8)) == packed
        assert vossel.decompress(numpy.frombuffer(packed, dtype=numpy.uint8)) == plain
    with pytest.raises(TypeError):
        vossel.compress("text")
    with pytest.raises(BufferError):
        vossel.compress(memoryview(plain)[::2])


def test_empty_data():
    assert vossel.compress(b"") == b"\x1f\x9d\x90"
    assert vossel.decompress(b"\x1f\x9d\x90") == b""
    assert vossel.decompress(b"") == b""


def test_threads_give_the_same_output(data):
    plain = data("text", 6 << 20) + data("binary", 3 << 20)
    packed = vossel.compress(plain)
    for threads in (0, 1, 2, 5):
        assert vossel.decompress(packed, threads=threads) == plain


@settings(max_examples=40, deadline=None)
@given(plain=st.binary(max_size=20_000) | st.sampled_from([b"a" * 70_000, bytes(range(256)) * 300]),
       cuts=st.lists(st.integers(min_value=0, max_value=5000), max_size=12),
       maxbits=st.integers(min_value=12, max_value=16), block_mode=st.booleans(),
       max_length=st.sampled_from([-1, 1, 7, 4096]))
def test_pieces_equal_whole_buffers(plain, cuts, maxbits, block_mode, max_length):
    def pieces(buffer):
        at = 0
        for n in cuts:
            yield buffer[at:at + n]
            at += n
        yield buffer[at:]

    c = vossel.Compressor(maxbits=maxbits, block_mode=block_mode)
    packed = b"".join(c.compress(p) for p in pieces(plain)) + c.flush()
    assert packed == vossel.compress(plain, maxbits=maxbits, block_mode=block_mode)

    d = vossel.Decompressor()
    out = bytearray()
    for p in pieces(packed):
        out += d.decompress(p, max_length)
        while not d.needs_input:
            got = d.decompress(b"", max_length)
            assert max_length < 0 or len(got) <= max_length
            out += got
    while not d.eof:
        out += d.flush(max_length)
    assert out == plain
    assert d.unused_data == b""
    with pytest.raises(EOFError):
        d.decompress(b"more")


def test_compressor_after_flush():
    c = vossel.Compressor()
    assert c.compress(b"abc") + c.flush() == vossel.compress(b"abc")
    with pytest.raises(ValueError):
        c.compress(b"x")
    with pytest.raises(ValueError):
        c.flush()


# An invalid code after 200 bytes: code 511, where the next free code is 456.
BAD = pack(list(range(50, 250)) + [511, 97, 98])


@pytest.mark.parametrize("data_in,kind,decoded", [
    (b"plain text, not a stream", vossel.BadStreamError, 0),
    (b"\x1f\x9d\x91", vossel.BadStreamError, 0),   # 17 bits
    (BAD, vossel.BadStreamError, 200),
    (pack([97, 98])[:-1], EOFError, 1),             # cut inside the second code
])
def test_errors(data_in, kind, decoded):
    with pytest.raises(kind) as caught:
        vossel.decompress(data_in)
    assert caught.value.decoded == decoded
    if kind is vossel.BadStreamError:
        assert isinstance(caught.value, OSError)
    # Piece by piece, the bytes before the error come first.
    d = vossel.Decompressor()
    out = bytearray()
    with pytest.raises(kind):
        for i in range(len(data_in)):
            out += d.decompress(data_in[i:i + 1])
        out += d.flush()
    assert len(out) == decoded


def test_error_messages_and_pickling():
    import pickle
    with pytest.raises(vossel.BadStreamError) as caught:
        vossel.decompress(BAD)
    assert str(caught.value) == "Invalid code in the compressed data, after 200 bytes of output"
    again = pickle.loads(pickle.dumps(caught.value))
    assert (type(again), str(again), again.decoded) == (vossel.BadStreamError, str(caught.value), 200)
    with pytest.raises(vossel.BadStreamError, match="^Not in compressed format$"):
        vossel.decompress(b"PK\x03\x04")


@pytest.mark.parametrize("call", [
    lambda: vossel.compress(b"x", maxbits=11),
    lambda: vossel.compress(b"x", maxbits=17),
    lambda: vossel.Compressor(maxbits=8),
    lambda: vossel.decompress(b"x", header=False, maxbits=17),
    lambda: vossel.Decompressor(header=False, maxbits=-1),
    lambda: vossel.decompress(b"x", threads=-1),
])
def test_bad_settings(call):
    with pytest.raises(ValueError):
        call()


def test_max_length_zero_keeps_everything_for_later():
    packed = vossel.compress(b"hello world")
    d = vossel.Decompressor()
    assert d.decompress(packed, 0) == b""
    assert not d.needs_input
    assert d.decompress(b"", 5) == b"hello"
    assert d.decompress(b"") + d.flush() == b" world"
    assert d.eof


def test_one_object_shared_by_threads_takes_turns():
    # Calls from several threads at once take turns on the object's lock,
    # so that its counts stay whole. (The order in which the threads then
    # collect their output is theirs, so the stream is not checked.)
    import threading
    piece = bytes(range(256)) * 64 + b"a quick brown fox " * 1000
    c = vossel.Compressor()
    parts = []

    def feed():
        for _ in range(40):
            parts.append(c.compress(piece))

    workers = [threading.Thread(target=feed) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    last = c.flush()
    assert c._c.bytes_in == len(piece) * 160
    assert c._c.bytes_out == sum(map(len, parts)) + len(last)


def test_checkpoints_of_the_extension_resume_the_stream(data):
    # The layer under VosselFile's seeking: the decompressor notes where
    # blocks begin, the scanner finds the same places without decoding,
    # and each decodes on its own to the rest of the output.
    from vossel import _vossel
    plain = data("text", 3 << 20)
    packed = vossel.compress(plain, maxbits=12)
    d = _vossel.Decompressor(16, True, True, 4, True)
    assert d.decompress(packed) + d.finish() == plain
    points = d.take_checkpoints()
    s = _vossel.Scanner(16, True, True)
    s.update(packed)
    assert s.finish() == _vossel.OK and s.bytes_out == len(plain)
    assert s.take_checkpoints() == points
    assert len(points) > 20 and points[0] == (3, 0)
    for at_in, at_out in points[1::7]:
        assert vossel.decompress(packed[at_in:], header=False, maxbits=12) == plain[at_out:]
