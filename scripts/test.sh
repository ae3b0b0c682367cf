#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test. Where
# MinGW-w64 and wine are installed, it first cross-builds the Windows
# command (scripts/windows.sh) and runs its tests under wine as well.
# Then it builds the JavaScript package and runs its tests
# (scripts/js.sh), which compare with the command built here; without
# Emscripten or Node it says so and leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."
have_wine() { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || command -v wine >/dev/null; }
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && have_wine; then
  ./scripts/windows.sh
  windows="$PWD/build-windows"
else
  echo "test.sh: MinGW-w64 or wine is missing; the Windows build and its tests are left out" \
       "(apt-get install g++-mingw-w64-x86-64-posix wine64)" >&2
  windows=""
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSSEL_WERROR=ON \
  -DVOSSEL_WINDOWS_BIN_DIR="$windows"
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
./scripts/js.sh
