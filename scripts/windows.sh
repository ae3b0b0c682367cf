#!/usr/bin/env bash
# Cross-builds the Windows command with MinGW-w64 into build-windows:
# vossel.exe, with unvossel.exe and vout.exe as copies. With --package it
# also makes build-windows/vossel-<version>-win64.zip (the programs, the
# library and its header). The tests of this build run under wine from a
# native build configured with -DVOSSEL_WINDOWS_BIN_DIR=build-windows, as
# scripts/test.sh does when MinGW-w64 and wine are there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVOSSEL_WERROR=ON
cmake --build build-windows -j"$(nproc)"
if [ "${1:-}" = --package ]; then
  (cd build-windows && cpack -G ZIP)
fi
