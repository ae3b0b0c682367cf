#!/usr/bin/env bash
# Builds js/dist/vossel_wasm.mjs: the library (the sources listed in
# lib/CMakeLists.txt, its C interface lib/api/c_api.cpp among them)
# compiled to WebAssembly by Emscripten, inside an ES module that
# instantiates it. `npm run build` runs it; src/ is the hand-written API
# over it.
#
# Each source is compiled (at most 6 at once: the machine is shared) by
#   em++ -std=c++20 -O3 -flto -msimd128 -fwasm-exceptions -Iinclude -Idist/include -Ilib
#        -Wall -Wextra -Werror -Wno-tautological-constant-out-of-range-compare
#        -DVOSSEL_BUILDING -c lib/<file>.cpp -o dist/obj/<file>.o
# and linked by
#   em++ -O3 -flto -msimd128 -fwasm-exceptions <objects> -o dist/vossel_wasm.mjs
#        -sMODULARIZE -sEXPORT_ES6 -sEXPORT_NAME=createVosselModule
#        -sSINGLE_FILE -sENVIRONMENT=web,worker
#        -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB
#        -sEXPORTED_FUNCTIONS=<the C functions below, malloc, realloc, free>
#        -sABORTING_MALLOC=0 -sFILESYSTEM=0 -sTOTAL_STACK=1MB
#        -sEXPORTED_RUNTIME_METHODS=[]
# Why each flag:
#   -std=c++20          the library is C++20.
#   -O3                 speed; the codec is the whole point (-O2 measured
#                       6% slower to compress).
#   -flto               link-time optimisation across the library's files,
#                       given to both steps: decompression 1.7 times as
#                       fast (350 -> 610 MB/s), compression the same.
#   -msimd128           WebAssembly SIMD: the decoder's string copies in
#                       16-byte moves, about 7-10% faster decompression
#                       (see below). Node 18+ and every current browser
#                       have it (Chrome 91, Firefox 89, Safari 16.4), as
#                       they have the exceptions below.
#   -fwasm-exceptions   the library throws std::bad_alloc and catches it
#                       (the C layer turns it into VOSSEL_NO_MEMORY): native
#                       WebAssembly exceptions, which Node 18+ and current
#                       browsers have, and which cost nothing when nothing
#                       throws (unlike the JavaScript-based
#                       -fexceptions). Also given at the link.
#   -Wall -Wextra -Werror  warnings clean, as the native build; with
#   -Wno-tautological-constant-out-of-range-compare  for one check in
#                       lib/decompress/segment.cpp against a 48-bit limit,
#                       which a 32-bit size_t can never exceed (always
#                       false here, and right).
#   -DVOSSEL_BUILDING   as CMake gives it (the header's export macro).
#   -Idist/include      vossel/version.h, which CMake makes from
#                       cmake/version.h.in; made here the same way.
#   no -pthread         there are no threads in this build: the library
#                       sees __EMSCRIPTEN__ without __EMSCRIPTEN_PTHREADS__
#                       and resolves every `threads` setting to one thread
#                       (lib/common/workers.h, kThreadsAvailable), so it
#                       never tries to start one.
#   -sMODULARIZE -sEXPORT_ES6 -sEXPORT_NAME
#                       an ES module whose default export is a factory
#                       that returns a promise of the instance (src/core.js
#                       awaits it once, at the top level).
#   -sSINGLE_FILE       the wasm is embedded (base64) in the .mjs: no fetch
#                       of a second file, so it works from a bundler, from
#                       a plain <script type="module"> and from Node alike.
#   -sENVIRONMENT=web,worker
#                       with `node` in the list this Emscripten's loader
#                       uses __dirname and require, which fail in an ES
#                       module; the web loader with SINGLE_FILE needs
#                       neither and runs under Node 18+ as it is.
#   -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB
#                       memory grows as needed up to 2 GiB (the most a
#                       32-bit module addresses without unsigned-pointer
#                       care in generated code); an allocation beyond it
#                       fails, and the library says VOSSEL_NO_MEMORY.
#   -sABORTING_MALLOC=0 malloc returns NULL when memory cannot grow, rather
#                       than aborting the module (needed for the above).
#   -sFILESYSTEM=0      the library reads and writes memory only.
#   -sEXPORTED_FUNCTIONS the C functions src/ calls, malloc, realloc and free.
#   -sEXPORTED_RUNTIME_METHODS=[]  src/ uses HEAPU8 and the exports only.
#   -sTOTAL_STACK=1MB   the library's stack use is small (5 MB is the
#                       default).
#
# Measured on Node 20 (x86-64), 18.8 MB of the corpus (book1, pic, urls.10K,
# fireworks.jpeg and obj2, eight times), best of 7 whole-buffer calls:
#   -O3                    compress 95 MB/s, decompress 350 MB/s
#   -O2                    compress 89 MB/s, decompress 350 MB/s
#   -O3 -msimd128          compress 95 MB/s, decompress 360 MB/s
#   -O3 -flto              compress 95 MB/s, decompress 610 MB/s
#   -O3 -flto -msimd128    compress 95 MB/s, decompress 650 MB/s
# (the native command, one thread: compress 110 MB/s). VOSSEL_WASM_FLAGS
# adds flags to both steps for such a measurement, e.g.
# VOSSEL_WASM_FLAGS=-mbulk-memory npm run build.
set -euo pipefail
cd "$(dirname "$0")"
root="$(cd .. && pwd)"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
EMXX="${EMXX:-em++}"
command -v "$EMXX" >/dev/null || { echo "build.sh: $EMXX (Emscripten) is missing (apt-get install emscripten)" >&2; exit 1; }
extra=(${VOSSEL_WASM_FLAGS:-})

