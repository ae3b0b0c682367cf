"""python -m vossel, run as a user runs it: real files in a temporary
folder, the bytes against the native command's, standard error and the
exit code, and the files left behind."""
import os
import subprocess
import sys

import pytest

import vossel


def run(args, cwd, input=b""):
    env = dict(os.environ)
    # The package under test, wherever it was found for this process.
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(vossel.__file__))
    return subprocess.run([sys.executable, "-m", "vossel", *args], input=input, cwd=cwd, env=env,
                          capture_output=True)


def test_compress_and_decompress_files(command, data, tmp_path):
    plain = data("text", 400_000)
    (tmp_path / "book").write_bytes(plain)
    os.chmod(tmp_path / "book", 0o640)
    done = run(["book"], tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    packed = (tmp_path / "book.Z").read_bytes()
    assert packed == command(["-c", str(tmp_path / "book")]).stdout
    assert (tmp_path / "book").read_bytes() == plain  # kept, as python -m gzip keeps it
    assert oct((tmp_path / "book.Z").stat().st_mode & 0o777) == oct(0o640)
    os.unlink(tmp_path / "book")
    done = run(["-d", "book.Z"], tmp_path)
    assert (done.returncode, done.stderr) == (0, b"")
    assert (tmp_path / "book").read_bytes() == plain
    assert sorted(os.listdir(tmp_path)) == ["book", "book.Z"]  # no temporary file left
    # -c: to standard output, no file made.
    done = run(["-dc", "book.Z"], tmp_path)
    assert (done.returncode, done.stdout) == (0, plain)
    assert run(["-c", "book"], tmp_path).stdout == packed


@pytest.mark.parametrize("args", [[], ["-"]])
def test_standard_input_to_standard_output(command, data, tmp_path, args):
    plain = data("binary", 200_000)
    packed = run(args, tmp_path, plain).stdout
    assert packed == command(["-c"], plain).stdout
    assert run(["-d", *args], tmp_path, packed).stdout == plain
    assert run(["-d", *args], tmp_path, b"").stdout == b""
    bad = run(["-d", *args], tmp_path, b"junk")
    assert (bad.returncode, bad.stdout, bad.stderr) == (1, b"", b"python -m vossel: stdin: Not in compressed format\n")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("files, args, message", [
    ({"a": b"x", "a.Z": b"old"}, ["a"], "a.Z: already exists; not overwritten (use -f to overwrite it)"),
    ({"a": b"old", "a.Z": None}, ["-d", "a.Z"], "a: already exists; not overwritten (use -f to overwrite it)"),
    ({"a": b"x"}, ["-d", "a"], "a: name does not end in .Z; not decompressed"),
    ({"a.Z": None}, ["a.Z"], "a.Z: name already ends in .Z; not compressed"),
    ({}, ["missing"], "missing: No such file or directory"),
    ({"bad.Z": b"not compressed"}, ["-d", "bad.Z"], "bad.Z: Not in compressed format"),
    ({"cut.Z": "cut"}, ["-d", "cut.Z"],
     "cut.Z: Compressed data ended before the end of the stream: it was cut short"),
], ids=["exists", "exists-d", "no-suffix", "has-suffix", "missing", "not-a-stream", "cut"])
def test_refusals_and_errors(data, tmp_path, files, args, message):
    packed = vossel.compress(data("text", 50_000))
    for name, content in files.items():
        content = packed if content is None else packed[:len(packed) // 2] if content == "cut" else content
        (tmp_path / name).write_bytes(content)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    done = run(args, tmp_path)
    assert (done.returncode, done.stderr.decode()) == (1, f"python -m vossel: {message}\n")
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before  # nothing made or changed


def test_force_overwrites_and_errors_do_not_stop_the_others(data, tmp_path):
    plain = data("text", 30_000)
    (tmp_path / "a").write_bytes(plain)
    (tmp_path / "a.Z").write_bytes(b"old")
    done = run(["-f", "missing", "a"], tmp_path)
    assert done.returncode == 1
    assert done.stderr == b"python -m vossel: missing: No such file or directory\n"
    assert vossel.decompress((tmp_path / "a.Z").read_bytes()) == plain


def test_reader_of_standard_output_going_away(data, tmp_path):
    (tmp_path / "big.Z").write_bytes(vossel.compress(data("text", 4 << 20)))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(vossel.__file__)))
    # Far more output than a pipe holds, so that the command is still
    # writing when the pipe is closed.
    with subprocess.Popen([sys.executable, "-m", "vossel", "-dc", "big.Z"], cwd=tmp_path, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as p:
        assert p.stdout.read(5) == data("text", 5)
        p.stdout.close()
        stderr = p.stderr.read()
    assert (p.returncode, stderr) == (1, b"")


def test_installed_script_names_itself(tmp_path):
    # The package's console script (pyvossel) runs main() with its own name.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(vossel.__file__)))
    done = subprocess.run([sys.executable, "-c", "import sys; sys.argv[0] = '/bin/pyvossel'; "
                           "from vossel.__main__ import main; sys.exit(main())", "missing"],
                          cwd=tmp_path, env=env, capture_output=True)
    assert (done.returncode, done.stderr) == (1, b"pyvossel: missing: No such file or directory\n")


def test_help():
    done = run(["--help"], None)
    assert done.returncode == 0
    assert done.stdout.startswith(b"usage: python -m vossel [-h] [-d] [-c] [-f] [FILE ...]")
    for option in (b"-d, --decompress", b"-c, --stdout", b"-f, --force"):
        assert option in done.stdout
