#!/usr/bin/env bash
# Benchmark vossel against gzip, pigz, lz4, zstd, bzip2, xz and cat.
# Installs missing tools (as root on Debian), builds vossel in Release unless
# --vossel names a binary, then hands over to bench.py, which generates the
# inputs, measures and writes bench/results/<label>.{md,csv,png}.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

usage() {
  cat <<EOF
Usage: bench/run.sh [options]
  --vossel PATH   measure this vossel binary instead of building one
  --baseline PATH also measure this vossel as vossel-before, in the same rounds
  --label NAME    name of the results (bench/results/NAME.*), default latest
  --build DIR     build folder for the Release build, default build-release/
  --work DIR      folder for inputs and outputs, default \${TMPDIR:-/tmp}/vossel-bench
  --corpus DIR    corpus folder, default ../shared/corpus next to the repository
  --rounds N      timed rounds, default 5 (after one untimed warm-up round)
  --quick         every input 1/20 of its size, 200 small files
  --large         also vossel and gzip -1 on the 1 GB text in the main table
  --skip-threads  leave out the threads section (and the 1 GB text it needs)
  --skip-archives leave out the archives section (many files, --recursive,
                  --jobs, --test and --list)
  --archives-only run the archives section alone
  --js            run the JavaScript benchmark instead (bench/js_bench.mjs):
                  builds the package in js/ too; results in
                  bench/results/js.md unless --label names another
  --skip-browser  with --js: leave out the Chromium measurements
  -h, --help      this text
EOF
}

vossel="" baseline="" label="" build="$repo/build-release"
work="${TMPDIR:-/tmp}/vossel-bench" corpus="$repo/../shared/corpus"
rounds=5 extra=() js=0 js_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --vossel) vossel="${2:?--vossel needs a path}"; shift 2 ;;
    --baseline) baseline="${2:?--baseline needs a path}"; shift 2 ;;
    --label) label="${2:?--label needs a name}"; shift 2 ;;
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --work) work="${2:?--work needs a folder}"; shift 2 ;;
    --corpus) corpus="${2:?--corpus needs a folder}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift 2 ;;
    --quick) extra+=(--quick); shift ;;
    --large) extra+=(--large); shift ;;
    --skip-threads) extra+=(--skip-threads); shift ;;
    --skip-archives) extra+=(--skip-archives); shift ;;
    --archives-only) extra+=(--archives-only); shift ;;
    --js) js=1; shift ;;
    --skip-browser) js_extra+=(--skip-browser); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -z "$label" ]; then
  if [ "$js" = 1 ]; then label=js; else label=latest; fi
fi
case "$label" in
  */*) echo "run.sh: --label must be a plain name" >&2; exit 2 ;;
esac
if [ "$js" = 1 ] && { [ -n "$baseline" ] || { [ ${#extra[@]} -gt 0 ] && [ "${extra[*]}" != "--quick" ]; }; }; then
  echo "run.sh: --js takes --quick, --rounds, --label, --vossel, --build, --work, --corpus and --skip-browser only" >&2
  exit 2
fi
if [ "$js" = 0 ] && [ ${#js_extra[@]} -gt 0 ]; then
  echo "run.sh: --skip-browser goes with --js" >&2; exit 2
fi
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { echo "run.sh: $baseline is not an executable" >&2; exit 2; }
  extra+=(--baseline "$baseline")
fi

# --- tools: command -> Debian package
if [ "$js" = 1 ]; then
  declare -A pkg=([node]=nodejs [npm]=npm [em++]=emscripten [gzip]=gzip [python3]=python3 [tar]=tar)
  if [ ${#js_extra[@]} -eq 0 ]; then pkg[chromium]=chromium; fi
else
declare -A pkg=(
  [gnuplot]=gnuplot-nox [lz4]=lz4 [zstd]=zstd [xz]=xz-utils [bzip2]=bzip2
  [gzip]=gzip [pigz]=pigz [python3]=python3 [tar]=tar
)
fi
missing=()
for cmd in "${!pkg[@]}"; do
  command -v "$cmd" >/dev/null 2>&1 || missing+=("${pkg[$cmd]}")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "run.sh: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "run.sh: missing tools; install them first, e.g.:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 2
  fi
fi

# --- the binary to measure
if [ -z "$vossel" ]; then
  for cmd in cmake c++; do
    command -v "$cmd" >/dev/null 2>&1 || {
      echo "run.sh: $cmd is needed to build vossel (or pass --vossel PATH)" >&2
      exit 2; }
  done
  gen=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    gen=(-G Ninja)
  fi
  echo "run.sh: building vossel (Release) in $build" >&2
  cmake -S "$repo" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DVOSSEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target vossel_command >/dev/null
  vossel="$build/vossel"
fi
[ -x "$vossel" ] || { echo "run.sh: $vossel is not an executable" >&2; exit 2; }

start=$(date +%s)
if [ "$js" = 1 ]; then
  # The package: its tools (npm ci, when node_modules is missing) and the
  # WebAssembly build, then the benchmark.
  if [ ! -d "$repo/js/node_modules" ]; then
    echo "run.sh: npm ci in js/" >&2
    (cd "$repo/js" && npm ci --no-audit --no-fund >/dev/null)
  fi
  echo "run.sh: building the JavaScript package (js/dist)" >&2
  (cd "$repo/js" && npm run build >/dev/null)
  node "$here/js_bench.mjs" --vossel "$vossel" --label "$label" --work "$work" \
    --corpus "$corpus" --rounds "$rounds" --results "$here/results" \
    ${extra[@]+"${extra[@]}"} ${js_extra[@]+"${js_extra[@]}"}
else
python3 "$here/bench.py" --vossel "$vossel" --label "$label" --work "$work" \
  --corpus "$corpus" --rounds "$rounds" --results "$here/results" ${extra[@]+"${extra[@]}"}
fi
end=$(date +%s)
echo "run.sh: done in $(( (end - start) / 60 )) min $(( (end - start) % 60 )) s" >&2