# The sources, as lib/CMakeLists.txt lists them for add_library(vossel ...).
mapfile -t sources < <(sed -n '/^add_library(vossel$/,/^)/p' "$root/lib/CMakeLists.txt" | grep -o '[A-Za-z0-9_/]*\.cpp')
[ ${#sources[@]} -gt 0 ] || { echo "build.sh: no sources found in lib/CMakeLists.txt" >&2; exit 1; }

# vossel/version.h from the project's version, as CMake makes it.
version="$(sed -n 's/^project(vossel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
mkdir -p dist/include/vossel dist/obj
sed -e "s/@PROJECT_VERSION_MAJOR@/${version%%.*}/" -e "s/@PROJECT_VERSION_MINOR@/${version#*.}/" \
    -e "s/@PROJECT_VERSION@/$version/" "$root/cmake/version.h.in" > dist/include/vossel/version.h.new
cmp -s dist/include/vossel/version.h.new dist/include/vossel/version.h 2>/dev/null ||
  mv dist/include/vossel/version.h.new dist/include/vossel/version.h
rm -f dist/include/vossel/version.h.new

cxxflags=(-std=c++20 -O3 -flto -msimd128 -fwasm-exceptions -Wall -Wextra -Werror -Wno-tautological-constant-out-of-range-compare "${extra[@]}"
          -I"$root/include" -Idist/include -I"$root/lib" -DVOSSEL_BUILDING)
objects=()
for src in "${sources[@]}"; do objects+=("dist/obj/${src//\//_}.o"); done
export EMXX root
printf '%s\n' "${sources[@]}" | xargs -P 6 -I{} bash -c '
  src={}; obj="dist/obj/${src//\//_}.o"
  "$EMXX" '"${cxxflags[*]@Q}"' -c "$root/lib/$src" -o "$obj"'

functions=(
  malloc realloc free
  vossel_version vossel_status_text vossel_settings_init
  vossel_compressor_create vossel_compressor_free vossel_compressor_reserve
  vossel_compressor_update vossel_compressor_finish vossel_compressor_status
  vossel_decompressor_create vossel_decompressor_free vossel_decompressor_reserve
  vossel_decompressor_update vossel_decompressor_finish vossel_decompressor_status
)
exported="$(printf '_%s,' "${functions[@]}")"
"$EMXX" -O3 -flto -msimd128 -fwasm-exceptions "${extra[@]}" "${objects[@]}" -o dist/vossel_wasm.mjs \
  -sMODULARIZE -sEXPORT_ES6 -sEXPORT_NAME=createVosselModule \
  -sSINGLE_FILE -sENVIRONMENT=web,worker \
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB -sABORTING_MALLOC=0 \
  -sFILESYSTEM=0 -sTOTAL_STACK=1MB \
  -sEXPORTED_FUNCTIONS="[${exported%,}]" -sEXPORTED_RUNTIME_METHODS=[]
echo "build.sh: dist/vossel_wasm.mjs ($(wc -c < dist/vossel_wasm.mjs) bytes)"
