#!/usr/bin/env bash
# Checks an installed vossel under PREFIX: the layout, the commands on a
# real file, the manual pages, and programs built against the library
# through its CMake package and through pkg-config.
#
#   check_installed.sh PREFIX SOURCE_DIR WORK_DIR
#
# PREFIX is what was given to `cmake --install --prefix` (or /usr for the
# Debian package). WORK_DIR is emptied and used for the consumer builds.
# The compiler is $CXX, or c++.
set -euo pipefail
prefix=$1
src=$2
work=$3
cxx=${CXX:-c++}
fail() { echo "check_installed: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"

# Layout. The library directory is lib, or lib/<multiarch> under /usr.
libdir=
for d in "$prefix"/lib "$prefix"/lib/*-linux-gnu "$prefix"/lib64; do
  [ -f "$d/libvossel.a" ] && { libdir=$d; break; }
done
[ -n "$libdir" ] || fail "no libvossel.a under $prefix/lib"
for f in bin/vossel include/vossel/vossel.h share/man/man1/vossel.1 \
         share/man/man1/unvossel.1 share/man/man1/vout.1; do
  [ -f "$prefix/$f" ] || fail "missing $prefix/$f"
done
[ -x "$prefix/bin/vossel" ] || fail "$prefix/bin/vossel is not executable"
for f in "$libdir/cmake/vossel/vosselConfig.cmake" "$libdir/cmake/vossel/vosselConfigVersion.cmake" \
         "$libdir/cmake/vossel/vosselTargets.cmake" "$libdir/pkgconfig/vossel.pc"; do
  [ -f "$f" ] || fail "missing $f"
done
for alias in unvossel vout; do
  [ -L "$prefix/bin/$alias" ] || fail "$prefix/bin/$alias is not a link"
  [ "$(readlink "$prefix/bin/$alias")" = vossel ] || fail "$prefix/bin/$alias does not point to vossel"
done
# Exactly these files: nothing of the build or the tests comes along. (A
# shared prefix such as /usr holds other packages' files too, so there only
# vossel's own folders are listed.)
rel=${libdir#"$prefix"/}
expected="bin/unvossel bin/vossel bin/vout include/vossel/vossel.h
$rel/cmake/vossel/vosselConfig.cmake $rel/cmake/vossel/vosselConfigVersion.cmake
$rel/cmake/vossel/vosselTargets-CONFIG.cmake $rel/cmake/vossel/vosselTargets.cmake
$rel/libvossel.a $rel/pkgconfig/vossel.pc
share/man/man1/unvossel.1 share/man/man1/vossel.1 share/man/man1/vout.1"
if [ "$prefix" = /usr ]; then
  found=$( (cd "$prefix" && find include/vossel "$rel/cmake/vossel" -type f -o -type l) |
    sed 's/vosselTargets-[a-z]*\.cmake/vosselTargets-CONFIG.cmake/' | sort)
  want=$(tr ' ' '\n' <<<"$expected" | grep -E '^(include/vossel|'"$rel"'/cmake)/' | sort)
else
  found=$( (cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' |
    sed 's/vosselTargets-[a-z]*\.cmake/vosselTargets-CONFIG.cmake/' | sort)
  want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)
fi
[ "$found" = "$want" ] || fail "installed files differ from the expected layout:
$(diff <(echo "$want") <(echo "$found"))"

# The commands, by their installed names, on a real file.
cp "$src/README.md" "$work/notes.txt"
(
  cd "$work"
  "$prefix/bin/vossel" notes.txt
  [ -f notes.txZ ] && [ ! -e notes.txt ] || fail "vossel notes.txt did not replace it by notes.txZ"
  "$prefix/bin/vout" notes.txZ > via-vout
  cmp -s via-vout "$src/README.md" || fail "vout output differs from the original"
  [ -f notes.txZ ] || fail "vout removed its input"
  # Named by the original name: the compressed name has lost the "t".
  "$prefix/bin/unvossel" notes.txt
  cmp -s notes.txt "$src/README.md" || fail "unvossel did not restore the original"
  [ ! -e notes.txZ ] || fail "unvossel left notes.txZ"
)

# The manual pages, through man with the installed tree as its path.
if command -v man >/dev/null; then
  for page in vossel unvossel vout; do
    out=$(MANPATH="$prefix/share/man" MANWIDTH=80 MANPAGER=cat man -P cat "$page" 2>&1) ||
      fail "man $page failed: $out"
    grep -q 'SYNOPSIS' <<<"$out" || fail "man $page shows no SYNOPSIS"
    grep -q 'unvossel' <<<"$out" || fail "man $page does not show the vossel page"
  done
else
  echo "check_installed: man is missing; manual pages not rendered" >&2
fi

# A program of another project, through find_package(vossel).
cmake -S "$src/examples" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "configuring the consumer project failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "building the consumer project failed"; }
"$work/consumer/vossel_example" >/dev/null || fail "the consumer's in-memory round trip failed"
"$work/consumer/vossel_example" pack "$src/README.md" "$work/readme.Z" >/dev/null
"$prefix/bin/vossel" -d < "$work/readme.Z" | cmp -s - "$src/README.md" ||
  fail "the command does not read back what the library wrote"
"$prefix/bin/vossel" -b12 < "$src/README.md" > "$work/readme12.Z"
"$work/consumer/vossel_example" unpack "$work/readme12.Z" "$work/readme12" >/dev/null
cmp -s "$work/readme12" "$src/README.md" || fail "the library does not read back what the command wrote"

# The same program through pkg-config.
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs vossel) ||
    fail "pkg-config does not find vossel"
  # shellcheck disable=SC2086
  "$cxx" -std=c++20 -o "$work/pc_example" "$src/examples/vossel_example.cpp" $flags ||
    fail "building with the pkg-config flags ($flags) failed"
  "$work/pc_example" >/dev/null || fail "the pkg-config build's round trip failed"
else
  echo "check_installed: pkg-config is missing; that build not tried" >&2
fi
echo "check_installed: $prefix is complete and works"
