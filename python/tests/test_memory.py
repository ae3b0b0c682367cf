"""Reading a large stream through vossel.open in pieces holds a bounded
amount of memory, whatever the size of the stream."""
import hashlib
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import vossel

MiB = 1 << 20
PLAIN_SIZE = 200 * MiB
BOUND = 150 * MiB


def write_large_stream(path, data):
    """PLAIN_SIZE bytes of text compressed into path, piece by piece so that
    neither side is ever whole in memory; returns their SHA-256."""
    # Pieces of 4 MiB of text, each rotated by another amount, so that the
    # stream does not repeat itself block for block.
    base = data("text", 4 * MiB)
    digest = hashlib.sha256()
    packer = vossel.Compressor()
    with open(path, "wb") as out:
        for i in range(PLAIN_SIZE // len(base)):
            at = (i * 7919) % len(base)
            piece = base[at:] + base[:at]
            digest.update(piece)
            out.write(packer.compress(piece))
        out.write(packer.flush())
    return digest.hexdigest()


def test_reading_a_large_stream_in_pieces_holds_little_memory(tmp_path, data):
    if not Path("/proc/self/status").is_file():
        pytest.skip("no /proc/self/status to read the resident memory from")
    path = tmp_path / "large.Z"
    want = write_large_stream(path, data)
    # In a fresh interpreter, whose peak (VmHWM) is this reading's alone.
    script = textwrap.dedent(f"""
        import hashlib
        import vossel

        def status(field):
            for line in open("/proc/self/status"):
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024

        before = status("VmRSS")
        digest = hashlib.sha256()
        total = 0
        with vossel.open({str(path)!r}, "rb") as f:
            while piece := f.read({MiB}):
                assert len(piece) <= {MiB}
                digest.update(piece)
                total += len(piece)
        print(total, digest.hexdigest(), status("VmHWM") - before)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(Path(vossel.__file__).parents[1])] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    total, digest, growth = run.stdout.split()
    assert (int(total), digest) == (PLAIN_SIZE, want)
    assert int(growth) < BOUND, f"resident memory grew by {int(growth) / MiB:.0f} MiB"
