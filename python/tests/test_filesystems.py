"""The format through fsspec: fsspec.open, pandas, Dask in this process,
in fresh Dask processes and on a cluster of worker processes, every result
checked against the native command's decompression of the same files."""
import io
import os
import subprocess
import sys
import textwrap
import warnings
from pathlib import Path

import pytest

fsspec = pytest.importorskip("fsspec", reason="fsspec is not installed (apt-get install python3-fsspec)")

import vossel  # noqa: E402  registers the format with fsspec
from vossel import _registry  # noqa: E402

PYTHON_DIR = Path(__file__).resolve().parents[1]


def table(rows, seed):
    """A CSV table of `rows` rows, different for each seed."""
    lines = ["id,name,value"]
    for i in range(rows):
        lines.append(f"{seed * 100_000 + i},w{(i * 7919 + seed) % 613},{(i * seed) % 1000 / 8}")
    return ("\n".join(lines) + "\n").encode()


@pytest.fixture
def folder(tmp_path, command):
    """Three CSV tables as .Z files the native command wrote, with what the
    command decompresses each to (in the order of their names)."""
    tables = tmp_path / "tables"
    tables.mkdir()
    plain = []
    for seed, rows in ((1, 20_000), (2, 1), (3, 5000)):
        made = command(["-c"], table(rows, seed), check=False)
        assert made.returncode in (0, 9)  # 9: larger than the table, written all the same
        packed = made.stdout
        path = tables / f"part{seed}.csv.Z"
        path.write_bytes(packed)
        plain.append(command(["-dc", str(path)]).stdout)
    return tables, plain


def expected_frame(plain):
    import pandas as pd

    return pd.concat([pd.read_csv(io.BytesIO(p)) for p in plain], ignore_index=True)


@pytest.mark.parametrize("name, compression", [
    ("part1.csv.Z", "infer"),
    ("part1.csv.Z", "vossel"),
    ("PART1.CSV.z", "infer"),  # fsspec compares extensions in lower case
    ("part1.data", "vossel"),
])
def test_fsspec_open_reads(folder, name, compression):
    tables, plain = folder
    if name != "part1.csv.Z":
        (tables / "part1.csv.Z").rename(tables / name)
    with fsspec.open(str(tables / name), "rb", compression=compression) as f:
        assert f.read() == plain[0]
    with fsspec.open(str(tables / name), "rt", compression=compression, newline="") as f:
        assert f.readline() == "id,name,value\n"
        assert f.read().encode() == plain[0][len("id,name,value\n"):]


def test_fsspec_open_writes(tmp_path, command, data):
    plain = data("text", 300_000)
    with fsspec.open(str(tmp_path / "bytes.Z"), "wb", compression="infer") as f:
        f.write(plain[:1000])
        f.write(plain[1000:])
    assert command(["-dc", str(tmp_path / "bytes.Z")]).stdout == plain
    with fsspec.open(str(tmp_path / "text.out"), "wt", compression="vossel", newline="") as f:
        f.write(plain.decode())
    assert command(["-dc"], (tmp_path / "text.out").read_bytes()).stdout == plain


def test_pandas_reads_through_fsspec(folder):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (apt-get install python3-pandas)")
    tables, plain = folder
    want = pd.read_csv(io.BytesIO(plain[0]))
    # A URL goes through fsspec, which takes the compression from storage_options.
    fsspec.filesystem("memory").pipe("/tables/part1.csv.Z", (tables / "part1.csv.Z").read_bytes())
    try:
        got = pd.read_csv("memory://tables/part1.csv.Z", storage_options={"compression": "infer"})
    finally:
        fsspec.filesystem("memory").rm("/tables", recursive=True)
    pd.testing.assert_frame_equal(got, want)
    with fsspec.open(str(tables / "part1.csv.Z"), compression="infer") as f:
        pd.testing.assert_frame_equal(pd.read_csv(f), want)


def test_dask_reads_a_folder_one_file_per_partition(folder):
    bag = pytest.importorskip("dask.bag", reason="Dask is not installed (apt-get install python3-dask)")
    dd = pytest.importorskip("dask.dataframe", reason="dask.dataframe or pandas is not installed")
    tables, plain = folder
    lines = bag.read_text(str(tables / "*.Z"))
    assert lines.npartitions == 3
    assert lines.compute(scheduler="threads") == [line for p in plain for line in p.decode().splitlines(True)]
    frame = dd.read_csv(str(tables / "*.Z"), compression="vossel", blocksize=None)
    assert frame.npartitions == 3
    got = frame.compute(scheduler="threads").reset_index(drop=True)
    dd.utils.assert_eq(got, expected_frame(plain), check_index=False)


