"""The format in fsspec's compression registry: the name "vossel", the
extension .Z.

With it, fsspec.open("x.csv.Z", compression="infer") and everything built
on fsspec (pandas through storage_options, dask.bag.read_text,
dask.dataframe.read_csv) read and write these streams through VosselFile.

Who registers it:
- `import vossel` does, in the process that imports it: at once if fsspec
  has been imported, else as soon as it is (a finder on sys.meta_path
  waits for fsspec.compression), so that importing vossel costs no import
  of fsspec.
- Dask imports the entry points of the group "dask.sizeof" in every
  process that loads dask.bag, dask.dataframe or distributed, workers
  included; an installed vossel declares register_in_dask there, so that
  Dask processes read .Z files without importing vossel. (It registers no
  size function: the group is only the one Dask loads everywhere.)
- The group "fsspec.compression" names open_vossel, the callback itself,
  for an fsspec that reads that group; the fsspec of Debian 12 (2022.11)
  does not, so a process that uses fsspec without Dask imports vossel.

fsspec lowercases an extension before it looks it up, so .Z is registered
as "z" too (the old `pack` program's .z files are not read by anything in
fsspec either). An extension that another package registered first stays
theirs: register() warns and leaves both spellings, compression="vossel"
still works, and register(force=True) takes the extension.
"""
import importlib.util
import sys
import warnings

NAME = "vossel"
EXTENSIONS = ("Z", "z")

__all__ = ["open_vossel", "register"]


def open_vossel(infile, mode="rb", **settings):
    """fsspec's callback: a VosselFile over the file object fsspec opened.

    fsspec gives the mode as "r", "w" or "a"; settings are those of
    vossel.open(). The VosselFile leaves infile open, as fsspec closes it.
    """
    from ._file import VosselFile

    mode = mode.replace("b", "").replace("t", "")
    return VosselFile(mode=mode + "b", fileobj=infile, **settings)


def register(force=False):
    """Registers the format with fsspec: at once where fsspec has been
    imported or force is true, else as soon as fsspec is imported, so
    that `import vossel` does not import fsspec (which takes longer than
    the rest of it). Returns False where fsspec is not installed. Calling
    it again changes nothing. Extensions another package registered stay
    theirs, with a warning, unless force is true."""
    if force or sys.modules.get("fsspec.compression") is not None:
        try:
            from fsspec import compression, utils
        except ImportError:
            return False
        return _register_safely(compression, utils, force)
    if not _installed("fsspec"):
        return False
    if not any(isinstance(f, _WhenImported) for f in sys.meta_path):
        sys.meta_path.insert(0, _WhenImported())
    return True


def _installed(name):
    try:
        return sys.modules.get(name, True) is not None and importlib.util.find_spec(name) is not None
    except (ImportError, ValueError):
        return False


def _register_safely(compression, utils, force):
    try:
        return _register(compression, utils, force)
    except Exception as e:  # an fsspec that differs must not stop `import vossel`, nor Dask
        warnings.warn(f"vossel could not register with fsspec: {e!r}", RuntimeWarning, stacklevel=3)
        return False


class _WhenImported:
    """A finder on sys.meta_path that finds nothing itself: it lets the
    others find fsspec.compression and registers the format once that
    module has run, then leaves sys.meta_path."""

    def find_spec(self, name, path=None, target=None):
        if name != "fsspec.compression":
            return None
        if self in sys.meta_path:
            sys.meta_path.remove(self)
        found = importlib.util.find_spec(name)
        if found is None or found.loader is None or not hasattr(found.loader, "exec_module"):
            return found
        run = found.loader.exec_module

        def exec_module(module):
            run(module)
            _register_safely(module, sys.modules["fsspec.utils"], False)

        found.loader.exec_module = exec_module
        return found


def _register(compression, utils, force):
    taken = {ext: utils.compressions[ext] for ext in EXTENSIONS
             if utils.compressions.get(ext, NAME) != NAME}
    if taken and not force:
        owners = ", ".join(sorted({f"'{owner}'" for owner in taken.values()}))
        warnings.warn(
            f"fsspec already reads .Z files as compression {owners}: left so; "
            f"give compression='{NAME}' to read them with vossel, or call "
            f"vossel._registry.register(force=True) to take the extension",
            RuntimeWarning, stacklevel=3)
    # .Z and .z are one extension to fsspec: both are taken, or neither.
    free = list(EXTENSIONS) if force or not taken else []
    # force=True for the name: it is this package's, and registering twice
    # (entry point, then import) must not fail.
    compression.register_compression(NAME, open_vossel, free, force=True)
    return True


def register_in_dask(sizeof):
    """The entry point Dask loads in each of its processes: registers the
    format with fsspec there, and nothing with `sizeof`."""
    register()
