#!/usr/bin/env python3
"""Python-level benchmark of the vossel package, as ratios in one run.

- vossel.decompress against gzip.decompress, bz2.decompress and
  lzma.decompress of the same data in their own formats (text, binary and
  a 100 MiB text stream), in the process;
- vossel.decompress against the native command on the 100 MiB stream:
  whole processes to /dev/null and to a file, and the in-process time;
- vossel.open(...).read() against gzip.open(...).read();
- a seek() to a random offset of a 1 GB stream, its index exported once
  and given to open(), against reading up to that offset;
- decompression with threads=0 against threads=1;
- the peak resident memory of reading the 1 GB stream through open() in
  pieces of 1 MiB.

Whole processes are started through GNU time, as bench.py starts them (its
runner is used); in-process times come from time.perf_counter. One untimed
warm-up run of everything checks every output, then --rounds rounds run
every measurement once, the two sides of a pair alternating which goes
first; the report gives medians. Results in bench/results/<label>.md.

Run it with an interpreter that has the package (installed, or built in
place in python/, which is found by itself):

    /usr/bin/python3 bench/python_bench.py --vossel build/vossel [--quick]
"""
import argparse
import bz2
import gzip
import hashlib
import lzma
import os
import platform
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))
import bench  # noqa: E402  the inputs and the whole-process runner
from bench import MiB, Job, cpu_model, die, log, run_once  # noqa: E402

try:
    import vossel
except ImportError:
    sys.path.insert(0, str(REPO / "python"))
    try:
        import vossel
    except ImportError as e:
        die(f"the vossel package cannot be imported ({e}): build it with "
            "`cd python && python3 setup.py build_ext --inplace` or install it")

PACKAGE_DIR = Path(vossel.__file__).resolve().parents[1]

# Full sizes in bytes; --quick divides them by 20, as bench.py does.
SIZES = {"text": 20 * MiB, "binary": 20 * MiB, "text-100m": 100 * MiB}
LARGE_FACTOR = 10          # text-1g: text-100m repeated 10 times, as bench.py's
PIECE = MiB                # the pieces open() is read in
SEEK_READ = 4096           # bytes read after the seek, and at the end of the reading
SEED = 20241224

# A whole Python process that decompresses a file to stdout, and one that
# reads a stream through open() in pieces and prints their SHA-256.
DECOMPRESS = ("import sys, vossel\n"
              "with open(sys.argv[1], 'rb') as f:\n"
              "    sys.stdout.buffer.write(vossel.decompress(f.read()))\n")
COPY_PIECES = ("import shutil, sys, vossel\n"
               "with vossel.open(sys.argv[1]) as f:\n"
               f"    shutil.copyfileobj(f, sys.stdout.buffer, {PIECE})\n")
READ_PIECES = ("import hashlib, sys, vossel\n"
               "digest = hashlib.sha256()\n"
               "with vossel.open(sys.argv[1]) as f:\n"
               f"    while piece := f.read({PIECE}):\n"
               "        digest.update(piece)\n"
               "print(digest.hexdigest())\n")


# ---------------------------------------------------------------- inputs

def command_output(argv, src, dest, ok=(0,)):
    """argv with src on stdin and dest as stdout, unless dest is newer."""
    if dest.is_file() and dest.stat().st_mtime >= src.stat().st_mtime and dest.stat().st_size:
        return dest
    tmp = dest.with_name(dest.name + ".part")
    with open(src, "rb") as fin, open(tmp, "wb") as fout:
        code = subprocess.run(argv, stdin=fin, stdout=fout).returncode
    if code not in ok:
        die(f"{' '.join(map(str, argv))} < {src}: exit code {code}")
    tmp.rename(dest)
    return dest


def make_large_stream(cfg, text, dest):
    """text repeated LARGE_FACTOR times, compressed by the command on the
    fly (the plain gigabyte is never written); its SHA-256 beside it."""
    digest_file = dest.with_name(dest.name + ".sha256")
    if dest.is_file() and digest_file.is_file() and dest.stat().st_mtime >= text.stat().st_mtime:
        return dest, digest_file.read_text().strip()
    log(f"input text-1g.Z: compressing {text.stat().st_size * LARGE_FACTOR:,} bytes")
    data = text.read_bytes()
    digest = hashlib.sha256()
    tmp = dest.with_name(dest.name + ".part")
    with open(tmp, "wb") as out:
        proc = subprocess.Popen([str(cfg.vossel), "-c"], stdin=subprocess.PIPE, stdout=out)
        for _ in range(LARGE_FACTOR):
            proc.stdin.write(data)
            digest.update(data)
        proc.stdin.close()
        if proc.wait() != 0:
            die(f"{cfg.vossel} -c: exit code {proc.returncode} on text-1g")
    tmp.rename(dest)
    digest_file.write_text(digest.hexdigest() + "\n")
    return dest, digest.hexdigest()


