#!/usr/bin/env bash
# Builds the Debian packages into build-package:
#   vossel_<version>-<rev>_<arch>.deb         the command, its links and
#                                             manual pages
#   libvossel4_<version>-<rev>_<arch>.deb     the shared library
#   libvossel-dev_<version>-<rev>_<arch>.deb  the headers, the static
#                                             library, the CMake package
#                                             and the pkg-config file
# from two builds of the same sources with the distribution's build flags
# (dpkg-buildflags): build-package/shared for the shared library, and
# build-package/static, whose CPack settings make the packages and take the
# shared build's library in. lintian checks each package and must find no
# errors; the library package's symbols file must list exactly what its
# library exports (dpkg-gensymbols).
#
#   ./scripts/package.sh            build and check them
#   ./scripts/package.sh --install  also install them with dpkg -i (as root),
#                                   check the installed commands, manual
#                                   pages and libraries, then remove them
#                                   and check that nothing of them is left
set -euo pipefail
cd "$(dirname "$0")/.."
install=no
[ "${1:-}" = --install ] && install=yes
fail() { echo "package.sh: $*" >&2; exit 1; }

version=$(sed -n 's/^project(vossel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
revision=1
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
out=build-package
packages=(vossel "libvossel$major" libvossel-dev)

configure() {  # build folder, further cmake options
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVOSSEL_BUILD_TESTS=OFF -DVOSSEL_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
    -DVOSSEL_DEBIAN_PACKAGE=ON -DVOSSEL_DEBIAN_REVISION=$revision "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
configure "$out/shared" -DBUILD_SHARED_LIBS=ON
configure "$out/static" -DBUILD_SHARED_LIBS=OFF -DVOSSEL_PACKAGE_SHARED_BUILD="$PWD/$out/shared"
rm -f "$out"/*.deb
cpack --config "$out/static/CPackConfig.cmake" -B "$PWD/$out" >/dev/null

debs=()
for p in "${packages[@]}"; do
  deb=$out/${p}_${version}-${revision}_$arch.deb
  [ -f "$deb" ] || { ls "$out"/*.deb >&2 || true; fail "$deb was not made"; }
  debs+=("$deb")
done

# What each package says and holds, and what lintian finds in it.
holds() {  # deb paths...
  local deb=$1 contents f
  shift
  contents=$(dpkg-deb --contents "$deb")
  for f in "$@"; do
    grep -q " \./usr/$f\( \|$\)" <<<"$contents" || fail "$deb lacks /usr/$f"
  done
}
lib=lib/$multiarch
for deb in "${debs[@]}"; do
  p=$(dpkg-deb --field "$deb" Package)
  holds "$deb" "share/doc/$p/copyright" "share/doc/$p/changelog.Debian.gz"
done
holds "${debs[0]}" bin/vossel bin/unvossel bin/vout share/man/man1/vossel.1.gz \
  share/man/man1/unvossel.1.gz share/man/man1/vout.1.gz
holds "${debs[1]}" "$lib/libvossel.so.$major" "$lib/libvossel.so.$version"
holds "${debs[2]}" include/vossel/vossel.h include/vossel/vossel_c.h include/vossel/version.h "$lib/libvossel.a" \
  "$lib/libvossel.so" "$lib/pkgconfig/vossel.pc" "$lib/cmake/vossel/vosselConfig.cmake"
# The library package has a symbols file, and dpkg-gensymbols finds in the
# library it holds exactly the symbols that cmake/debian/symbols lists
# (-c4: none added, none lost).
symbols_check=$out/symbols-check
rm -rf "$symbols_check"
mkdir -p "$symbols_check"
dpkg-deb --raw-extract "${debs[1]}" "$symbols_check/tree"
[ -s "$symbols_check/tree/DEBIAN/symbols" ] || fail "${debs[1]} has no symbols file"
(cd "$symbols_check" && dpkg-gensymbols "-plibvossel$major" "-v$version-$revision" -Ptree \
  -I"$OLDPWD/cmake/debian/symbols" -Ogenerated.symbols -c4) ||
  fail "libvossel.so.$major and cmake/debian/symbols differ (dpkg-gensymbols above)"
lintian_failed=no
for deb in "${debs[@]}"; do
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Architecture Section Priority Depends
  # Errors fail the build; warnings are shown.
  lintian --fail-on error "$deb" || lintian_failed=yes
done
[ "$lintian_failed" = no ] || fail "lintian found errors"
echo "package.sh: built ${debs[*]}"

[ "$install" = yes ] || exit 0
[ "$(id -u)" = 0 ] || fail "--install needs root (dpkg -i)"
for p in "${packages[@]}"; do
  ! dpkg -s "$p" >/dev/null 2>&1 || fail "a $p package is installed already; not touching it"
done
# Minimal images often tell dpkg to leave out manual pages and
# documentation; these are part of what is checked.
dpkg --path-include='/usr/share/man/man1/*' --path-include='/usr/share/doc/vossel/*' \
  --path-include='/usr/share/doc/libvossel*' -i "${debs[@]}"
trap 'dpkg -r "${packages[@]}" >/dev/null' EXIT
# On PATH by their plain names, from a folder of their own.
for cmd in vossel unvossel vout; do
  [ "$(command -v "$cmd")" = "/usr/bin/$cmd" ] || fail "$cmd is not /usr/bin/$cmd"
done
tests/install/check_installed.sh /usr "$PWD" "$PWD/$out/installed-check"
trap - EXIT
dpkg -r "${packages[@]}"

# Nothing of the packages is left: no file, link or folder of vossel's own
# (the common folders such as /usr/bin stay), and the loader no longer
# knows the library.
for deb in "${debs[@]}"; do
  while read -r path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after dpkg -r"
  done < <(dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' | grep -E 'vossel|vout')
done
! ldconfig -p | grep -q libvossel || fail "the loader's cache still lists libvossel after dpkg -r"
echo "package.sh: installed, checked and removed ${debs[*]}"
