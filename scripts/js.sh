#!/usr/bin/env bash
# Builds the JavaScript package (js/: the library in WebAssembly, by
# Debian's Emscripten) and runs its tests with node --test, against the
# command in build/ (./scripts/test.sh builds it first). npm ci installs
# the tools the tests use (TypeScript, puppeteer-core) into js/node_modules
# when they are missing or older than js/package-lock.json. Without
# em++, node or npm it says so and leaves the package out.
set -euo pipefail
cd "$(dirname "$0")/../js"
missing=()
command -v em++ >/dev/null || missing+=(emscripten)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "js.sh: ${missing[*]} missing; the JavaScript package is not built or tested" \
       "(apt-get install ${missing[*]})" >&2
  exit 0
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
NODE_PATH=${NODE_PATH:-/usr/share/nodejs} ./build.sh
VOSSEL_COMMAND=${VOSSEL_COMMAND:-$PWD/../build/vossel} npm test
