#!/usr/bin/env bash
# Checks an installed vossel under PREFIX: the layout, the commands on a
# real file, the manual pages, the shared library's exported symbols and
# their versions, and programs built against each library installed there
# (static, shared or both) through its CMake package and through
# pkg-config: a C++ one, and the C interface's test program built by the C
# compiler alone.
#
#   check_installed.sh PREFIX SOURCE_DIR WORK_DIR
#
# PREFIX is what was given to `cmake --install --prefix` (or /usr for the
# Debian packages). WORK_DIR is emptied and used for the consumer builds.
# The compilers are $CXX, or c++, and for the C program $CC, or cc.
set -euo pipefail
prefix=$1
src=$2
work=$3
cxx=${CXX:-c++}
cc=${CC:-cc}
fail() { echo "check_installed: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
version=$(sed -n 's/^project(vossel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
major=${version%%.*}

# The library folder is lib, or lib/<multiarch> under /usr. It holds the
# static library, the shared one, or both.
libdir=
for d in "$prefix"/lib "$prefix"/lib/*-linux-gnu "$prefix"/lib64; do
  if [ -f "$d/libvossel.a" ] || [ -f "$d/libvossel.so.$major" ]; then libdir=$d; break; fi
done
[ -n "$libdir" ] || fail "no libvossel.a or libvossel.so.$major under $prefix/lib"
rel=${libdir#"$prefix"/}
kinds=()
[ -f "$libdir/libvossel.a" ] && kinds+=(static)
[ -f "$libdir/libvossel.so.$major" ] && kinds+=(shared)
# The Debian packages compress the manual pages and have a copyright file
# where a plain install has the licence.
debian=no
[ -f "$prefix/share/doc/vossel/copyright" ] && debian=yes

# Exactly these files: nothing of the build or the tests comes along.
cmake_dir=$rel/cmake/vossel
expected="bin/unvossel bin/vossel bin/vout include/vossel/version.h include/vossel/vossel.h include/vossel/vossel_c.h
$cmake_dir/vosselConfig.cmake $cmake_dir/vosselConfigVersion.cmake $rel/pkgconfig/vossel.pc"
for kind in "${kinds[@]}"; do
  case $kind in
    static) expected+=" $rel/libvossel.a $cmake_dir/vosselStaticTargets.cmake
$cmake_dir/vosselStaticTargets-CONFIG.cmake" ;;
    shared) expected+=" $rel/libvossel.so $rel/libvossel.so.$major $rel/libvossel.so.$version
$cmake_dir/vosselSharedTargets.cmake $cmake_dir/vosselSharedTargets-CONFIG.cmake" ;;
  esac
done
if [ "$debian" = yes ]; then
  packages="vossel libvossel-dev"
  [ -f "$libdir/libvossel.so.$major" ] && packages+=" libvossel$major"
  for p in $packages; do
    expected+=" share/doc/$p/copyright share/doc/$p/changelog.Debian.gz"
  done
  expected+=" share/man/man1/unvossel.1.gz share/man/man1/vossel.1.gz share/man/man1/vout.1.gz"
  man_suffix=.1.gz
else
  expected+=" share/doc/vossel/LICENSE share/man/man1/unvossel.1 share/man/man1/vossel.1
share/man/man1/vout.1"
  man_suffix=.1
fi
# A shared prefix such as /usr holds other packages' files too: there only
# vossel's own folders and its names in the common ones are listed.
list_installed() {
  cd "$prefix"
  if [ "$prefix" != /usr ]; then
    find . -type f -o -type l | sed 's|^\./||'
    return
  fi
  for d in include/vossel "$cmake_dir" share/doc/vossel share/doc/libvossel-dev \
           "share/doc/libvossel$major"; do
    [ ! -d "$d" ] || find "$d" -type f -o -type l
  done
  for f in bin/*vossel* bin/vout* "$rel"/libvossel* "$rel"/pkgconfig/vossel* \
           share/man/man1/*vossel* share/man/man1/vout*; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || echo "$f"
  done
}
found=$(list_installed | sed 's/Targets-[a-z]*\.cmake$/Targets-CONFIG.cmake/' | sort)
want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)
[ "$found" = "$want" ] || fail "installed files differ from the expected layout:
$(diff <(echo "$want") <(echo "$found"))"

links_to() {  # link target
  [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || fail "$1 is not a link to $2"
}
for alias in unvossel vout; do
  links_to "$prefix/bin/$alias" vossel
  [ "$debian" = no ] || links_to "$prefix/share/man/man1/$alias.1.gz" vossel.1.gz
done
[ -x "$prefix/bin/vossel" ] || fail "$prefix/bin/vossel is not executable"
if [ -f "$libdir/libvossel.so.$major" ]; then
  links_to "$libdir/libvossel.so" "libvossel.so.$major"
  links_to "$libdir/libvossel.so.$major" "libvossel.so.$version"
fi

# Dynamic linking, as the loader sees it.
needs_libvossel() { readelf -d "$1" | grep -q "(NEEDED).*\[libvossel\.so\.$major\]"; }
# The command is one program on its own, with either library.
! needs_libvossel "$prefix/bin/vossel" || fail "$prefix/bin/vossel needs libvossel.so.$major"
if [ -f "$libdir/libvossel.so.$major" ]; then
  # The library exports its API and nothing of the engines inside.
  internal=$(nm -D --defined-only "$libdir/libvossel.so.$major" | c++filt |
    grep -E 'vossel::(lzw|driver|outcome|platform)::' || true)
  [ -z "$internal" ] || fail "libvossel.so.$major exports internals:
$internal"
  # Every symbol it defines has one of its version nodes (vossel.map): the
  # C functions VOSSEL_C_<major>, the C++ API VOSSEL_CXX_<major>, each node
  # also defined as a symbol of its own name. Listed as name@node,
  # demangled, as the Debian symbols file lists them.
  exported=$(readelf --dyn-syms -W "$libdir/libvossel.so.$major" |
    awk 'NR > 3 && $7 != "UND" && $8 != "" { print $7, $8 }' | while read -r ndx sym; do
      case $sym in
        *@*) name=${sym%%@*}; node=${sym##*@} ;;
        *) [ "$ndx" = ABS ] || fail "libvossel.so.$major exports $sym without a version node"
           name=$sym; node=$sym ;;
      esac
      case $node:$name in
        "VOSSEL_C_$major:vossel_"[a-z]* | "VOSSEL_C_$major:VOSSEL_C_$major" | \
        "VOSSEL_CXX_$major:_ZN6vossel"* | "VOSSEL_CXX_$major:_ZNK6vossel"* | \
        "VOSSEL_CXX_$major:_ZT"[ISV]N6vossel* | "VOSSEL_CXX_$major:VOSSEL_CXX_$major") ;;
        *) fail "libvossel.so.$major exports $name in version node '$node', not of its API" ;;
      esac
      echo "$(c++filt <<<"$name")@$node"
    done | LC_ALL=C sort -u) || exit 1
  # The Debian symbols file lists exactly these (cmake/debian/symbols, in
  # dpkg's form: C names plain, C++ ones demangled with the (c++) tag), so
  # that it cannot fall behind the library.
  listed=$(sed -n 's/^ \((c++)\)\{0,1\}"\{0,1\}\(.*@[A-Z0-9_]*\)"\{0,1\} [0-9.]*$/\2/p' \
    "$src/cmake/debian/symbols" | LC_ALL=C sort -u)
  [ "$exported" = "$listed" ] || fail "libvossel.so.$major exports other symbols than cmake/debian/symbols lists:
$(diff <(echo "$listed") <(echo "$exported"))"
fi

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
      fail "man $page ($page$man_suffix) failed: $out"
    grep -q 'SYNOPSIS' <<<"$out" || fail "man $page shows no SYNOPSIS"
    grep -q 'unvossel' <<<"$out" || fail "man $page does not show the vossel page"
  done
else
  echo "check_installed: man is missing; manual pages not rendered" >&2
fi

# A program is linked with the library it asked for: a shared one loads
# the prefix's libvossel.so.4 (found through its run path, the given
# environment or, under /usr, the loader's cache), a static one none.
check_loads() {  # program kind [env assignments for running it...]
  local prog=$1 kind=$2 loaded
  shift 2
  if [ "$kind" = shared ]; then
    needs_libvossel "$prog" || fail "$prog does not load libvossel.so.$major"
    loaded=$(env "$@" ldd "$prog" | awk -v lib="libvossel.so.$major" '$1 == lib { print $3 }')
    [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/libvossel.so.$major")" ] ||
      fail "$prog loads libvossel.so.$major from '${loaded}', not from $libdir"
  else
    ! needs_libvossel "$prog" || fail "$prog was to be linked statically but loads libvossel.so.$major"
  fi
}
check_linked() {  # program kind [env assignments for running it...]
  check_loads "$@"
  local prog=$1 kind=$2
  shift 2
  env "$@" "$prog" >/dev/null || fail "$prog ($kind) failed"
}
# The C interface's test program (tests/capi/capi_test.c), given the
# installed command, whose bytes it compares with the library's, and a
# folder (no corpus: it says that it skips those round trips).
check_c_program() {  # program kind [env assignments for running it...]
  check_loads "$@"
  local prog=$1 kind=$2 out
  shift 2
  mkdir -p "$work/capi-work"
  out=$(env "$@" "$prog" "$prefix/bin/vossel" "$work/capi-work" 2>&1) ||
    fail "the C program $prog ($kind) failed:
$out"
}

run_env=()
[ "$prefix" = /usr ] || run_env=(LD_LIBRARY_PATH="$libdir")
pc() { PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config "$@" vossel; }
# The flags of a program on the static library, where a shared one may be
# installed beside it: -lvossel, which would take the shared one, asks for
# the static one; the rest (the threads and the C++ runtime) stays as it is.
static_libs() { pc --static --libs | sed 's/\(^\| \)-lvossel\( \|$\)/\1-Wl,-Bstatic -lvossel -Wl,-Bdynamic\2/'; }
for kind in "${kinds[@]}"; do
  if [ "$kind" = shared ]; then shared=ON; else shared=OFF; fi

  # The example program as another project builds it, through
  # find_package(vossel); VOSSEL_SHARED_LIBS picks the library where both
  # are installed.
  consumer=$work/cmake-$kind
  cmake -S "$src/examples" -B "$consumer" -DCMAKE_PREFIX_PATH="$prefix" -DVOSSEL_SHARED_LIBS=$shared \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >"$consumer.log" 2>&1 ||
    { cat "$consumer.log" >&2; fail "configuring the $kind consumer project failed"; }
  cmake --build "$consumer" >>"$consumer.log" 2>&1 ||
    { cat "$consumer.log" >&2; fail "building the $kind consumer project failed"; }
  check_linked "$consumer/vossel_example" "$kind"
  "$consumer/vossel_example" pack "$src/README.md" "$work/readme.Z" >/dev/null
  "$prefix/bin/vossel" -d < "$work/readme.Z" | cmp -s - "$src/README.md" ||
    fail "the command does not read back what the $kind library wrote"
  "$prefix/bin/vossel" -b12 < "$src/README.md" > "$work/readme12.Z"
  "$consumer/vossel_example" unpack "$work/readme12.Z" "$work/readme12" >/dev/null
  cmp -s "$work/readme12" "$src/README.md" ||
    fail "the $kind library does not read back what the command wrote"

  # A one-file program through pkg-config. -lvossel takes the shared
  # library where there is one; -Bstatic asks for the static one.
  if command -v pkg-config >/dev/null; then
    if [ "$kind" = shared ]; then
      flags="$(pc --cflags) $(pc --libs)"
    else
      flags="$(pc --cflags) $(static_libs)"
    fi
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -o "$work/pc-$kind" "$src/tests/install/consumer.cpp" $flags ||
      fail "building with the pkg-config flags ($flags) failed"
    check_linked "$work/pc-$kind" "$kind" "${run_env[@]}"
    # The C program, compiled and linked by the C compiler alone.
    # shellcheck disable=SC2086
    "$cc" -std=c11 -Wall -Werror -o "$work/pc-c-$kind" "$src/tests/capi/capi_test.c" $flags ||
      fail "building the C program with the pkg-config flags ($flags) failed"
    check_c_program "$work/pc-c-$kind" "$kind" "${run_env[@]}"
  else
    echo "check_installed: pkg-config is missing; that build not tried" >&2
  fi

  # The C program through find_package(vossel) in a project of C alone.
  c_consumer=$work/cmake-c-$kind
  cmake -S "$src/tests/install/c_consumer" -B "$c_consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVOSSEL_SHARED_LIBS=$shared -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release \
    >"$c_consumer.log" 2>&1 ||
    { cat "$c_consumer.log" >&2; fail "configuring the $kind C consumer project failed"; }
  cmake --build "$c_consumer" >>"$c_consumer.log" 2>&1 ||
    { cat "$c_consumer.log" >&2; fail "building the $kind C consumer project failed"; }
  check_c_program "$c_consumer/capi_test" "$kind"
done
echo "check_installed: $prefix is complete and works (${kinds[*]})"