def entry_point_folder(root):
    """A folder whose dist-info declares the package's entry points as
    pyproject.toml gives them, as an installed package does; None where
    the package is installed, with its own."""
    from importlib import metadata

    try:
        if metadata.distribution("vossel").entry_points:
            return None
    except metadata.PackageNotFoundError:
        pass
    tomllib = pytest.importorskip("tomllib", reason="tomllib (Python 3.11) reads pyproject.toml")
    project = tomllib.loads((PYTHON_DIR / "pyproject.toml").read_text())["project"]
    info = root / "vossel-0.dist-info"
    info.mkdir(parents=True)
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: vossel\nVersion: 0\n")
    (info / "entry_points.txt").write_text("".join(
        f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in points.items())
        for group, points in project["entry-points"].items()))
    return root


def environment(*folders):
    """os.environ with the package's folder and `folders` on PYTHONPATH."""
    env = dict(os.environ)
    paths = [str(Path(vossel.__file__).parents[1]), *map(str, filter(None, folders))]
    env["PYTHONPATH"] = os.pathsep.join(paths + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return env


def test_a_fresh_dask_process_reads_without_importing_vossel(folder, tmp_path):
    pytest.importorskip("dask.bag", reason="Dask is not installed (apt-get install python3-dask)")
    tables, plain = folder
    # dask.bag's default scheduler runs the tasks in other processes, which
    # find the format through the entry point as this one does.
    script = textwrap.dedent(f"""
        import sys
        import dask.bag  # and not vossel
        lines = dask.bag.read_text({str(tables / '*.Z')!r}).compute()
        sys.stdout.write("".join(lines))
    """)
    env = environment(entry_point_folder(tmp_path / "site"))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout == b"".join(plain)


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado, in distributed
@pytest.mark.parametrize("how", ["entry point", "preload"])
def test_cluster_of_worker_processes_reads_a_folder(folder, tmp_path, monkeypatch, how):
    distributed = pytest.importorskip("distributed", reason="distributed is not installed (apt-get install python3-distributed)")
    bag = pytest.importorskip("dask.bag", reason="Dask is not installed")
    dd = pytest.importorskip("dask.dataframe", reason="dask.dataframe or pandas is not installed")
    tables, plain = folder
    # Worker processes start with this one's sys.path (multiprocessing
    # hands it over), and find the package there, and the dist-info that
    # declares its entry point as in a site-packages folder.
    site = entry_point_folder(tmp_path / "site") if how == "entry point" else None
    if site:
        monkeypatch.syspath_prepend(str(site))
    monkeypatch.setenv("PYTHONPATH", environment(site)["PYTHONPATH"])
    preload = ["vossel"] if how == "preload" else []
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None, preload=preload) as cluster, \
            distributed.Client(cluster) as client:
        # A worker that cannot read the tasks leaves them waiting: a time-out.
        lines = client.compute(bag.read_text(str(tables / "*.Z"))).result(timeout=60)
        assert lines == [line for p in plain for line in p.decode().splitlines(True)]
        frame = client.compute(dd.read_csv(str(tables / "*.Z"), blocksize=None)).result(timeout=60)
        dd.utils.assert_eq(frame.reset_index(drop=True), expected_frame(plain), check_index=False)
        # The reading happened in the workers, which registered the format.
        assert all(client.run(lambda: "vossel" in __import__("fsspec").compression.compr).values())


def test_registration_keeps_another_packages_extension(monkeypatch):
    from fsspec import compression, utils

    for ext in ("Z", "z"):
        monkeypatch.setitem(utils.compressions, ext, "other")
    with pytest.warns(RuntimeWarning, match="fsspec already reads .Z files as compression 'other'"):
        assert _registry.register()
    assert (utils.compressions["Z"], utils.compressions["z"]) == ("other", "other")
    assert compression.compr["vossel"] is _registry.open_vossel  # by name it still reads them
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert _registry.register(force=True)
        assert (utils.compressions["Z"], utils.compressions["z"]) == ("vossel", "vossel")
        assert _registry.register()  # once more, its own: no warning, no error


def test_fsspec_imported_after_vossel_knows_the_format(folder, tmp_path):
    tables, plain = folder
    script = textwrap.dedent(f"""
        import sys
        import vossel
        assert "fsspec" not in sys.modules, "import vossel imported fsspec"
        import fsspec
        with fsspec.open({str(tables / 'part1.csv.Z')!r}, compression="infer") as f:
            sys.stdout.buffer.write(f.read())
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, env=environment(), cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    assert run.stdout == plain[0]


@pytest.mark.parametrize("broken", [
    "sys.modules['fsspec'] = None",  # not installed
    "import fsspec.compression; fsspec.compression.register_compression = None",  # not as this package knows it
])
def test_import_never_fails_on_fsspec(tmp_path, broken):
    script = f"import sys\n{broken}\nimport vossel\nprint(vossel.decompress(vossel.compress(b'ok')).decode())\n"
    run = subprocess.run([sys.executable, "-W", "ignore::RuntimeWarning", "-c", script],
                         capture_output=True, env=environment(), cwd=tmp_path)
    assert (run.returncode, run.stdout) == (0, b"ok\n"), run.stderr.decode()