def prepare(cfg):
    inp = cfg.work / "inputs"
    inp.mkdir(parents=True, exist_ok=True)
    paths = {}
    for name, full in SIZES.items():
        p = inp / name
        size = full // cfg.divisor
        if not (p.is_file() and p.stat().st_size == size):
            log(f"input {name}: generating {size:,} bytes")
            if name == "binary":
                bench.make_binary(p, size)
            else:
                bench.make_text(p, size, cfg.corpus)
        v = str(cfg.vossel)
        paths[name] = {
            "plain": p,
            "Z": command_output([v, "-c"], p, inp / f"{name}.Z", ok=(0, 9)),
            "gz": command_output(["gzip", "-6", "-c"], p, inp / f"{name}.gz"),
            "bz2": command_output(["bzip2", "-9", "-c"], p, inp / f"{name}.bz2"),
            "xz": command_output(["xz", "-1", "-T1", "-c"], p, inp / f"{name}.xz"),
        }
    big = paths["text-100m"]
    big["parallel"] = command_output([str(cfg.vossel), "-c", "--threads=0"], big["plain"],
                                     inp / "text-100m.parallel.Z")
    paths["text-1g"], cfg.large_digest = make_large_stream(cfg, big["plain"], inp / "text-1g.Z")
    cfg.large_size = big["plain"].stat().st_size * LARGE_FACTOR
    return paths


# ---------------------------------------------------------------- measuring

class Side:
    """One side of a comparison: run(round) returns seconds (and for whole
    processes also records the peak RSS in KiB)."""

    def __init__(self, label, run):
        self.label = label
        self.run = run
        self.seconds = []
        self.rss = []

    @property
    def median(self):
        return statistics.median(self.seconds)


class Pair:
    """A measurement: `a` (vossel's) against `b`, over `size` bytes of
    output; check(), if any, runs once after the warm-up."""

    def __init__(self, section, name, a, b, size, check=None):
        self.section = section
        self.name = name
        self.a = a
        self.b = b
        self.size = size
        self.check = check


def clock(fn):
    """The time of fn(), right after an untimed call of it. On the virtual
    machine this was written on, memory left free for a fraction of a
    second goes back to the host and is faulted in again at its next use,
    which cost the first 100 MB decompression after a pause up to 200 ms
    on top of 25 ms; the untimed call puts both sides of a pair on the
    same footing."""
    fn()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def process_side(cfg, label, argv, stdout=None):
    """A whole process through bench.py's runner (GNU time, output to
    stdout or /dev/null), timed right after an untimed run of the same
    command, for the reason clock() gives: a process that takes 180 MB
    otherwise pays for the memory that the run before it gave back."""
    side = None

    def run(_rnd):
        job = Job("python", label, "decompress", argv, 0, stdout=stdout)
        run_once(job, cfg.work / "last.err")
        wall, rss, _code = run_once(job, cfg.work / "last.err")
        side.rss.append(rss)
        return wall

    side = Side(label, run)
    return side


def equal(path, data):
    with open(path, "rb") as f:
        return f.read() == data


