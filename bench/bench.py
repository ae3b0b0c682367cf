#!/usr/bin/env python3
"""Benchmark runner for vossel against the usual compressors.

Generates the inputs (once), runs every command in alternating rounds,
records wall time and the child's peak RSS of each run, checks that every
decompression gives the input back, and writes a markdown table, the raw
runs as CSV and speed-against-ratio charts (through gnuplot). The threads
section measures vossel's --threads next to pigz and zstd on the 1 GB text
input and charts speed against threads.

Standard library only. Normally started by bench/run.sh, which installs the
tools and builds vossel first.
"""

import argparse
import csv
import filecmp
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

MiB = 1024 * 1024

# Input sizes in bytes (full run); --quick divides them by 20.
FULL_SIZES = {
    "text": 100 * MiB,     # 104,857,600
    "binary": 100 * MiB,   # 104,857,600
    "random": 50 * MiB,    # 52,428,800
    "zeros": 100 * MiB,    # 104,857,600
}
LARGE_FACTOR = 10          # text-1g = the text input repeated 10 times
SMALL_FILE_SIZE = 4096
SMALL_COUNT_FULL = 2000
RANDOM_SEED = 20240601
INPUT_ORDER = ["text", "binary", "random", "zeros"]
GNU_TIME = "/usr/bin/time"


def log(msg):
    print(msg, file=sys.stderr, flush=True)


WARNINGS = []


def warn(msg):
    """Logs a finding that does not stop the run; the report repeats it."""
    WARNINGS.append(msg)
    log("WARNING: " + msg)


def die(msg):
    log("bench: FAILED: " + msg)
    sys.exit(1)


# ---------------------------------------------------------------- inputs

def write_repeated(dest, chunks, size):
    """Writes the chunks (bytes, in order) repeatedly until size bytes."""
    tmp = dest.with_name(dest.name + ".part")
    total = sum(len(c) for c in chunks)
    if total == 0:
        die(f"no data to build {dest.name} from")
    written = 0
    with open(tmp, "wb") as out:
        while written < size:
            for c in chunks:
                take = min(len(c), size - written)
                out.write(c[:take])
                written += take
                if written >= size:
                    break
    tmp.rename(dest)


def corpus_files(corpus):
    files = sorted(p for p in Path(corpus).rglob("*") if p.is_file())
    if not files:
        die(f"corpus folder {corpus} holds no files")
    # Fixed order: the paths relative to the corpus folder, byte-wise sorted.
    return sorted(files, key=lambda p: str(p.relative_to(corpus)).encode())


def make_text(dest, size, corpus):
    chunks = [p.read_bytes() for p in corpus_files(corpus)]
    write_repeated(dest, chunks, size)


