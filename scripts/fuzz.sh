#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan in build-fuzz,
# makes seed corpora from the command's own streams and from the corpus
# folder, runs each target for a bounded time and reports what it did.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Seconds default to 60; the targets to all of them. Needs clang++ with the
# libFuzzer runtime (Debian: clang-14 and libclang-rt-14-dev), cmake and a
# build tool. Exits non-zero, naming the saved input, when a target found a
# crash, a failed check, a timeout, a leak or an out-of-memory case.
# The corpora grow in build-fuzz/corpus/<target> from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_decompress fuzz_round_trip fuzz_streaming fuzz_parallel_decompress
                                     fuzz_parallel_round_trip fuzz_scan fuzz_options fuzz_naming)
build=build-fuzz
corpus_src=${VOSSEL_CORPUS_DIR:-$root/../shared/corpus}

cxx=${CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (install clang)" >&2; exit 2; }
generator=()
[ -f "$build/CMakeCache.txt" ] || { command -v ninja >/dev/null && generator=(-G Ninja); }
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSSEL_FUZZ=ON -DVOSSEL_SANITIZE=address,undefined \
  -DVOSSEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vossel_command "${targets[@]}"

vossel="$root/$build/vossel"
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Slices of the corpus files: name, offset, length.
slices=(
  calgary/book1:0:2000 calgary/book1:100000:7000 calgary/obj1:0:6000 calgary/pic:30000:7000
  calgary/geo:0:5000 calgary/progp:0:3000 benchmark-mix/fireworks.jpeg:1000:3000
  benchmark-mix/html:0:7000 benchmark-mix/urls.10K:0:6000 benchmark-mix/kppkn.gtb:0:7000
)
slice() {  # file offset length
  head -c "$(($2 + $3))" "$corpus_src/$1" | tail -c "$3"
}

make_seeds() {  # target dir
  local t=$1 dir=$2 entry file off len tag bits
  rm -rf "$dir" && mkdir -p "$dir"
  if [ ! -d "$corpus_src" ]; then
    echo "fuzz.sh: no corpus at $corpus_src; only the committed seeds are used" >&2
    return
  fi
  local plain=$dir.plain
  for entry in "${slices[@]}"; do
    IFS=: read -r file off len <<<"$entry"
    [ -f "$corpus_src/$file" ] || continue
    tag=$(basename "$file")_$off
    case $t in
      fuzz_decompress)
        # Control bytes (see fuzz_decompress.cpp), then the stream; the
        # streams stay below the target's 16 KiB limit and most of them hold
        # enough codes for the width to reach 12 bits.
        slice "$file" "$off" "$len" >"$plain"
        for bits in 12 14 16; do
          "$vossel" -c -b$bits <"$plain" >"$plain.z" || true
          { printf '\000\000\041\000'; cat "$plain.z"; } >"$dir/${tag}_b$bits"
          "$vossel" -c -C -b$bits <"$plain" >"$plain.z" || true
          { printf '\000\000\365\000'; cat "$plain.z"; } >"$dir/${tag}_b${bits}_C"
          "$vossel" -c -n -b$bits <"$plain" >"$plain.z" || true
          { printf "\\001\\$(printf %o $((bits | 128)))\\140\\000"; cat "$plain.z"; } \
            >"$dir/${tag}_b${bits}_n"
        done
        # A 12-bit stream without clear codes read at 9 and 10 bits: the
        # table fills and freezes early; and one whose source fails.
        "$vossel" -c -n -C -b12 <"$plain" >"$plain.z" || true
        { printf '\001\011\000\000'; cat "$plain.z"; } >"$dir/${tag}_n_as_9"
        { printf '\001\012\003\000'; cat "$plain.z"; } >"$dir/${tag}_n_as_10"
        { printf '\000\000\000\340'; printf '\037\235\014'; cat "$plain.z"; } \
          >"$dir/${tag}_read_error"
        ;;
      fuzz_round_trip)
        # Control byte: maxbits, chunking, no header, block mode.
        # 12 bits get the long slices, so that the table fills and, in
        # block mode, clear codes follow.
        { printf '\200'; slice "$file" "$off" "$((len * 4))"; } >"$dir/${tag}_b12_block"
        { printf '\014'; slice "$file" "$off" "$len"; } >"$dir/${tag}_b14"
        { printf '\334'; slice "$file" "$off" "$((len / 2))"; } >"$dir/${tag}_b16_n_block"
        ;;
      *) ;;  # the committed seeds cover the text targets, fuzz_streaming and
             # fuzz_parallel_round_trip
    esac
  done
  rm -f "$plain" "$plain.z"
}

max_len() {
  case $1 in
    fuzz_decompress | fuzz_parallel_decompress | fuzz_scan) echo 16388 ;;
    fuzz_round_trip) echo 32769 ;;
    fuzz_streaming) echo 4100 ;;
    fuzz_parallel_round_trip) echo 32770 ;;
    fuzz_options) echo 512 ;;
    *) echo 1024 ;;
  esac
}

# The option reader prints help and error texts on standard error; keep them
# out of that target's log (the fuzzer's own reports still go there).
quiet() { [ "$1" = fuzz_options ] && echo -close_fd_mask=2 || true; }

failed=()
for t in "${targets[@]}"; do
  seeds="$build/seeds/$t"
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  make_seeds "$t" "$seeds"
  echo "== $t: ${secs}s, max_len $(max_len "$t"), log $log"
  rc=0
  "$build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=512 \
    -max_len="$(max_len "$t")" -print_final_stats=1 $(quiet "$t") \
    -artifact_prefix="$artifacts/" \
    "$corpus" "$seeds" "fuzz/seeds/$t" "fuzz/regressions/$t" >"$log" 2>&1 || rc=$?
  # A run that stops early may have printed neither figure.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  echo "   executions: ${execs:-?}; corpus in memory: ${corp:-?} (files/bytes);" \
       "on disk: $files files, $bytes bytes"
  if [ "$rc" -ne 0 ]; then
    found=$(find "$artifacts" -type f -newer "$seeds" | head -1)
    echo "   FAILED (exit $rc): ${found:-see $log}"
    grep -m3 -E 'check failed|ERROR: |SUMMARY' "$log" | sed 's/^/   /' || true
    failed+=("$t: ${found:-$log}")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found faults:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "No faults found."