def pairs_of(cfg, paths):
    v = str(cfg.vossel)
    loaded = {}

    def load(path):
        if path not in loaded:
            loaded[path] = Path(path).read_bytes()
        return loaded[path]

    pairs = []
    # Decompression in the process against the standard library's modules.
    for name in SIZES:
        p = paths[name]
        plain = p["plain"].stat().st_size
        for module, key in ((gzip, "gz"), (bz2, "bz2"), (lzma, "xz")):
            def check(p=p, module=module, key=key):
                want = load(p["plain"])
                return (vossel.decompress(load(p["Z"])) == want and
                        module.decompress(load(p[key])) == want)
            pairs.append(Pair(
                "stdlib", f"{name}: vossel.decompress / {module.__name__}.decompress",
                Side("vossel", lambda _r, p=p: clock(lambda: vossel.decompress(load(p["Z"])))),
                Side(f"{module.__name__}.decompress",
                     lambda _r, p=p, m=module, k=key: clock(lambda: m.decompress(load(p[k])))),
                plain, check))
    # Against the native command, on the 100 MiB stream.
    big = paths["text-100m"]
    size = big["plain"].stat().st_size
    out = cfg.work / "out"
    py = [sys.executable, "-c", DECOMPRESS, str(big["Z"])]
    pairs.append(Pair("native", "whole process, to /dev/null",
                      process_side(cfg, "python -c vossel.decompress", py),
                      process_side(cfg, "vossel -dc", [v, "-dc", str(big["Z"])]), size))
    pairs.append(Pair("native", "whole process, to a file",
                      process_side(cfg, "python -c vossel.decompress", py, stdout=out),
                      process_side(cfg, "vossel -dc", [v, "-dc", str(big["Z"])], stdout=out), size,
                      check=lambda: equal(out, load(big["plain"]))))
    # The same through the file object, in pieces, as the command writes.
    pieces = [sys.executable, "-c", COPY_PIECES, str(big["Z"])]
    pairs.append(Pair("native", "whole process, vossel.open() in pieces of 1 MiB, to /dev/null",
                      process_side(cfg, "python -c vossel.open", pieces),
                      process_side(cfg, "vossel -dc", [v, "-dc", str(big["Z"])]), size))
    pairs.append(Pair("native", "whole process, vossel.open() in pieces of 1 MiB, to a file",
                      process_side(cfg, "python -c vossel.open", pieces, stdout=out),
                      process_side(cfg, "vossel -dc", [v, "-dc", str(big["Z"])], stdout=out), size,
                      check=lambda: equal(out, load(big["plain"]))))
    pairs.append(Pair("native", "in the process against the whole command, to /dev/null",
                      Side("vossel.decompress", lambda _r: clock(lambda: vossel.decompress(load(big["Z"])))),
                      process_side(cfg, "vossel -dc", [v, "-dc", str(big["Z"])]), size))

    # File objects.
    def read_all(opener, path):
        with opener(path, "rb") as f:
            return f.read()
    pairs.append(Pair("file", "vossel.open().read() / gzip.open().read()",
                      Side("vossel.open", lambda _r: clock(lambda: read_all(vossel.open, big["Z"]))),
                      Side("gzip.open", lambda _r: clock(lambda: read_all(gzip.open, big["gz"]))),
                      size, check=lambda: read_all(vossel.open, big["Z"]) == load(big["plain"])
                      and read_all(gzip.open, big["gz"]) == load(big["plain"])))

    # Threads.
    for stream, key in (("the command's stream", "Z"), ("the parallel layout", "parallel")):
        pairs.append(Pair(
            "threads", f"vossel.decompress, {stream}: threads=0 / threads=1",
            Side("threads=0", lambda _r, k=key: clock(lambda: vossel.decompress(load(big[k]), threads=0))),
            Side("threads=1", lambda _r, k=key: clock(lambda: vossel.decompress(load(big[k]), threads=1))),
            size, check=lambda k=key: vossel.decompress(load(big[k]), threads=1) == load(big["plain"])))
    return pairs


def seek_pair(cfg, paths):
    """seek() to a random offset of the 1 GB stream and read 4 KiB there,
    the index given to open(), against reading up to the offset in pieces
    of 1 MiB and those 4 KiB; both from a file just opened."""
    large = paths["text-1g"]
    t0 = time.perf_counter()
    with vossel.open(large) as f:
        index = f.export_index()
    cfg.index_seconds = time.perf_counter() - t0
    cfg.index_bytes = len(index)
    rng = random.Random(SEED)
    offsets = [rng.randrange(cfg.large_size - SEEK_READ) for _ in range(cfg.rounds + 1)]
    cfg.offsets = offsets
    got = {}

    def seek(rnd):
        with vossel.open(large, index=index) as f:
            t0 = time.perf_counter()
            f.seek(offsets[rnd])
            got["seek", rnd] = f.read(SEEK_READ)
            return time.perf_counter() - t0

    def read_up_to(rnd):
        with vossel.open(large) as f:
            t0 = time.perf_counter()
            left = offsets[rnd]
            while left:
                left -= len(f.read(min(PIECE, left)))
            got["read", rnd] = f.read(SEEK_READ)
            return time.perf_counter() - t0

    def check():
        return got["seek", 0] == got["read", 0] and len(got["seek", 0]) == SEEK_READ

    return Pair("seek", "seek() and 4 KiB / reading up to the offset and 4 KiB",
                Side("seek", seek), Side("read", read_up_to), cfg.large_size, check)


