#!/usr/bin/env bash
# Installs this build, and a second build of the same sources with the
# other kind of library, into prefixes of their own and checks each with
# check_installed.sh.
#
#   install_both.sh BUILD_DIR SOURCE_DIR WORK_DIR SHARED [cmake options...]
#
# SHARED (ON or OFF) is BUILD_SHARED_LIBS of the second build, which is
# configured in WORK_DIR/build-<kind> with the cmake options given (the
# generator, compiler and build type of this build) and kept between runs,
# so that a run rebuilds only what changed.
set -euo pipefail
build=$1
src=$2
work=$3
shared=$4
shift 4
if [ "$shared" = ON ]; then kind=shared; this=static; else kind=static; this=shared; fi
fail() { echo "install_both: $*" >&2; exit 1; }

rm -rf "$work/prefix-$this" "$work/prefix-$kind"
cmake --install "$build" --prefix "$work/prefix-$this" >/dev/null
"$src/tests/install/check_installed.sh" "$work/prefix-$this" "$src" "$work/check-$this"

other=$work/build-$kind
cmake -S "$src" -B "$other" "$@" -DBUILD_SHARED_LIBS="$shared" -DVOSSEL_BUILD_TESTS=OFF \
  >"$work/build-$kind.log" 2>&1 && cmake --build "$other" >>"$work/build-$kind.log" 2>&1 ||
  { cat "$work/build-$kind.log" >&2; fail "the $kind build failed"; }
cmake --install "$other" --prefix "$work/prefix-$kind" >/dev/null
"$src/tests/install/check_installed.sh" "$work/prefix-$kind" "$src" "$work/check-$kind"
