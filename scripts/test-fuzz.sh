#!/usr/bin/env bash
# The fuzzing part of the test command: builds the libFuzzer targets (preset `fuzz`: clang with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every target fuzz/corpus/<name> names
# for a bounded time, all at once, each from a copy of its seed corpus in a scratch directory, so
# that the repository stays as it is. Any finding (a failed check, a sanitizer report, a crash, a
# leak, an input slower than 60 s) fails the command; the scratch directory with the log and the
# input that found it is then kept and named.
#
# Usage: scripts/test-fuzz.sh [SECONDS per target]   (default 60, or $FUZZ_SECONDS)
# A longer run: FUZZ_SECONDS=3600 bash scripts/test-fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=$(nproc)
scripts/install-deps.sh fuzz

echo "== fuzz: configure and build" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vextrel-fuzz.XXXXXX")
targets=()
for corpus in fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")")
done

echo "== fuzz: ${targets[*]}, ${seconds} s each" >&2
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/findings"
  cp fuzz/corpus/"$target"/* "$scratch/$target/corpus/"
  (
    cd "$scratch/$target"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=60 \
      -print_final_stats=1 -artifact_prefix=findings/ corpus >log 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$scratch/$target/log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s, no findings" >&2
  else
    echo "fuzz: $target: FINDING (log $log)" >&2
    ls "$scratch/$target/findings" >&2 || true
    tail -n 40 "$log" >&2
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  rm -rf "$scratch"
else
  echo "fuzz: findings kept in $scratch; rerun one with build/fuzz/fuzz/<target> <input>" >&2
fi
exit "$status"
