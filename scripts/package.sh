#!/usr/bin/env bash
# Builds the Debian package: build-package/vossel_<version>_<arch>.deb.
#
#   ./scripts/package.sh            build it and check what it holds
#   ./scripts/package.sh --install  also install it with dpkg -i (as root),
#                                   check the installed commands, manual
#                                   pages and library, then remove it again
set -euo pipefail
cd "$(dirname "$0")/.."
install=no
[ "${1:-}" = --install ] && install=yes

cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DVOSSEL_BUILD_TESTS=OFF \
  -DVOSSEL_WERROR=ON >/dev/null
cmake --build build-package -j"$(nproc)"
rm -f build-package/vossel_*.deb
(cd build-package && cpack -G DEB >/dev/null)

version=$(sed -n 's/^project(vossel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build-package/vossel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; ls build-package/*.deb >&2; exit 1; }

# What the package says and holds.
dpkg-deb --field "$deb" Package Version Architecture Depends
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/vossel ./usr/bin/unvossel ./usr/bin/vout ./usr/share/man/man1/vossel.1 \
         ./usr/include/vossel/vossel.h; do
  grep -q " $f\( \|$\)" <<<"$contents" || { echo "package.sh: $deb lacks $f" >&2; exit 1; }
done
echo "package.sh: built $deb"

[ "$install" = yes ] || exit 0
if [ "$(id -u)" != 0 ]; then
  echo "package.sh: --install needs root (dpkg -i)" >&2
  exit 1
fi
if dpkg -s vossel >/dev/null 2>&1; then
  echo "package.sh: a vossel package is installed already; not touching it" >&2
  exit 1
fi
# Minimal images often tell dpkg to leave out manual pages; these are part
# of what is checked.
dpkg --path-include='/usr/share/man/man1/*' -i "$deb"
trap 'dpkg -r vossel >/dev/null' EXIT
# On PATH by their plain names, from a folder of their own.
for cmd in vossel unvossel vout; do
  [ "$(command -v "$cmd")" = "/usr/bin/$cmd" ] || { echo "package.sh: $cmd is not /usr/bin/$cmd" >&2; exit 1; }
done
tests/install/check_installed.sh /usr "$PWD" "$PWD/build-package/installed-check"
trap - EXIT
dpkg -r vossel
for f in /usr/bin/vossel /usr/bin/unvossel /usr/bin/vout /usr/share/man/man1/vossel.1; do
  [ ! -e "$f" ] || { echo "package.sh: $f is still there after dpkg -r" >&2; exit 1; }
done
echo "package.sh: installed, checked and removed $deb"