def make_binary(dest, size):
    libs = []
    for root in ("/usr/lib", "/lib"):
        if os.path.isdir(root) and not os.path.islink(root):
            for dirpath, _dirs, names in os.walk(root):
                for n in names:
                    p = os.path.join(dirpath, n)
                    if ".so" in n and os.path.isfile(p) and not os.path.islink(p):
                        libs.append(p)
    libs = sorted(set(libs), key=os.fsencode)
    if not libs:
        die("no shared libraries found under /usr/lib or /lib")
    listing = dest.with_name("binary.list")
    listing.write_text("\n".join(libs) + "\n")
    proc = subprocess.Popen(
        ["tar", "-cf", "-", "--no-recursion", "--ignore-failed-read",
         "--sort=name", "--mtime=@0", "--owner=0", "--group=0",
         "--numeric-owner", "-T", str(listing)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = bytearray()
    while len(data) < size:
        block = proc.stdout.read(min(MiB, size - len(data)))
        if not block:
            break
        data += block
    proc.stdout.close()
    proc.kill()
    proc.wait()
    write_repeated(dest, [bytes(data)], size)


def make_random(dest, size):
    rng = random.Random(RANDOM_SEED)
    tmp = dest.with_name(dest.name + ".part")
    with open(tmp, "wb") as out:
        left = size
        while left:
            n = min(left, 4 * MiB)
            out.write(rng.randbytes(n))
            left -= n
    tmp.rename(dest)


def make_zeros(dest, size):
    tmp = dest.with_name(dest.name + ".part")
    with open(tmp, "wb") as out:
        out.truncate(0)
        block = bytes(MiB)
        left = size
        while left:
            n = min(left, MiB)
            out.write(block[:n])
            left -= n
    tmp.rename(dest)


def make_large(dest, text, factor):
    data = text.read_bytes()
    write_repeated(dest, [data], len(data) * factor)


def make_small(folder, text, count):
    if folder.exists():
        shutil.rmtree(folder)
    tmp = folder.with_name(folder.name + ".part")
    if tmp.exists():
        shutil.rmtree(tmp)
    tmp.mkdir()
    with open(text, "rb") as src:
        for i in range(count):
            (tmp / f"f{i:04d}").write_bytes(src.read(SMALL_FILE_SIZE))
    tmp.rename(folder)


def small_ok(folder, count):
    if not folder.is_dir():
        return False
    names = sorted(os.listdir(folder))
    return (names == [f"f{i:04d}" for i in range(count)] and
            all((folder / n).stat().st_size == SMALL_FILE_SIZE for n in names))


def make_named_inputs(inp, names, divisor, corpus):
    """Makes (or reuses, while its size is right) each named input of the
    main table in the folder inp, at its size divided by divisor, as
    prepare_inputs does; returns {name: path}. Other benchmarks (the
    JavaScript one) take their inputs from here."""
    inp.mkdir(parents=True, exist_ok=True)
    makers = {
        "text": lambda d, s: make_text(d, s, corpus),
        "binary": make_binary,
        "random": make_random,
        "zeros": make_zeros,
    }
    paths = {}
    for name in names:
        if name not in makers:
            die(f"no input named {name} (the inputs: {', '.join(INPUT_ORDER)})")
        size = FULL_SIZES[name] // divisor
        p = inp / name
        if p.is_file() and p.stat().st_size == size:
            log(f"input {name}: reusing {p}")
        else:
            log(f"input {name}: generating {size:,} bytes")
            makers[name](p, size)
        paths[name] = p
    return paths


def prepare_inputs(cfg):
    inp = cfg.work / "inputs"
    sizes = {k: v // cfg.divisor for k, v in FULL_SIZES.items()}
    # --archives-only needs the text input alone (the tree, the small
    # files and the large stream are made from it).
    paths = make_named_inputs(inp, ["text"] if cfg.archives_only else INPUT_ORDER,
                              cfg.divisor, cfg.corpus)
    if cfg.large or cfg.parallel or (cfg.archives and not cfg.quick):
        p = inp / "text-1g"
        want = sizes["text"] * LARGE_FACTOR
        if p.is_file() and p.stat().st_size == want:
            log(f"input text-1g: reusing {p}")
        else:
            log(f"input text-1g: generating {want:,} bytes")
            make_large(p, paths["text"], LARGE_FACTOR)
        paths["text-1g"] = p
    small = inp / "small"
    if small_ok(small, cfg.small_count):
        log(f"input small: reusing {small}")
    else:
        log(f"input small: generating {cfg.small_count} files")
        make_small(small, paths["text"], cfg.small_count)
    paths["small"] = small
    if cfg.archives:
        # The archives section's large stream: text-1g, or with --quick
        # the (quick) text input repeated to 100 MiB.
        if cfg.quick:
            p = inp / "text-100m"
            if p.is_file() and p.stat().st_size == ARCH_STREAM_QUICK:
                log(f"input text-100m: reusing {p}")
            else:
                log(f"input text-100m: generating {ARCH_STREAM_QUICK:,} bytes")
                write_repeated(p, [paths["text"].read_bytes()],
                               ARCH_STREAM_QUICK)
            paths["stream-src"] = p
        else:
            paths["stream-src"] = paths["text-1g"]
    return paths


# ---------------------------------------------------------------- tools

class Tool:
    """One compressor: how to run it in each direction.

    comp/decomp are argv lists for filter use (stdin -> stdout); many_c and
    many_d are argv prefixes that convert a list of named files in place.
    """

    def __init__(self, name, comp, decomp, ext, many_c=None, many_d=None,
                 comp_ok=(0,), decomp_ok=(0,)):
        self.name = name
        self.comp = comp
        self.decomp = decomp
        self.ext = ext
        self.many_c = many_c
        self.many_d = many_d
        self.comp_ok = set(comp_ok)
        self.decomp_ok = set(decomp_ok)


def vossel_tool(name, binary):
    v = str(binary)
    # Exit code 9 means "no savings": the filter output is written anyway.
    return Tool(name, [v], [v, "-d"], ".Z", many_c=[v, "-f"],
                many_d=[v, "-d", "-f"], comp_ok=(0, 9))


def make_tools(vossel, baseline=None):
    return [vossel_tool("vossel", vossel)] + (
        [vossel_tool("vossel-before", baseline)] if baseline else []) + [
        Tool("gzip -1", ["gzip", "-1", "-c"], ["gzip", "-d", "-c"], ".gz",
             many_c=["gzip", "-1", "-f"], many_d=["gzip", "-d", "-f"]),
        Tool("gzip -6", ["gzip", "-6", "-c"], None, ".gz"),
        Tool("lz4 -1", ["lz4", "-1", "-c"], ["lz4", "-d", "-c"], ".lz4",
             many_c=["lz4", "-1", "-q", "-f", "-m"],
             many_d=["lz4", "-d", "-q", "-f", "-m"]),
        Tool("zstd -1", ["zstd", "-1", "-T1", "-q", "-c"],
             ["zstd", "-d", "-q", "-c"], ".zst",
             many_c=["zstd", "-1", "-T1", "-q", "-f"],
             many_d=["zstd", "-d", "-q", "-f"]),
        Tool("bzip2 -9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"], ".bz2",
             many_c=["bzip2", "-9", "-f"], many_d=["bzip2", "-d", "-f"]),
        Tool("xz -1", ["xz", "-1", "-T1", "-c"], ["xz", "-d", "-T1", "-c"], ".xz",
             many_c=["xz", "-1", "-T1", "-f"], many_d=["xz", "-d", "-T1", "-f"]),
        Tool("cat", ["cat"], None, ""),
    ]


def slug(name):
    return name.replace(" -", "").replace(" ", "_").replace("(", "").replace(")", "")


# ---------------------------------------------------------------- jobs

class Job:
    """One measured command. prep() runs untimed before each run, post()
    untimed after it; check() runs once after the warm-up."""

    def __init__(self, inp, tool, direction, argv, size, cwd=None,
                 stdin=None, stdout=None, ok=(0,), prep=None, post=None,
                 check=None, out_size=None, section="main", family=None,
                 threads=None, stream="", sink="file"):
        self.inp = inp
        self.tool = tool
        self.direction = direction
        self.argv = argv
        self.size = size              # uncompressed bytes the job handles
        self.cwd = cwd
        self.stdin = stdin
        self.stdout = stdout
        self.ok = set(ok)
        self.prep = prep
        self.post = post
        self.check = check
        self.out_size = out_size      # () -> compressed bytes, compress jobs
        self.runs = []                # (wall seconds, maxrss KiB, exit code)
        # The threads section: which program, how many threads, which
        # stream is decoded (vossel's "one-thread" or "parallel", for the
        # other tools the command that made it, "" when compressing), and
        # where the output goes ("file" or "null").
        self.section = section
        self.family = family or tool
        self.threads = threads
        self.stream = stream
        self.sink = sink

    @property
    def key(self):
        extra = (f" / {self.stream} stream" if self.stream else "") + \
            (" / to /dev/null" if self.sink == "null" else "")
        return f"{self.inp} / {self.tool} / {self.direction}{extra}"


def run_once(job, errlog):
    if job.prep:
        job.prep()
    fin = open(job.stdin, "rb") if job.stdin else subprocess.DEVNULL
    fout = open(job.stdout, "wb") if job.stdout else subprocess.DEVNULL
    ferr = open(errlog, "wb")
    rssfile = Path(str(errlog) + ".rss")
    # GNU time starts the command and reports its peak RSS. A child forked
    # straight from this interpreter would inherit the interpreter's RSS
    # high-water mark (about 30 MB) into ru_maxrss; the grandchild of the
    # small time process starts from a clean count.
    argv = [GNU_TIME, "-f", "%M", "-o", str(rssfile), "--"] + job.argv
    try:
        t0 = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=ferr,
                                cwd=job.cwd)
        _pid, status, _usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        for f in (fin, fout, ferr):
            if f is not subprocess.DEVNULL:
                f.close()
    code = proc.returncode
    try:
        maxrss = int(rssfile.read_text().split()[-1])
    except (OSError, ValueError, IndexError):
        die(f"{job.key}: no peak RSS reported (exit code {code})")
    if code not in job.ok:
        err = Path(errlog).read_text(errors="replace")[-2000:]
        die(f"{job.key}: exit code {code} (accepted: {sorted(job.ok)})\n"
            f"command: {' '.join(job.argv[:8])}{' ...' if len(job.argv) > 8 else ''}\n"
            f"stderr: {err}")
    if job.post:
        job.post()
    return wall, maxrss, code


def same_file(a, b):
    return filecmp.cmp(a, b, shallow=False)


def reset_dir(d):
    if d.exists():
        shutil.rmtree(d)
    d.mkdir(parents=True)


def copy_tree_files(src, dst):
    reset_dir(dst)
    for n in sorted(os.listdir(src)):
        shutil.copyfile(src / n, dst / n)


def build_jobs(cfg, paths, tools):
    out = cfg.work / "out"
    scratch = cfg.work / "scratch"
    reset_dir(out)
    reset_dir(scratch)
    jobs = []
    inputs = [i for i in INPUT_ORDER] + (["text-1g"] if cfg.large else [])
    for inp in inputs:
        src = paths[inp]
        size = src.stat().st_size
        large = inp == "text-1g"
        for t in tools:
            if large and t.name not in ("vossel", "gzip -1"):
                continue
            packed = out / f"{inp}.{slug(t.name)}{t.ext or '.copy'}"
            cj = Job(inp, t.name, "compress", t.comp, size, stdin=src,
                     stdout=packed, ok=t.comp_ok,
                     out_size=lambda p=packed: p.stat().st_size)
            jobs.append(cj)
            if t.name == "cat":
                cj.direction = "copy"
                cj.check = lambda p=packed, s=src, k=cj.key: \
                    same_file(p, s) or die(f"{k}: output differs from input")
            if t.decomp:
                plain = out / f"{inp}.{slug(t.name)}.out"
                jobs.append(Job(
                    inp, t.name, "decompress", t.decomp, size, stdin=packed,
                    stdout=plain, ok=t.decomp_ok,
                    check=lambda p=plain, s=src, k=f"{inp} / {t.name}": (
                        same_file(p, s) or die(f"{k}: decompressed output "
                                               f"differs from the input"))))
            if t.name == "vossel" and not large:
                jobs.extend(file_mode_jobs(cfg, inp, src, size, t, out,
                                           scratch, packed))
    jobs.extend(small_jobs(cfg, paths["small"], tools, out, scratch))
    if cfg.parallel:
        jobs.extend(thread_jobs(cfg, paths["text-1g"], out))
    return jobs


def threads_option_code(binary):
    """The exit code of `vossel --threads=1 -c </dev/null`: 0 where the
    option exists; a binary from before it rejects it with its usage text
    and exit code 1."""
    try:
        return subprocess.run([str(binary), "--threads=1", "-c"],
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode
    except subprocess.TimeoutExpired:
        return "none (it did not end within 60 s)"
    except OSError as e:
        die(f"{binary} cannot be started: {e}")


def thread_counts():
    """1, 2, 3, 4, 8 and every core this process may run on, in order: the
    small counts are where a thread that only takes turns with the others
    would make decompression slower than one thread, as it once did."""
    cores = len(os.sched_getaffinity(0))
    return sorted({1, 2, 3, 4, 8, cores}), cores


def thread_jobs(cfg, src, out):
    """The threads section on the 1 GB text: vossel with --threads next to
    gzip -1 (the yardstick), pigz -1 and zstd -1 at the same thread
    counts, each decompression once to /dev/null and once to a file.

    Compressed outputs that nothing decodes share one scratch file, and
    every decompression to a file writes the same output file, so that the
    page cache holds a few streams instead of one for each row; each
    compression's size is taken right after its run."""
    size = src.stat().st_size
    counts, cores = thread_counts()
    scratch_z = out / "threads.scratch"
    plain = out / "threads.out"
    jobs = []

    def sized(j):
        # The size of this job's own output, taken before another job
        # writes over a shared file.
        def post(j=j):
            j.packed_bytes = j.stdout.stat().st_size
        j.post = post
        j.out_size = lambda j=j: j.packed_bytes
        return j

    def comp(family, tool, threads, argv, dest, ok=(0,), check=None):
        jobs.append(sized(Job("text-1g", tool, "compress", argv, size,
                              stdin=src, stdout=dest, ok=ok, check=check,
                              section="threads", family=family,
                              threads=threads)))

    def check_plain(key):
        return lambda: same_file(plain, src) or die(
            f"{key}: decompressed output differs from the input")

    def decomp(family, tool, threads, argv, packed, stream="", ok=(0,)):
        # The same command twice: to /dev/null (the program's own speed)
        # and to a file (bounded by the file system, as `cat` shows). Only
        # the file run can be checked; it checks both, as they are one
        # command on one input.
        for sink in ("null", "file"):
            j = Job("text-1g", tool, "decompress", argv, size, stdin=packed,
                    stdout=plain if sink == "file" else None, ok=ok,
                    section="threads", family=family, threads=threads,
                    stream=stream, sink=sink)
            if sink == "file":
                j.check = check_plain(j.key)
            jobs.append(j)

    gz = out / "threads.gzip.gz"
    comp("gzip -1", "gzip -1", 1, ["gzip", "-1", "-c"], gz)
    pz = out / "threads.pigz.gz"
    for t in counts:
        # pigz's stream depends on -p; the one with all cores is decoded.
        comp("pigz -1", f"pigz -1 -p {t}", t, ["pigz", "-1", "-p", str(t), "-c"],
             pz if t == cores else scratch_z)
    zs = out / "threads.zstd.zst"
    for t in counts:
        flag = "-T0" if t == cores else f"-T{t}"
        comp("zstd -1", f"zstd -1 {flag}", t, ["zstd", "-1", flag, "-q", "-c"],
             zs if t == 1 else scratch_z)

    v = str(cfg.vossel)
    one = out / "threads.vossel-one.Z"
    par = out / "threads.vossel-parallel.Z"
    if cfg.vossel_threads:
        first_par = next((t for t in counts if t > 1), None)
        for t in counts:
            dest = one if t == 1 else par if t == first_par else scratch_z
            check = None
            if t > 1 and t != first_par:
                # The parallel layout must not depend on the thread count.
                check = (lambda t=t: same_file(scratch_z, par) or warn(
                    f"text-1g: vossel --threads={t} wrote other "
                    f"bytes than --threads={first_par}"))
            comp("vossel", f"vossel --threads={t}", t, [v, f"--threads={t}"],
                 dest, ok=(0, 9), check=check)
    else:
        comp("vossel", "vossel", 1, [v], one, ok=(0, 9))
    if cfg.baseline:
        before = out / "threads.vossel-before.Z"
        comp("vossel-before", "vossel-before", 1, [str(cfg.baseline)], before,
             ok=(0, 9),
             check=lambda: same_file(before, one) or warn(
                 "text-1g: vossel-before wrote other bytes than "
                 "vossel's one-thread stream"))

    decomp("gzip -d", "gzip -d", 1, ["gzip", "-d", "-c"], gz, "gzip -1")
    for t in sorted({1, cores}):
        decomp("pigz -d", f"pigz -d -p {t}", t, ["pigz", "-d", "-p", str(t), "-c"],
               pz, f"pigz -1 -p {cores}")
    decomp("zstd -d", "zstd -d", 1, ["zstd", "-d", "-q", "-c"], zs, "zstd -1 -T1")
    streams = [("one-thread", one)] + ([("parallel", par)]
                                       if cfg.vossel_threads else [])
    for stream, packed in streams:
        if cfg.vossel_threads:
            for t in counts:
                decomp("vossel -d", f"vossel -d --threads={t}", t,
                       [v, "-d", f"--threads={t}"], packed, stream)
        else:
            decomp("vossel -d", "vossel -d", 1, [v, "-d"], packed, stream)
    if cfg.baseline:
        # The old decoder on the new streams: the parallel layout is one
        # that every reader of the format decodes. Started as a user would,
        # without --threads: one thread, or where it has the option, its
        # default of one for each core (at most 32).
        bt = min(cores, 32) if cfg.baseline_threads else 1
        for stream, packed in streams:
            decomp("vossel-before -d", "vossel-before -d", bt,
                   [str(cfg.baseline), "-d"], packed, stream)
    # The floor for writing 1 GB to a file.
    j = Job("text-1g", "cat", "copy", ["cat"], size, stdin=src, stdout=plain,
            section="threads", family="cat", threads=1, sink="file")
    j.check = check_plain(j.key)
    jobs.append(j)
    return jobs


def file_mode_jobs(cfg, inp, src, size, t, out, scratch, filter_packed):
    """vossel on a named file: the file is copied in untimed, vossel writes
    NAME.Z into its current directory and removes NAME."""
    d = scratch / f"files-{inp}"
    name = f"in{inp}"           # no dot: the output is NAME.Z
    kept = out / f"{inp}.vossel-files.Z"
    plain = out / f"{inp}.vossel-files.out"

    def prep_c():
        reset_dir(d)
        shutil.copyfile(src, d / name)

    def post_c():
        z = d / (name + ".Z")
        if not z.is_file():
            die(f"{inp} / vossel (files): {z.name} was not written")
        shutil.move(str(z), str(kept))

    def check_c():
        if not same_file(kept, filter_packed):
            warn(f"{inp}: vossel -f NAME wrote other bytes than "
                f"the filter vossel < NAME")

    def prep_d():
        reset_dir(d)
        shutil.copyfile(kept, d / (name + ".Z"))

    def post_d():
        p = d / name
        if not p.is_file():
            die(f"{inp} / vossel (files): {name} was not written back")
        shutil.move(str(p), str(plain))

    def check_d():
        if not same_file(plain, src):
            die(f"{inp} / vossel (files): decompressed file differs from input")

    v = t.many_c[0]
    return [
        Job(inp, "vossel (files)", "compress", [v, "-f", name], size, cwd=d,
            ok=(0,), prep=prep_c, post=post_c, check=check_c,
            out_size=lambda: kept.stat().st_size),
        Job(inp, "vossel (files)", "decompress", [v, "-d", "-f", name + ".Z"],
            size, cwd=d, ok=(0,), prep=prep_d, post=post_d, check=check_d),
    ]


def small_jobs(cfg, pristine, tools, out, scratch):
    names = sorted(os.listdir(pristine))
    total = sum((pristine / n).stat().st_size for n in names)
    jobs = []
    for t in tools:
        if not t.many_c:
            continue
        d = scratch / f"small-{slug(t.name)}"
        saved = out / f"small.{slug(t.name)}"
        packed_names = [n + t.ext for n in names]

        def prep_c(d=d):
            copy_tree_files(pristine, d)

        def post_c(d=d, saved=saved, packed_names=packed_names, tn=t.name):
            if saved.exists():
                return
            missing = [n for n in packed_names if not (d / n).is_file()]
            if missing:
                die(f"small / {tn}: {len(missing)} outputs missing "
                    f"(first {missing[0]})")
            saved.mkdir()
            for n in packed_names:
                shutil.copyfile(d / n, saved / n)

        def prep_d(d=d, saved=saved):
            copy_tree_files(saved, d)

        def check_d(d=d, tn=t.name):
            for n in names:
                if not (d / n).is_file() or not same_file(d / n, pristine / n):
                    die(f"small / {tn}: {n} does not decompress to its input")

        jobs.append(Job("small", t.name, "compress", t.many_c + names, total,
                        cwd=d, ok=t.comp_ok | {0}, prep=prep_c, post=post_c,
                        out_size=lambda s=saved, p=packed_names:
                            sum((s / n).stat().st_size for n in p)))
        jobs.append(Job("small", t.name, "decompress", t.many_d + packed_names,
                        total, cwd=d, ok=t.decomp_ok, prep=prep_d,
                        check=check_d))
    return jobs


# ---------------------------------------------------------------- report

def med(xs):
    return statistics.median(xs) if xs else float("nan")


def summarise(jobs):
    """{(input, tool): {...}} with medians over the timed runs."""
    rows = {}
    for j in jobs:
        if j.section != "main":
            continue
        r = rows.setdefault((j.inp, j.tool), {"size": j.size})
        walls = [w for w, _m, _c in j.runs]
        rss = [m / 1024 for _w, m, _c in j.runs]
        d = "c" if j.direction in ("compress", "copy") else "d"
        r[d + "_wall"] = med(walls)
        r[d + "_mbs"] = j.size / 1e6 / med(walls)
        r[d + "_rss"] = med(rss)
        if j.out_size:
            r["packed"] = j.out_size()
            r["ratio"] = j.size / r["packed"] if r["packed"] else float("inf")
    return rows


def fmt(x, digits=1):
    if x is None:
        return "–"
    if x != x:
        return "–"
    if x >= 1000:
        return f"{x:,.0f}"
    return f"{x:.{digits}f}"


def fmt_ratio(x):
    if x is None:
        return "–"
    if x >= 100:
        return f"{x:,.0f}"
    return f"{x:.2f}"


def write_report(cfg, jobs, paths, started, tools, arch=None):
    """The report of the sections run: the main table and the small files
    (unless --archives-only), --large, --baseline, the threads section and
    the archives section (arch: its jobs and facts)."""
    rows = summarise(jobs)
    tool_order = []
    for t in tools:
        tool_order.append(t.name)
        if t.name == "vossel":
            tool_order.append("vossel (files)")
    lines = []
    add = lines.append
    add(f"# vossel benchmark: {cfg.label}")
    add("")
    add(f"- Date: {time.strftime('%Y-%m-%d %H:%M', time.localtime(started))}; "
        f"machine: {cpu_model()}, {os.cpu_count()} CPUs visible, "
        f"{platform.system()} {platform.release()}")
    if cfg.baseline:
        add(f"- vossel-before: `{cfg.baseline}`, measured in the same rounds")
    add(f"- vossel: `{cfg.vossel}`; rounds: {cfg.rounds} (after one untimed "
        f"warm-up), medians shown{'; QUICK (inputs 1/20 size)' if cfg.quick else ''}")
    add("- MB/s = 10^6 bytes of uncompressed data per second of wall time, "
        "output written to a file; ratio = input size / compressed size; "
        "RSS = peak resident memory of the process in MiB")
    add(f"- Tools: {tool_versions()}")
    add(f"- Load average (1 minute) at the start: {cfg.load_start:.1f}, at "
        f"the end: {os.getloadavg()[0]:.1f} (other work on the machine)")
    for w in WARNINGS:
        add(f"- **WARNING**: {w}")
    if not cfg.archives_only:
        main_report(cfg, rows, jobs, paths, tools, tool_order, add)
    if arch:
        archives_report(cfg, arch[0], arch[1], add)
    add("")
    add(f"Total benchmark time: {(time.time() - started) / 60:.1f} minutes.")
    text = "\n".join(lines) + "\n"
    cfg.results.mkdir(parents=True, exist_ok=True)
    (cfg.results / f"{cfg.label}.md").write_text(text)
    print(text, end="")
    return rows


def main_report(cfg, rows, jobs, paths, tools, tool_order, add):
    add("")
    add("| input | tool | compress MB/s | decompress MB/s | ratio | "
        "RSS compress MiB | RSS decompress MiB |")
    add("|---|---|--:|--:|--:|--:|--:|")
    inputs = INPUT_ORDER + (["text-1g"] if cfg.large else [])
    for inp in inputs:
        size = paths[inp].stat().st_size
        for tn in tool_order:
            r = rows.get((inp, tn))
            if not r:
                continue
            add(f"| {inp} ({size / 1e6:,.0f} MB) | {tn} | {fmt(r.get('c_mbs'))} | "
                f"{fmt(r.get('d_mbs'))} | {fmt_ratio(r.get('ratio'))} | "
                f"{fmt(r.get('c_rss'))} | {fmt(r.get('d_rss'))} |")
    add("")
    small_total = rows[("small", "vossel")]["size"]
    add(f"Small files: {cfg.small_count} files of {SMALL_FILE_SIZE} bytes "
        f"({small_total / 1e6:.1f} MB), all converted by one invocation per "
        "tool and direction.")
    add("")
    add("| tool | compress s | decompress s | compress MB/s | decompress MB/s | "
        "ratio | RSS compress MiB | RSS decompress MiB |")
    add("|---|--:|--:|--:|--:|--:|--:|--:|")
    for tn in tool_order:
        r = rows.get(("small", tn))
        if not r:
            continue
        add(f"| {tn} | {r['c_wall']:.3f} | {r['d_wall']:.3f} | {fmt(r['c_mbs'])} | "
            f"{fmt(r['d_mbs'])} | {fmt_ratio(r.get('ratio'))} | "
            f"{fmt(r['c_rss'])} | {fmt(r['d_rss'])} |")
    add("")
    add("vossel against gzip (speed ratios; above 1 means vossel is faster):")
    add("")
    add("| input | vossel ÷ gzip -1, compress | vossel ÷ gzip -d, decompress | "
        "ratio vossel ÷ gzip -1 |")
    add("|---|--:|--:|--:|")
    for inp in inputs + ["small"]:
        v, g = rows.get((inp, "vossel")), rows.get((inp, "gzip -1"))
        if not v or not g:
            continue
        add(f"| {inp} | {v['c_mbs'] / g['c_mbs']:.2f} | "
            f"{v['d_mbs'] / g['d_mbs']:.2f} | {v['ratio'] / g['ratio']:.2f} |")
    v, g = rows.get(("small", "vossel")), rows.get(("small", "gzip -1"))
    if v and g:
        add("")
        add(f"Small files, time ratio (vossel time ÷ gzip time): compress "
            f"{v['c_wall'] / g['c_wall']:.2f}, decompress "
            f"{v['d_wall'] / g['d_wall']:.2f}.")
    if cfg.large:
        add("")
        add("Large input (the text input repeated 10 times) against the text input:")
        add("")
        a_mb = paths["text"].stat().st_size / 1e6
        b_mb = paths["text-1g"].stat().st_size / 1e6
        add(f"| tool | direction | MB/s {a_mb:,.0f} MB | MB/s {b_mb:,.0f} MB | "
            f"large ÷ text | RSS {a_mb:,.0f} MB MiB | RSS {b_mb:,.0f} MB MiB |")
        add("|---|---|--:|--:|--:|--:|--:|")
        for tn in ("vossel", "gzip -1"):
            a, b = rows.get(("text", tn)), rows.get(("text-1g", tn))
            if not a or not b:
                continue
            for d, dn in (("c", "compress"), ("d", "decompress")):
                q = b[d + "_mbs"] / a[d + "_mbs"]
                add(f"| {tn} | {dn} | {fmt(a[d + '_mbs'])} | {fmt(b[d + '_mbs'])} | "
                    f"{q:.2f}{'' if abs(q - 1) <= 0.10 else ' (off by more than 10%)'} | "
                    f"{fmt(a[d + '_rss'])} | {fmt(b[d + '_rss'])} |")
    if cfg.baseline:
        before_after_report(cfg, rows, jobs, inputs, add)
    if cfg.parallel:
        threads_report(cfg, jobs, add)


def job_stats(j):
    walls = [w for w, _m, _c in j.runs]
    return {"wall": med(walls), "mbs": j.size / 1e6 / med(walls),
            "rss": med([m / 1024 for _w, m, _c in j.runs]),
            "packed": j.out_size() if j.out_size else None}


def thread_stats(jobs):
    """{(family, threads, stream, sink): stats} of the threads section."""
    return {(j.family, j.threads, j.stream, j.sink): job_stats(j)
            for j in jobs if j.section == "threads"}


def same_tree(a, b):
    if not a.is_dir() or not b.is_dir():
        return False
    names = sorted(os.listdir(a))
    return names == sorted(os.listdir(b)) and \
        all(same_file(a / n, b / n) for n in names)


def yes_no(flag):
    return "yes" if flag else "**no**"


def before_after_report(cfg, rows, jobs, inputs, add):
    out = cfg.work / "out"
    add("")
    add("vossel against vossel-before, measured in the same rounds (speed "
        "ratios; above 1 means vossel is faster):")
    add("")
    add("| input | compress | decompress | same compressed bytes |")
    add("|---|--:|--:|:-:|")
    for inp in inputs + ["small"]:
        v, b = rows.get((inp, "vossel")), rows.get((inp, "vossel-before"))
        if not v or not b:
            continue
        if inp == "small":
            same = same_tree(out / "small.vossel", out / "small.vossel-before")
        else:
            same = same_file(out / f"{inp}.vossel.Z",
                             out / f"{inp}.vossel-before.Z")
        add(f"| {inp} | {v['c_mbs'] / b['c_mbs']:.2f} | "
            f"{v['d_mbs'] / b['d_mbs']:.2f} | {yes_no(same)} |")
    if not cfg.parallel:
        return
    st = thread_stats(jobs)
    _counts, cores = thread_counts()
    bc = st.get(("vossel-before", 1, "", "file"))
    bd = next((r for (f, _t, s, k), r in st.items()
               if f == "vossel-before -d" and s == "one-thread" and k == "null"),
              None)
    cases = [("one thread", 1, "one-thread")]
    if cfg.vossel_threads:
        cases.append((f"{cores} threads (parallel layout)", cores, "parallel"))
    for label, t, stream in cases:
        vc = st.get(("vossel", t, "", "file"))
        vd = st.get(("vossel -d", t, stream, "null"))
        if not (vc and vd and bc and bd):
            continue
        same = (yes_no(same_file(out / "threads.vossel-one.Z",
                                 out / "threads.vossel-before.Z"))
                if t == 1 else "– (parallel layout)")
        add(f"| text-1g, vossel on {label} | {vc['mbs'] / bc['mbs']:.2f} | "
            f"{vd['mbs'] / bd['mbs']:.2f} | {same} |")
    add("")
    add("On text-1g, vossel-before runs as it is started by default and "
        "decompresses the one-thread stream; vossel decompresses the stream "
        "its row names (on more than one thread: the parallel layout), both "
        "to /dev/null.")


def threads_report(cfg, jobs, add):
    st = thread_stats(jobs)
    _counts, cores = thread_counts()
    tjobs = [j for j in jobs if j.section == "threads"]
    size = tjobs[0].size
    add("")
    add(f"## Threads: text-1g ({size / 1e6:,.0f} MB)")
    add("")
    add(f"Thread counts 1, 2, 3, 4, 8 and all {cores} cores this process may "
        "run on (`zstd -T0` stands for all). Speeds are also given as "
        "multiples of `gzip -1` and `gzip -d` in the same rounds.")
    if not cfg.vossel_threads:
        add("")
        add("**This vossel has no --threads option** (`vossel --threads=1 -c "
            f"</dev/null` exited with code {cfg.vossel_threads_code}): its "
            "thread rows and the parallel layout are left out; only its "
            "one-thread rows are measured.")
    g = st[("gzip -1", 1, "", "file")]
    add("")
    add("Compression, output to a file:")
    add("")
    add("| command | threads | MB/s | × gzip -1 | ratio | RSS MiB |")
    add("|---|--:|--:|--:|--:|--:|")
    for j in tjobs:
        if j.direction != "compress":
            continue
        r = st[(j.family, j.threads, j.stream, j.sink)]
        add(f"| {j.tool} | {j.threads} | {fmt(r['mbs'])} | "
            f"{r['mbs'] / g['mbs']:.2f} | {fmt_ratio(size / r['packed'])} | "
            f"{fmt(r['rss'])} |")
    one = st.get(("vossel", 1, "", "file"))
    par = [r for (f, t, _s, _k), r in st.items() if f == "vossel" and t > 1]
    if one and par:
        p = par[0]["packed"]
        add("")
        add(f"vossel's parallel layout: {p:,} bytes, {p / one['packed']:.4f} "
            f"× the one-thread stream ({one['packed']:,} bytes), "
            f"{(p / one['packed'] - 1) * 100:+.2f}%.")
    gn = st[("gzip -d", 1, "gzip -1", "null")]
    gf = st[("gzip -d", 1, "gzip -1", "file")]
    add("")
    add("Decompression (MB/s of decompressed data), each command once to "
        "/dev/null and once to a file; `cat` of the plain data to a file "
        "shows what the file system allows. RSS of the run to /dev/null:")
    add("")
    add("| command | stream | threads | MB/s to /dev/null | × gzip -d | "
        "MB/s to a file | × gzip -d | RSS MiB |")
    add("|---|---|--:|--:|--:|--:|--:|--:|")
    seen = set()
    for j in tjobs:
        k = (j.family, j.threads, j.stream)
        if j.direction == "compress" or k in seen:
            continue
        seen.add(k)
        n, f = st.get(k + ("null",)), st.get(k + ("file",))
        stream = {"one-thread": "vossel one-thread",
                  "parallel": "vossel parallel layout",
                  "": "plain data"}.get(j.stream, j.stream)
        null_cols = (f"{fmt(n['mbs'])} | {n['mbs'] / gn['mbs']:.2f}" if n
                     else "– | –")
        add(f"| {j.tool} | {stream} | {j.threads} | {null_cols} | "
            f"{fmt(f['mbs'])} | {f['mbs'] / gf['mbs']:.2f} | "
            f"{fmt((n or f)['rss'])} |")


def write_csv(cfg, jobs):
    with open(cfg.results / f"{cfg.label}.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["label", "input", "tool", "direction", "round",
                    "input_bytes", "compressed_bytes", "wall_s", "maxrss_kib",
                    "exit_code", "section", "threads", "stream", "output"])
        for j in jobs:
            packed = j.out_size() if j.out_size else ""
            output = "/dev/null" if j.sink == "null" else "file"
            for i, (wall, rss, code) in enumerate(j.runs, 1):
                w.writerow([cfg.label, j.inp, j.tool, j.direction, i, j.size,
                            packed, f"{wall:.6f}", rss, code, j.section,
                            j.threads or "", j.stream, output])


def gnuplot_term(gp):
    terms = subprocess.run([gp, "-e", "set terminal"], capture_output=True,
                           text=True)
    return ("pngcairo size 960,640 font ',10'"
            if "pngcairo" in terms.stderr + terms.stdout else "png size 960,640")


def draw_threads_chart(cfg, jobs):
    """Speed against threads on the 1 GB text: a line for each program and
    direction, gzip -1 and gzip -d as flat lines for scale."""
    gp = shutil.which("gnuplot")
    if not gp:
        return
    st = thread_stats(jobs)
    counts, cores = thread_counts()
    size = next(j.size for j in jobs if j.section == "threads")
    series = [
        ("vossel compress", "vossel", "", "file", "#1f77b4", 7),
        ("vossel -d, parallel layout", "vossel -d", "parallel", "null",
         "#d62728", 5),
        ("vossel -d, one-thread stream", "vossel -d", "one-thread", "null",
         "#ff9896", 4),
        ("pigz -1", "pigz -1", "", "file", "#2ca02c", 9),
        ("pigz -d", "pigz -d", f"pigz -1 -p {cores}", "null", "#98df8a", 8),
        ("zstd -1", "zstd -1", "", "file", "#9467bd", 13),
        ("vossel-before compress", "vossel-before", "", "file", "#17becf", 6),
        ("vossel-before -d, one-thread stream", "vossel-before -d",
         "one-thread", "null", "#e377c2", 6),
    ]
    script = [
        f"set terminal {gnuplot_term(gp)}",
        f"set output '{cfg.results / (cfg.label + '-threads.png')}'",
        f"set title \"vossel benchmark ({cfg.label}): {size / 1e6:,.0f}"
        f" MB of text, medians of {cfg.rounds} runs (decompression to "
        "/dev/null)\" noenhanced",
        "set xlabel 'threads'",
        "set ylabel 'MB/s of uncompressed data (log scale)'",
        "set logscale x 2",
        "set logscale y",
        f"set xtics ({', '.join(str(t) for t in counts)})",
        f"set xrange [0.8:{counts[-1] * 1.25}]",
        "set grid",
        "set key below maxrows 3 noenhanced",
    ]
    plots = []
    for i, (title, family, stream, sink, colour, pt) in enumerate(series):
        pts = sorted((t, r["mbs"]) for (f, t, s, k), r in st.items()
                     if f == family and s == stream and k == sink)
        if not pts:
            continue
        script.append(f"$s{i} << EOD")
        script += [f"{t} {y:.6g}" for t, y in pts]
        script.append("EOD")
        plots.append(f"$s{i} using 1:2 with linespoints pt {pt} ps 1.3 lw 2 "
                     f"lc rgb '{colour}' title '{title}'")
    for title, key, colour in (
            ("gzip -1", ("gzip -1", 1, "", "file"), "#7f7f7f"),
            ("gzip -d", ("gzip -d", 1, "gzip -1", "null"), "#bcbd22")):
        if key in st:
            plots.append(f"{st[key]['mbs']:.6g} with lines dt 2 lw 2 "
                         f"lc rgb '{colour}' title '{title}'")
    script.append("plot " + ", ".join(plots))
    res = subprocess.run([gp], input="\n".join(script) + "\n", text=True,
                         capture_output=True)
    if res.returncode != 0:
        log(f"gnuplot failed for the threads chart: {res.stderr.strip()}")
    else:
        log(f"chart: {cfg.results / (cfg.label + '-threads.png')}")


def draw_charts(cfg, rows, tools):
    gp = shutil.which("gnuplot")
    if not gp:
        log("gnuplot not found: no charts drawn")
        return
    term = gnuplot_term(gp)
    for inp in INPUT_ORDER:
        pts_c, pts_d = [], []
        for t in tools:
            # vossel on named files sits on top of the filter point; the
            # table has it, the chart leaves it out to stay readable.
            for tn in [t.name]:
                r = rows.get((inp, tn))
                if not r or "ratio" not in r:
                    continue
                if "c_mbs" in r:
                    lab = tn if tn == "cat" else tn + " c"
                    pts_c.append((r["ratio"], r["c_mbs"], lab))
                if "d_mbs" in r:
                    pts_d.append((r["ratio"], r["d_mbs"], tn + " d"))
        if not pts_c:
            continue
        xs = [p[0] for p in pts_c]
        logx = max(xs) / max(min(xs), 1e-9) > 20
        png = cfg.results / f"{cfg.label}-{inp}.png"
        script = [
            f"set terminal {term}",
            f"set output '{png}'",
            f"set title \"vossel benchmark ({cfg.label}): {inp} input, "
            f"medians of {cfg.rounds} runs\" noenhanced",
            "set xlabel 'compression ratio (input size / compressed size)'",
            "set ylabel 'MB/s of uncompressed data (log scale)'",
            "set logscale y",
            "set grid",
            "set key top right",
            "set offsets graph 0.08, graph 0.12, graph 0.1, graph 0.1",
        ]
        if logx:
            script.append("set logscale x")
        for name, pts in (("comp", pts_c), ("decomp", pts_d)):
            script.append(f"${name} << EOD")
            script += [f'{x:.6g} {y:.6g} "{lab}"' for x, y, lab in pts]
            script.append("EOD")
        script.append(
            "plot $comp using 1:2 with points pt 7 ps 1.5 lc rgb '#1f77b4' "
            "title 'compress', "
            "$comp using 1:2:3 with labels offset 1,0 left noenhanced "
            "font ',9' notitle, "
            "$decomp using 1:2 with points pt 5 ps 1.5 lc rgb '#d62728' "
            "title 'decompress', "
            "$decomp using 1:2:3 with labels offset -1,0 right noenhanced "
            "font ',9' notitle")
        res = subprocess.run([gp], input="\n".join(script) + "\n", text=True,
                             capture_output=True)
        if res.returncode != 0:
            log(f"gnuplot failed for {inp}: {res.stderr.strip()}")
        else:
            log(f"chart: {png}")


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def tool_versions():
    out = []
    for cmd, arg in (("gzip", "--version"), ("pigz", "--version"),
                     ("lz4", "--version"),
                     ("zstd", "--version"), ("bzip2", "--help"),
                     ("xz", "--version")):
        try:
            r = subprocess.run([cmd, arg], capture_output=True, text=True,
                               timeout=10)
            first = (r.stdout or r.stderr).strip().splitlines()[0]
            ver = re.search(r"\bv?(\d+\.\d+(?:\.\d+)?)", first)
            out.append(f"{cmd} {ver.group(1) if ver else '?'}")
        except (OSError, IndexError, subprocess.TimeoutExpired):
            out.append(f"{cmd} ?")
    return ", ".join(out)


# ---------------------------------------------------------------- archives
#
# Many files converted by one invocation, in place, as users run each tool
# on a list of files or a tree: the 2,000 small files, a tree of 200 files
# of 5 MB with --recursive and --jobs, and --test and --list of a 1 GB
# stream against decoding it to /dev/null. Each case makes what it needs,
# runs its own warm-up and rounds and removes its files before the next.

# (folders, files in each, bytes a file); --quick takes the second.
ARCH_TREE_FULL = (10, 20, 5_000_000)
ARCH_TREE_QUICK = (10, 4, 1_250_000)
ARCH_STREAM_QUICK = 100 * MiB   # --quick: the stream's source, 104,857,600 bytes
ARCH_JOBS_CAP = 32              # highest --jobs measured on a large machine
ARCH_SMALL_TARGET = 2.0         # fastest other tool's time / vossel's, at least
ARCH_SCALE_TARGET = 0.6         # speed-up over --jobs=1 at least this × N ...
ARCH_SCALE_UP_TO = 8            # ... for N up to 8 (and the cores)
ARCH_TEST_TARGET = 2.0          # -dc time / --test time, at least
ARCH_LIST_TARGET = 3.0          # -dc time / --list time, at least


def tree_files(root):
    """Paths of the regular files below root, relative, in sorted order."""
    out = []
    for dirpath, dirs, names in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(dirpath, root)
        for n in sorted(names):
            out.append(n if rel == "." else os.path.join(rel, n))
    return sorted(out)


def copy_tree(src, dst):
    """dst becomes a copy of src (its old content removed first)."""
    if dst.exists():
        shutil.rmtree(dst)
    dst.mkdir(parents=True)
    for rel in tree_files(src):
        (dst / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src / rel, dst / rel)


def tree_bytes(root):
    return sum((root / r).stat().st_size for r in tree_files(root))


def same_tree_files(a, b):
    """Both trees hold the same names with the same bytes."""
    if not a.is_dir() or not b.is_dir():
        return False
    names = tree_files(a)
    return names == tree_files(b) and \
        all(same_file(a / n, b / n) for n in names)


def make_tree(dest, text, folders, per_folder, size):
    """folders × per_folder files of size bytes: consecutive slices of the
    text input, which is read again from its start when it runs out."""
    if dest.exists():
        shutil.rmtree(dest)
    data = text.read_bytes()
    pos = 0
    for f in range(folders):
        d = dest / f"d{f:02d}"
        d.mkdir(parents=True)
        for i in range(per_folder):
            piece = bytearray()
            while len(piece) < size:
                take = min(size - len(piece), len(data) - pos)
                piece += data[pos:pos + take]
                pos = (pos + take) % len(data)
            (d / f"f{i:02d}").write_bytes(piece)


class InPlace:
    """A command that converts the files of a folder in place, once each
    way: comp and decomp are argv lists (the names or folder are added by
    the case), ext the suffix of the outputs. family names the tool whose
    compressed tree a decompression row decodes; jobs is vossel's --jobs
    (None: not given)."""

    def __init__(self, tool, family, comp, decomp, ext, jobs=None,
                 comp_ok=(0,)):
        self.tool = tool
        self.family = family
        self.comp = comp
        self.decomp = decomp
        self.ext = ext
        self.jobs = jobs
        self.comp_ok = comp_ok


def inplace_jobs(case, pristine, commands, work, args, total):
    """Jobs for the commands in commands on a copy of the pristine tree in
    work/run, restored untimed before every run. The first compression of
    each family keeps its output (work/saved-FAMILY) for that family's
    decompressions; every other compression is compared with it, and where
    the bytes differ its output is decoded in place (untimed) and compared
    with the pristine tree. args: what follows the options (file names
    relative to work/run, or the folder, relative to work)."""
    run = work / "run"
    names = tree_files(pristine)
    jobs = []
    saved = {}
    jobs_by_command = {}

    def cwd_of():
        return run if args == "names" else work

    def arg_list(suffix):
        if args == "names":
            return [n + suffix for n in names]
        return [run.name]

    def check_outputs(tool, ext):
        got = tree_files(run)
        want = sorted(n + ext for n in names)
        if got != want:
            extra = sorted(set(got) - set(want))[:3]
            lost = sorted(set(want) - set(got))[:3]
            die(f"{case} / {tool}: the folder does not hold the outputs "
                f"alone (missing {lost}, unexpected {extra})")

    def decode_in_place(command):
        dec = next(s for s in commands if s.family == command.family and s.decomp)
        r = subprocess.run(dec.decomp + arg_list(command.ext), cwd=cwd_of(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0 or not same_tree_files(run, pristine):
            die(f"{case} / {command.tool}: its output does not decode back to "
                f"the input ({r.stderr.decode(errors='replace')[-300:]})")

    for s in commands:
        if not s.comp:
            continue            # a decompression row alone
        keep = work / f"saved-{slug(s.family)}"
        first = s.family not in saved
        saved.setdefault(s.family, keep)

        def prep_c():
            copy_tree(pristine, run)

        def post_c(s=s, keep=keep, first=first):
            check_outputs(s.tool, s.ext)
            # The size is taken now: the folders are gone by the report.
            jobs_by_command[id(s)].packed_bytes = tree_bytes(run)
            if first and not keep.exists():
                run.rename(keep)

        def check_c(s=s, keep=keep, first=first):
            if first:
                return          # the family's decompression checks it
            if not same_tree_files(run, keep):
                if s.family == "vossel":
                    warn(f"{case}: {s.tool} wrote other bytes than "
                         f"{next(x.tool for x in commands if x.family == 'vossel')}")
                decode_in_place(s)

        cj = Job(case, s.tool, "compress", s.comp + arg_list(""), total,
                 cwd=cwd_of(), ok=s.comp_ok, prep=prep_c, post=post_c,
                 check=check_c, section="archives", family=s.family,
                 threads=s.jobs)
        cj.out_size = lambda cj=cj: cj.packed_bytes
        jobs_by_command[id(s)] = cj
        jobs.append(cj)

    for s in commands:
        if not s.decomp:
            continue
        keep = saved[s.family]

        def prep_d(keep=keep):
            copy_tree(keep, run)

        def post_d(s=s):
            check_outputs(s.tool + " -d", "")

        def check_d(s=s):
            if not same_tree_files(run, pristine):
                die(f"{case} / {s.tool}: decompressed tree differs from "
                    f"the input")

        jobs.append(Job(case, s.tool, "decompress", s.decomp + arg_list(s.ext),
                        total, cwd=cwd_of(), ok=(0,), prep=prep_d,
                        post=post_d, check=check_d,
                        section="archives", family=s.family, threads=s.jobs,
                        stream=s.family))
    return jobs


def arch_commands_small(v):
    return [
        InPlace("vossel", "vossel", [v, "-f"], [v, "-d"], ".Z"),
        InPlace("vossel --jobs=1", "vossel", [v, "-f", "--jobs=1"],
                [v, "-d", "--jobs=1"], ".Z", jobs=1),
        InPlace("gzip -1", "gzip", ["gzip", "-1"], ["gzip", "-d"], ".gz"),
        InPlace("pigz -1", "pigz", ["pigz", "-1"], ["pigz", "-d"], ".gz"),
        InPlace("lz4 -1 -m --rm", "lz4", ["lz4", "-1", "-m", "--rm", "-q"],
                ["lz4", "-d", "-m", "--rm", "-q"], ".lz4"),
        InPlace("zstd -1 --rm", "zstd", ["zstd", "-1", "--rm", "-q"],
                ["zstd", "-d", "--rm", "-q"], ".zst"),
        InPlace("zstd -1 -T0 --rm", "zstd", ["zstd", "-1", "-T0", "--rm", "-q"],
                None, ".zst"),
    ]


def arch_job_counts():
    """--jobs counts of the tree case: 1, 2, 4, 8 and the cores (capped)."""
    cores = len(os.sched_getaffinity(0))
    top = min(cores, ARCH_JOBS_CAP)
    return sorted({1, 2, 4, 8, top}), cores


def arch_commands_tree(v):
    counts, _cores = arch_job_counts()
    commands = []
    for n in counts:
        commands.append(InPlace(f"vossel --recursive --jobs={n}", "vossel",
                             [v, "-f", "--recursive", f"--jobs={n}"],
                             [v, "-d", "--recursive", f"--jobs={n}"], ".Z",
                             jobs=n))
    commands.append(InPlace("vossel --recursive", "vossel",
                         [v, "-f", "--recursive"],
                         [v, "-d", "--recursive"], ".Z"))
    # Decompression without the threads vossel gives each file by default,
    # so that the files at once alone make the speed-up.
    for n in counts:
        commands.append(InPlace(f"vossel --recursive --threads=1 --jobs={n}",
                             "vossel", None,
                             [v, "-d", "--recursive", "--threads=1",
                              f"--jobs={n}"], ".Z", jobs=n))
    commands += [
        InPlace("gzip -1 -r", "gzip", ["gzip", "-1", "-r"],
                ["gzip", "-d", "-r"], ".gz"),
        InPlace("pigz -1 -r", "pigz", ["pigz", "-1", "-r"],
                ["pigz", "-d", "-r"], ".gz"),
        InPlace("lz4 -1 -r --rm", "lz4", ["lz4", "-1", "-r", "--rm", "-q"],
                ["lz4", "-d", "-r", "--rm", "-q"], ".lz4"),
        InPlace("zstd -1 -r --rm", "zstd", ["zstd", "-1", "-r", "--rm", "-q"],
                ["zstd", "-d", "-r", "--rm", "-q"], ".zst"),
        InPlace("zstd -1 -T0 -r --rm", "zstd",
                ["zstd", "-1", "-T0", "-r", "--rm", "-q"], None, ".zst"),
    ]
    return commands


def stream_jobs(cfg, src, stream, work):
    """--test and --list of the stream against vossel -dc to /dev/null."""
    v = str(cfg.vossel)
    size = src.stat().st_size
    listing = work / "list.out"

    def check_list():
        text = listing.read_text()
        want = (stream.stat().st_size, size)
        got = [tuple(int(x) for x in line.split()[:2])
               for line in text.splitlines()[1:] if line.split()[:1] and
               line.split()[0].isdigit()]
        if got != [want]:
            warn(f"stream: vossel --list printed {text.strip()!r}, expected "
                 f"compressed {want[0]} and uncompressed {want[1]}")

    return [
        Job("stream", "vossel -dc", "decompress", [v, "-dc", str(stream)],
            size, section="archives", family="vossel -dc", sink="null"),
        Job("stream", "vossel --test", "test", [v, "--test", str(stream)],
            size, section="archives", family="vossel --test", sink="null"),
        Job("stream", "vossel --list", "list", [v, "--list", str(stream)],
            size, stdout=listing, section="archives", family="vossel --list",
            check=check_list),
    ]


def run_case(cfg, jobs, errlog, name):
    """One untimed warm-up of every job (with its check), then the rounds;
    odd rounds run the jobs in order, even rounds in reverse, so that no
    command always follows the same one."""
    log(f"archives / {name}: warm-up, {len(jobs)} commands")
    for j in jobs:
        run_once(j, errlog(j))
        if j.check:
            j.check()
    for rnd in range(1, cfg.rounds + 1):
        t0 = time.time()
        order = jobs if rnd % 2 else list(reversed(jobs))
        for j in order:
            j.runs.append(run_once(j, errlog(j)))
        log(f"archives / {name}: round {rnd}/{cfg.rounds}: "
            f"{time.time() - t0:.0f} s")


def run_archives(cfg, paths, errlog):
    """The three cases, one after the other, each cleaned up after it.
    Returns the jobs with their runs and a dict of facts for the report."""
    base = cfg.work / "archives"
    reset_dir(base)
    v = str(cfg.vossel)
    all_jobs = []
    facts = {"disk": {}}

    def peak_disk(case):
        facts["disk"][case] = max(facts["disk"].get(case, 0), du(base))

    # 1. The small files, by name.
    work = base / "small"
    work.mkdir()
    total = tree_bytes(paths["small"])
    jobs = inplace_jobs("small", paths["small"], arch_commands_small(v), work,
                        "names", total)
    run_case(cfg, jobs, errlog, "small files")
    peak_disk("small")
    facts["small"] = (len(tree_files(paths["small"])), total)
    all_jobs += jobs
    shutil.rmtree(work)

    # 2. The tree, with --recursive.
    folders, per, size = ARCH_TREE_QUICK if cfg.quick else ARCH_TREE_FULL
    work = base / "tree"
    pristine = work / "pristine"
    log(f"archives / tree: making {folders} × {per} files of {size:,} bytes")
    make_tree(pristine, paths["text"], folders, per, size)
    total = tree_bytes(pristine)
    jobs = inplace_jobs("tree", pristine, arch_commands_tree(v), work,
                        "folder", total)
    # The folder is named "run" and lies in work; the commands get "run".
    run_case(cfg, jobs, errlog, "tree")
    peak_disk("tree")
    facts["tree"] = (folders, per, size, total)
    all_jobs += jobs
    shutil.rmtree(work)

    # 3. --test and --list of one large stream.
    work = base / "stream"
    work.mkdir()
    src = paths["stream-src"]
    stream = work / (src.name + ".Z")
    log(f"archives / stream: compressing {src.name} ({src.stat().st_size:,} "
        "bytes) untimed")
    with open(src, "rb") as fin, open(stream, "wb") as fout:
        code = subprocess.run([v, "-c"], stdin=fin, stdout=fout).returncode
    if code not in (0, 9):
        die(f"stream: vossel -c ended with exit code {code}")
    plain = work / "plain"
    with open(plain, "wb") as fout:
        code = subprocess.run([v, "-dc", str(stream)], stdout=fout).returncode
    if code != 0 or not same_file(plain, src):
        die("stream: vossel -dc does not give the input back")
    peak_disk("stream")
    plain.unlink()
    # --test must also find a stream cut short: the first half of one.
    cut = work / "cut.Z"
    with open(stream, "rb") as fin:
        cut.write_bytes(fin.read(min(stream.stat().st_size // 2, 4 * MiB)))
    code = subprocess.run([v, "--test", str(cut)], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    if code == 0:
        warn("stream: vossel --test passed a stream cut short")
    cut.unlink()
    jobs = stream_jobs(cfg, src, stream, work)
    run_case(cfg, jobs, errlog, "stream")
    facts["stream"] = (src.name, src.stat().st_size, stream.stat().st_size)
    all_jobs += jobs
    shutil.rmtree(work)
    shutil.rmtree(base)
    return all_jobs, facts


def du(root):
    total = 0
    for dirpath, _dirs, names in os.walk(root):
        for n in names:
            try:
                total += os.lstat(os.path.join(dirpath, n)).st_size
            except OSError:
                pass
    return total


def arch_stats(jobs):
    """{(case, tool, direction): stats, with the range of the walls}."""
    out = {}
    for j in jobs:
        walls = [w for w, _m, _c in j.runs]
        st = job_stats(j)
        st["lo"], st["hi"] = min(walls), max(walls)
        st["job"] = j
        out[(j.inp, j.tool, j.direction)] = st
    return out


def met(value, target):
    return "yes" if value >= target else "**no**"


def secs(st):
    """Median seconds with the range of the rounds."""
    return f"{st['wall']:.3f} ({st['lo']:.3f}–{st['hi']:.3f})"


def archives_report(cfg, jobs, facts, add):
    st = arch_stats(jobs)
    counts, cores = arch_job_counts()
    add("")
    add("## Archives: many files in one invocation")
    add("")
    add(f"Each command converts all files in place with one invocation, as "
        f"its users run it; the folder is restored (untimed) before every "
        f"run. One untimed warm-up, then {cfg.rounds} rounds, odd rounds in "
        f"the listed order and even rounds in reverse; times are medians, "
        f"the range of the rounds in parentheses. The machine is shared "
        f"({cores} cores, other builds and tests running), so single runs "
        f"vary; the medians and ratios are what to read. vossel is started "
        f"without --threads (decompression then uses its automatic count of "
        f"threads for a file alone, one thread each for files at once; "
        f"compression one).")

    # --- 1. small files
    n, total = facts["small"]
    add("")
    add(f"### Small files: {n:,} files of {SMALL_FILE_SIZE:,} bytes "
        f"({total / 1e6:.1f} MB)")
    add("")
    add("`vossel -f f*` against `gzip -1 f*`, `pigz -1 f*`, `lz4 -1 -m --rm f*`, "
        "`zstd -1 --rm -q f*` (and `-T0`), and the decompressions of each "
        "(`gzip -d`, `pigz -d`, `lz4 -d -m --rm`, `zstd -d --rm` of the "
        "`-T1` output). vossel compresses with `-f`, which keeps a result "
        "larger than its input, so that every tool writes an output for "
        "every file: without it vossel leaves the inputs that would grow "
        "(the corpus holds compressed data, and some 4 KiB slices of it "
        "grow) and ends with status 9 when the last file is one. Its "
        "decompression runs without `-f`.")
    add("")
    add("| command | compress s | decompress s | compress MB/s | "
        "decompress MB/s | ratio | RSS compress MiB |")
    add("|---|--:|--:|--:|--:|--:|--:|")
    commands = [j for j in jobs if j.inp == "small" and j.direction == "compress"]
    for j in commands:
        c = st[("small", j.tool, "compress")]
        d = st.get(("small", j.tool, "decompress"))
        add(f"| {j.tool} | {secs(c)} | {secs(d) if d else '–'} | "
            f"{fmt(total / 1e6 / c['wall'])} | "
            f"{fmt(total / 1e6 / d['wall']) if d else '–'} | "
            f"{fmt_ratio(total / c['packed'])} | {fmt(c['rss'])} |")
    add("")
    add(f"Fastest other tool's time ÷ vossel's (target: at least "
        f"{ARCH_SMALL_TARGET:g}):")
    add("")
    add("| vossel | direction | fastest other | its s | vossel s | "
        "ratio | target met |")
    add("|---|---|---|--:|--:|--:|:-:|")
    for vt in ("vossel", "vossel --jobs=1"):
        for d in ("compress", "decompress"):
            others = [(s["wall"], t) for (c, t, dd), s in st.items()
                      if c == "small" and dd == d and
                      not t.startswith("vossel")]
            best, bt = min(others)
            me = st[("small", vt, d)]["wall"]
            q = best / me
            add(f"| {vt} | {d} | {bt} | {best:.3f} | {me:.3f} | {q:.2f} | "
                f"{met(q, ARCH_SMALL_TARGET) if vt == 'vossel' else '(default jobs only)'} |")

    # --- 2. the tree
    folders, per, size, total = facts["tree"]
    add("")
    add(f"### Tree: {folders} folders of {per} files of {size:,} bytes "
        f"({folders * per} files, {total / 1e6:,.0f} MB)")
    add("")
    add("Consecutive slices of the text input. `vossel -f --recursive "
        "--jobs=N run` and `vossel -d --recursive --jobs=N run` (`-f` as "
        "for the small files; the rows name the options that differ); "
        "speed-up = "
        "time of `--jobs=1` ÷ time of `--jobs=N`; target: at least "
        f"{ARCH_SCALE_TARGET:g} × N for N up to {ARCH_SCALE_UP_TO} (and up "
        f"to the {cores} cores), so {ARCH_SCALE_TARGET * min(ARCH_SCALE_UP_TO, cores):.1f} "
        "above that.")
    add("")
    add("| command | jobs | compress s | MB/s | speed-up | target | met | "
        "decompress s | MB/s | speed-up | met | ratio |")
    add("|---|--:|--:|--:|--:|--:|:-:|--:|--:|--:|:-:|--:|")
    one_c = st[("tree", "vossel --recursive --jobs=1", "compress")]["wall"]
    one_d = st[("tree", "vossel --recursive --jobs=1", "decompress")]["wall"]
    for j in jobs:
        if j.inp != "tree" or j.direction != "compress" or j.family != "vossel":
            continue
        c = st[("tree", j.tool, "compress")]
        d = st[("tree", j.tool, "decompress")]
        sc, sd = one_c / c["wall"], one_d / d["wall"]
        if j.threads is None:
            jobs_s, target, mc, md = "default", "–", "–", "–"
        elif j.threads == 1:
            jobs_s, target, mc, md = "1", "–", "–", "–"
        else:
            jobs_s = str(j.threads)
            tv = ARCH_SCALE_TARGET * min(j.threads, ARCH_SCALE_UP_TO, cores)
            target, mc, md = f"{tv:.1f}", met(sc, tv), met(sd, tv)
        add(f"| vossel --recursive | {jobs_s} | {secs(c)} | "
            f"{fmt(total / 1e6 / c['wall'])} | {sc:.2f} | {target} | {mc} | "
            f"{secs(d)} | {fmt(total / 1e6 / d['wall'])} | {sd:.2f} | {md} | "
            f"{fmt_ratio(total / c['packed'])} |")
    add("")
    add("vossel decompresses each file on several threads by default (its "
        "automatic count), so `--jobs=1` already uses more than one core and "
        "the speed-up of decompression above is that of the files at once "
        "over a decoder that is already parallel. Without those threads "
        "(`vossel -d --recursive --threads=1 --jobs=N`), the speed-up over "
        "`--threads=1 --jobs=1`:")
    add("")
    add("| command | jobs | decompress s | MB/s | speed-up | target | met |")
    add("|---|--:|--:|--:|--:|--:|:-:|")
    t1 = st[("tree", "vossel --recursive --threads=1 --jobs=1",
             "decompress")]["wall"]
    for j in jobs:
        if j.inp != "tree" or "--threads=1" not in j.tool:
            continue
        d = st[("tree", j.tool, "decompress")]
        sd = t1 / d["wall"]
        if j.threads == 1:
            target, md = "–", "–"
        else:
            tv = ARCH_SCALE_TARGET * min(j.threads, ARCH_SCALE_UP_TO, cores)
            target, md = f"{tv:.1f}", met(sd, tv)
        add(f"| vossel -d --recursive --threads=1 | {j.threads} | {secs(d)} | "
            f"{fmt(total / 1e6 / d['wall'])} | {sd:.2f} | {target} | {md} |")
    add("")
    add("The others on the same tree, with their own recursive options "
        "(`gzip -1 -r`, `pigz -1 -r` (one file at a time, on every core), "
        "`lz4 -1 -r --rm`, `zstd -1 -r --rm` and `-T0`; decompression with "
        "`-d` and the same options); × = the command's speed against "
        "`vossel --recursive` with default --jobs:")
    add("")
    add("| command | compress s | MB/s | × vossel | decompress s | MB/s | "
        "× vossel | ratio |")
    add("|---|--:|--:|--:|--:|--:|--:|--:|")
    vc = st[("tree", "vossel --recursive", "compress")]["wall"]
    vd = st[("tree", "vossel --recursive", "decompress")]["wall"]
    for j in jobs:
        if j.inp != "tree" or j.direction != "compress" or j.family == "vossel":
            continue
        c = st[("tree", j.tool, "compress")]
        d = st.get(("tree", j.tool, "decompress"))
        dcols = (f"{secs(d)} | {fmt(total / 1e6 / d['wall'])} | "
                 f"{vd / d['wall']:.2f}" if d else "– | – | –")
        add(f"| {j.tool} | {secs(c)} | {fmt(total / 1e6 / c['wall'])} | "
            f"{vc / c['wall']:.2f} | {dcols} | "
            f"{fmt_ratio(total / c['packed'])} |")

    # --- 3. the stream
    name, size, packed = facts["stream"]
    add("")
    add(f"### --test and --list of one stream: `{name}` ({size / 1e6:,.0f} MB, "
        f"compressed by `vossel -c` to {packed / 1e6:,.0f} MB)")
    add("")
    add(f"Against `vossel -dc STREAM > /dev/null`; targets: `--test` at least "
        f"{ARCH_TEST_TARGET:g}×, `--list` at least {ARCH_LIST_TARGET:g}× "
        "faster.")
    add("")
    add("| command | s | MB/s of uncompressed data | -dc time ÷ this | target | "
        "met | RSS MiB |")
    add("|---|--:|--:|--:|--:|:-:|--:|")
    dc = st[("stream", "vossel -dc", "decompress")]
    for tool, direction, target in (
            ("vossel -dc", "decompress", None),
            ("vossel --test", "test", ARCH_TEST_TARGET),
            ("vossel --list", "list", ARCH_LIST_TARGET)):
        s = st[("stream", tool, direction)]
        q = dc["wall"] / s["wall"]
        add(f"| `{tool}` | {secs(s)} | {fmt(size / 1e6 / s['wall'])} | "
            f"{q:.2f} | {'–' if target is None else f'{target:g}'} | "
            f"{'–' if target is None else met(q, target)} | {fmt(s['rss'])} |")
    disk = facts["disk"]
    add("")
    add("Disk taken by the section's files at the end of each case (before "
        "it is removed): " + ", ".join(
            f"{k} {disk[k] / 1e9:.2f} GB" for k in ("small", "tree", "stream")
            if k in disk) + ".")


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vossel", required=True, type=Path)
    ap.add_argument("--label", default="latest")
    ap.add_argument("--work", type=Path,
                    default=Path(os.environ.get("TMPDIR", "/tmp")) / "vossel-bench")
    ap.add_argument("--corpus", type=Path, required=True)
    ap.add_argument("--results", type=Path,
                    default=Path(__file__).resolve().parent / "results")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--large", action="store_true")
    ap.add_argument("--baseline", type=Path)
    ap.add_argument("--skip-threads", dest="parallel", action="store_false")
    ap.add_argument("--skip-archives", dest="archives", action="store_false")
    ap.add_argument("--archives-only", action="store_true")
    ap.add_argument("--make-inputs", metavar="NAME,...",
                    help="only make (or reuse) these inputs in WORK/full/inputs "
                    "(WORK/quick/inputs with --quick), print their paths and exit")
    cfg = ap.parse_args()
    if cfg.make_inputs:
        work = cfg.work.resolve() / ("quick" if cfg.quick else "full")
        paths = make_named_inputs(work / "inputs", cfg.make_inputs.split(","),
                                  20 if cfg.quick else 1, cfg.corpus.resolve())
        for p in paths.values():
            print(p)
        return
    if cfg.archives_only:
        if not cfg.archives:
            die("--archives-only and --skip-archives exclude each other")
        if cfg.large or cfg.baseline:
            die("--archives-only measures one vossel on the archive cases "
                "alone: --large and --baseline do not apply")
        cfg.parallel = False
    if cfg.rounds < 1:
        die("--rounds must be at least 1")
    cfg.vossel = cfg.vossel.resolve()
    if not os.access(cfg.vossel, os.X_OK):
        die(f"{cfg.vossel} is not an executable")
    if cfg.baseline:
        cfg.baseline = cfg.baseline.resolve()
        if not os.access(cfg.baseline, os.X_OK):
            die(f"{cfg.baseline} is not an executable")
    cfg.baseline_threads = cfg.baseline and \
        threads_option_code(cfg.baseline) == 0
    cfg.vossel_threads_code = threads_option_code(cfg.vossel)
    cfg.vossel_threads = cfg.vossel_threads_code == 0
    if cfg.parallel and not cfg.vossel_threads:
        log(f"{cfg.vossel} has no --threads option (exit code "
            f"{cfg.vossel_threads_code}): its thread rows are skipped")
    cfg.corpus = cfg.corpus.resolve()
    if not cfg.corpus.is_dir():
        die(f"corpus folder {cfg.corpus} not found")
    cfg.divisor = 20 if cfg.quick else 1
    cfg.small_count = 200 if cfg.quick else SMALL_COUNT_FULL
    cfg.work = cfg.work.resolve() / ("quick" if cfg.quick else "full")
    cfg.work.mkdir(parents=True, exist_ok=True)
    started = time.time()
    cfg.load_start = os.getloadavg()[0]

    paths = prepare_inputs(cfg)
    tools = make_tools(cfg.vossel, cfg.baseline)
    jobs = [] if cfg.archives_only else build_jobs(cfg, paths, tools)
    logs = cfg.work / "logs"
    logs.mkdir(exist_ok=True)

    def errlog(j):
        extra = (f".{slug(j.stream)}" if j.stream else "") + \
            (".null" if j.sink == "null" else "")
        return logs / (f"{j.section}.{j.inp}.{slug(j.tool)}.{j.direction}"
                       f"{extra}.err")

    if jobs:
        log(f"warm-up: {len(jobs)} commands")
        # Each check runs right after its command: the threads section's
        # decompressions share one output file.
        for j in jobs:
            run_once(j, errlog(j))
            if j.check:
                j.check()
        log("warm-up done; every decompression gives its input back")
        for rnd in range(1, cfg.rounds + 1):
            t0 = time.time()
            for j in jobs:
                j.runs.append(run_once(j, errlog(j)))
            log(f"round {rnd}/{cfg.rounds}: {time.time() - t0:.0f} s")
    arch = run_archives(cfg, paths, errlog) if cfg.archives else None
    rows = write_report(cfg, jobs, paths, started, tools, arch)
    write_csv(cfg, jobs + (arch[0] if arch else []))
    if jobs:
        draw_charts(cfg, rows, tools)
    if cfg.parallel:
        draw_threads_chart(cfg, jobs)
    log(f"results: {cfg.results / cfg.label}.md, .csv"
        f"{', -<input>.png' if jobs else ''}"
        f"{', -threads.png' if cfg.parallel else ''}")


if __name__ == "__main__":
    main()
