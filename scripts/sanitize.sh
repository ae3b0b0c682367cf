#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, static runtime) and runs the whole test suite against it: the
# command the tests start is the instrumented one, so any memory error,
# leak or undefined behaviour in a test's run ends that run and fails it.
# Then the library tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSSEL_WERROR=ON \
  -DVOSSEL_SANITIZE=address,undefined
cmake --build build-sanitize -j"$(nproc)"
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"

# The library's tests again under ThreadSanitizer, for the promise that
# separate conversions may run on separate threads at once, and for the
# conversions on worker threads in both directions, with the tests that
# reach what the public API cannot set.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSSEL_WERROR=ON \
  -DVOSSEL_SANITIZE=thread
cmake --build build-tsan -j"$(nproc)" --target api_tests api_parallel_tests lzw_tests
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -R '^(Api|ParallelCompress)'