def memory_pair(cfg, paths):
    """The 1 GB read through open() in pieces, in a process of its own,
    against a process that only imports vossel."""
    large = paths["text-1g"]
    digest = cfg.work / "digest"
    reader = process_side(cfg, "read 1 GB in pieces",
                          [sys.executable, "-c", READ_PIECES, str(large)], stdout=digest)
    importer = process_side(cfg, "import vossel", [sys.executable, "-c", "import vossel"])
    return Pair("memory", "peak RSS", reader, importer, cfg.large_size,
                check=lambda: digest.read_text().strip() == cfg.large_digest)


def measure(cfg, pairs):
    log(f"warm-up: {len(pairs)} comparisons")
    for pair in pairs:
        pair.a.run(0)
        pair.b.run(0)
        if pair.check and not pair.check():
            die(f"{pair.section} / {pair.name}: the output differs from the input")
        pair.a.rss.clear()
        pair.b.rss.clear()
    log("warm-up done; every output checked")
    for rnd in range(1, cfg.rounds + 1):
        t0 = time.time()
        for pair in pairs:
            sides = (pair.a, pair.b) if rnd % 2 else (pair.b, pair.a)
            for side in sides:
                side.seconds.append(side.run(rnd))
        log(f"round {rnd}/{cfg.rounds}: {time.time() - t0:.0f} s")


# ---------------------------------------------------------------- report

def mbs(pair, side):
    return pair.size / 1e6 / side.median


def speedup(pair):
    """How many times faster `a` is than `b`: the median of the rounds'
    ratios, each round's two runs taken side by side, so that a drift of
    the machine's speed falls on both."""
    return statistics.median(b / a for a, b in zip(pair.a.seconds, pair.b.seconds))


def verdict(met):
    return "yes" if met else "**no**"


