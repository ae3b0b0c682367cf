"""Builds the extension vossel._vossel from the library's own sources.

The C++ library lives beside this folder (../lib, ../include); its files
are compiled into the extension, so that the package needs nothing
installed but Python's headers and pybind11. Built in place, as
`pip install --no-build-isolation ./python` does.
"""
import os
import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vossel VERSION ([0-9.]+)", text).group(1)


def version_header(version):
    """vossel/version.h, as the CMake build makes it, under build/."""
    major, minor = version.split(".")[:2]
    text = (ROOT / "cmake" / "version.h.in").read_text()
    text = (text.replace("@PROJECT_VERSION_MAJOR@", major)
                .replace("@PROJECT_VERSION_MINOR@", minor)
                .replace("@PROJECT_VERSION@", version))
    folder = HERE / "build" / "generated"
    (folder / "vossel").mkdir(parents=True, exist_ok=True)
    target = folder / "vossel" / "version.h"
    if not target.exists() or target.read_text() != text:
        target.write_text(text)
    return folder


VERSION = project_version()
# The library's sources, relative to this folder as setuptools wants them
# (their objects land in build/lib/, beside the other build folders).
library = sorted(os.path.relpath(p, HERE) for p in (ROOT / "lib").rglob("*.cpp"))

ParallelCompile("VOSSEL_BUILD_JOBS", default=os.cpu_count() or 1).install()

extension = Pybind11Extension(
    "vossel._vossel",
    ["src/module.cpp", *library],
    include_dirs=[str(ROOT / "include"), str(ROOT / "lib"), str(version_header(VERSION))],
    cxx_std=20,
    define_macros=[("VOSSEL_BUILDING", "1")],
    extra_compile_args=["-O2", "-fvisibility=hidden"],
    extra_link_args=["-pthread"],
)

setup(version=VERSION, ext_modules=[extension], cmdclass={"build_ext": build_ext})
