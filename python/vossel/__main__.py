"""python -m vossel: a small command over the package, as python -m gzip
is over gzip. The vossel command itself does more (it replaces files,
keeping their permission bits and times); this one keeps its input."""
import argparse
import os
import shutil
import sys
import tempfile

from ._errors import BadStreamError
from ._file import VosselFile

PROG = "python -m vossel"
SUFFIX = ".Z"
PIECE = 1024 * 1024


def _convert(source, target, decompress):
    if decompress:
        with VosselFile(fileobj=source) as f:
            shutil.copyfileobj(f, target, PIECE)
    else:
        with VosselFile(fileobj=target, mode="wb") as f:
            shutil.copyfileobj(source, f, PIECE)


def _to_file(name, output, decompress, force):
    """Converts the file `name` into `output` by way of a temporary file
    beside it, so that a failure leaves no half-written output."""
    if not force and os.path.lexists(output):
        raise _Refused(output, "already exists; not overwritten (use -f to overwrite it)")
    with open(name, "rb") as source:
        folder = os.path.dirname(output) or "."
        fd, temporary = tempfile.mkstemp(prefix=".vossel-", dir=folder)
        try:
            with os.fdopen(fd, "wb") as target:
                _convert(source, target, decompress)
            shutil.copymode(name, temporary)
            os.replace(temporary, output)
        except BaseException:
            os.unlink(temporary)
            raise


class _Refused(Exception):
    """A file this command will not convert: (name, message)."""


def _report(name, error):
    """The name and message for an error met on file `name`."""
    if isinstance(error, _Refused):
        return error.args
    if isinstance(error, OSError) and error.strerror and not isinstance(error, BadStreamError):
        return (error.filename or name), error.strerror
    return name, str(error)


def main(argv=None, prog=None):
    """The command; returns its exit code. prog names it in messages:
    by default as it was started (pyvossel, say)."""
    prog = prog or os.path.basename(sys.argv[0]) or PROG
    parser = argparse.ArgumentParser(
        prog=prog,
        description="Compress FILE to FILE.Z, keeping FILE, or with -d decompress FILE.Z to FILE. "
                    "Without FILE, or for '-', from standard input to standard output.")
    parser.add_argument("-d", "--decompress", action="store_true", help="decompress FILE.Z to FILE")
    parser.add_argument("-c", "--stdout", action="store_true",
                        help="write to standard output and leave no file")
    parser.add_argument("-f", "--force", action="store_true", help="overwrite an output file that exists")
    parser.add_argument("files", nargs="*", metavar="FILE", help="the files (default: standard input)")
    args = parser.parse_args(argv)

    failed = False
    for name in args.files or ["-"]:
        shown = "stdin" if name == "-" else name
        try:
            if name == "-":
                _convert(sys.stdin.buffer, sys.stdout.buffer, args.decompress)
                sys.stdout.buffer.flush()
                continue
            if args.decompress and not name.endswith(SUFFIX):
                raise _Refused(name, f"name does not end in {SUFFIX}; not decompressed")
            if not args.decompress and name.endswith(SUFFIX):
                raise _Refused(name, f"name already ends in {SUFFIX}; not compressed")
            if args.stdout:
                with open(name, "rb") as source:
                    _convert(source, sys.stdout.buffer, args.decompress)
                sys.stdout.buffer.flush()
            else:
                output = name[:-len(SUFFIX)] if args.decompress else name + SUFFIX
                _to_file(name, output, args.decompress, args.force)
        except BrokenPipeError:
            # Whoever read standard output has gone (head, say): stop, quietly,
            # and keep Python's own flush at exit from complaining.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        except (_Refused, OSError, EOFError) as e:
            where, message = _report(shown, e)
            print(f"{prog}: {os.fsdecode(where)}: {message}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(prog=PROG))