def report(cfg, pairs, started):
    by = {}
    for p in pairs:
        by.setdefault(p.section, []).append(p)
    lines = []
    add = lines.append
    add(f"# Python benchmark ({cfg.label})")
    add("")
    add(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(started))}; {cpu_model()}, "
        f"{len(os.sched_getaffinity(0))} cores; Python {platform.python_version()}; "
        f"vossel {vossel.__version__} from {PACKAGE_DIR}; native command {cfg.vossel}. "
        f"Medians of {cfg.rounds} rounds after a warm-up{' (--quick: inputs 1/20 of the size)' if cfg.quick else ''}. "
        "MB/s are 10^6 bytes of decompressed data per second, from the median time of each side; a ratio is "
        "the median of the rounds' ratios (each round's two runs side by side), above 1 when vossel is faster.")
    add("")
    add("## vossel.decompress against the standard library, in the process")
    add("")
    add("Streams made by `vossel -c`, `gzip -6`, `bzip2 -9` and `xz -1 -T1`; vossel.decompress with its "
        "default threads=0. Every time here and below but the seeks' is of a call or a process right "
        "after an untimed one of the same (see `clock()`).")
    add("")
    add("| Input | Size (MB) | vossel MB/s | against | its MB/s | vossel ÷ it | target |")
    add("|---|---:|---:|---|---:|---:|---|")
    for p in by["stdlib"]:
        name = p.name.split(":")[0]
        ratio = speedup(p)
        target = ""
        if name == "text-100m" and p.b.label == "gzip.decompress":
            target = f"≥ 3: {verdict(ratio >= 3)}"
        add(f"| {name} | {p.size / 1e6:,.1f} | {mbs(p, p.a):,.0f} | {p.b.label} | {mbs(p, p.b):,.0f} | "
            f"{ratio:.2f} | {target} |")
    add("")
    add("## vossel.decompress against the native command (text-100m)")
    add("")
    add("Python's side is `python -c` decompressing the file with vossel.decompress and writing the result, "
        "or copying `vossel.open(F)` to its output in pieces of 1 MiB (interpreter start and import "
        "included), or vossel.decompress alone in this process; the command's `vossel -dc F.Z`. "
        "Both on their default threads.")
    add("")
    add("| Measure | Python MB/s | command MB/s | Python ÷ command | target ≥ 0.90 |")
    add("|---|---:|---:|---:|---|")
    for p in by["native"]:
        ratio = speedup(p)
        add(f"| {p.name} | {mbs(p, p.a):,.0f} | {mbs(p, p.b):,.0f} | {ratio:.2f} | {verdict(ratio >= 0.9)} |")
    add("")
    add("## File objects (text-100m)")
    add("")
    add("| Measure | vossel MB/s | gzip MB/s | vossel ÷ gzip |")
    add("|---|---:|---:|---:|")
    for p in by["file"]:
        add(f"| {p.name} | {mbs(p, p.a):,.0f} | {mbs(p, p.b):,.0f} | {speedup(p):.2f} |")
    add("")
    p = by["seek"][0]
    share = 1 / speedup(p)  # the same offset in a round on both sides
    add(f"## Seeking in the 1 GB stream ({cfg.large_size:,} bytes of text)")
    add("")
    add(f"The index was exported once (`export_index()` of a file just opened, which follows the codes "
        f"to the end: {cfg.index_seconds:.2f} s, {cfg.index_bytes:,} bytes) and given to "
        f"`vossel.open(F, index=...)`; each round then seeks a file just opened to a random offset "
        f"(seeded, median offset {statistics.median(cfg.offsets[1:]) / 1e6:,.0f} MB) and reads "
        f"{SEEK_READ:,} bytes, against a file read up to the offset in pieces of 1 MiB and those bytes.")
    add("")
    add("| seek() and read (ms) | reading up to the offset (ms) | seek ÷ reading, median of the rounds | target < 1% |")
    add("|---:|---:|---:|---|")
    add(f"| {p.a.median * 1e3:,.2f} | {p.b.median * 1e3:,.0f} | {share * 100:.3f}% | {verdict(share < 0.01)} |")
    add("")
    add("## Threads (text-100m)")
    add("")
    add("| Measure | threads=0 MB/s | threads=1 MB/s | threads=0 ÷ threads=1 |")
    add("|---|---:|---:|---:|")
    for p in by["threads"]:
        add(f"| {p.name.split(':')[0]} | {mbs(p, p.a):,.0f} | {mbs(p, p.b):,.0f} | "
            f"{speedup(p):.2f} |")
    add("")
    p = by["memory"][0]
    add("## Memory")
    add("")
    add("Peak resident memory (GNU time's %M) of a process reading the 1 GB stream through "
        "`vossel.open()` in pieces of 1 MiB, against one that only imports vossel.")
    add("")
    add("| Reading 1 GB: peak RSS (MiB) | import vossel: peak RSS (MiB) | difference (MiB) | reading MB/s |")
    add("|---:|---:|---:|---:|")
    a_rss = statistics.median(p.a.rss) / 1024
    b_rss = statistics.median(p.b.rss) / 1024
    add(f"| {a_rss:,.1f} | {b_rss:,.1f} | {a_rss - b_rss:,.1f} | {mbs(p, p.a):,.0f} |")
    add("")
    add(f"Run: `{' '.join(sys.argv)}`, {(time.time() - started) / 60:.1f} minutes.")
    text = "\n".join(lines) + "\n"
    cfg.results.mkdir(parents=True, exist_ok=True)
    (cfg.results / f"{cfg.label}.md").write_text(text)
    print(text)
    log(f"results: {cfg.results / cfg.label}.md")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vossel", type=Path, default=REPO / "build" / "vossel",
                    help="the native command (default build/vossel)")
    ap.add_argument("--label", default="python", help="results in bench/results/LABEL.md")
    ap.add_argument("--work", type=Path,
                    default=Path(os.environ.get("TMPDIR", "/tmp")) / "vossel-python-bench",
                    help="inputs and outputs; about 1 GB (50 MB with --quick)")
    ap.add_argument("--corpus", type=Path, default=REPO.parent / "shared" / "corpus")
    ap.add_argument("--results", type=Path, default=HERE / "results")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="inputs 1/20 of the size, the 1 GB stream too")
    cfg = ap.parse_args()
    if cfg.rounds < 1:
        die("--rounds must be at least 1")
    cfg.vossel = cfg.vossel.resolve()
    if not os.access(cfg.vossel, os.X_OK):
        die(f"{cfg.vossel} is not an executable: build it (cmake --build build --target vossel_command)")
    if not Path(bench.GNU_TIME).is_file():
        die(f"{bench.GNU_TIME} (GNU time) is needed: apt-get install time")
    cfg.corpus = cfg.corpus.resolve()
    cfg.divisor = 20 if cfg.quick else 1
    cfg.work = cfg.work.resolve() / ("quick" if cfg.quick else "full")
    cfg.work.mkdir(parents=True, exist_ok=True)
    # The Python processes measured find the same package as this one.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(PACKAGE_DIR)] + [p for p in [os.environ.get("PYTHONPATH")] if p])
    started = time.time()
    paths = prepare(cfg)
    pairs = pairs_of(cfg, paths) + [seek_pair(cfg, paths), memory_pair(cfg, paths)]
    measure(cfg, pairs)
    report(cfg, pairs, started)


if __name__ == "__main__":
    main()
