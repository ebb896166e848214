#!/usr/bin/env bash
# The fuzzing part of the test command: builds the libFuzzer targets (preset `fuzz`: clang with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every target fuzz/corpus/<name> names
# for a bounded time, all at once, each from a copy of its seed corpus in a scratch directory, so
# that the repository stays as it is. Any finding (a failed check, a sanitizer report, a crash, a
# leak, an input slower than 60 s) fails the command; the scratch directory with the logs and the
# input that found it is then kept and named.
#
# Usage: scripts/test-fuzz.sh [SECONDS per target]   (default 60, or $FUZZ_SECONDS)
# Environment:
#   FUZZ_SECONDS      seconds per target (wall time), unless given as the argument
#   FUZZ_WORKERS      fuzzing processes per target (default 1), sharing the target's corpus:
#                     a number for every target, and TARGET=N for one of them, e.g.
#                     "2 fuzz-main-entry=5" (5 for fuzz-main-entry, 2 for the others)
#   FUZZ_TARGETS      the targets to run, separated by spaces (default: every fuzz/corpus/<name>)
#   FUZZ_MERGE=1      after a run without findings, merge each grown corpus back into
#                     fuzz/corpus/<name>, minimised (see MergeBack below)
#   FUZZ_BUILD_JOBS   parallel build jobs (default: the number of processors)
#
# The long run, an hour with 16 processes in all, its corpora merged back (the effect's targets
# reach 10^7 executions, the media and command-line targets 10^6):
#   FUZZ_SECONDS=3600 FUZZ_MERGE=1 \
#     FUZZ_WORKERS="1 fuzz-main-entry=6 fuzz-streak=2 fuzz-footage-read=5 fuzz-command-line=2" \
#     bash scripts/test-fuzz.sh
# Each target prints its total executions over all its processes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

IsCount() {
  [[ "$1" =~ ^[1-9][0-9]*$ ]]
}

seconds=${1:-${FUZZ_SECONDS:-60}}
merge=${FUZZ_MERGE:-0}
build_jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
for number in "$seconds" "$build_jobs"; do
  if ! IsCount "$number"; then
    echo "test-fuzz: '$number' is not a positive whole number" >&2
    exit 2
  fi
done

# Processes per target: default_workers, or target_workers[TARGET].
default_workers=1
declare -A target_workers=()
for item in ${FUZZ_WORKERS:-1}; do
  if IsCount "$item"; then
    default_workers=$item
  elif [[ "$item" =~ ^([A-Za-z0-9_-]+)=([1-9][0-9]*)$ ]] &&
      [ -d "fuzz/corpus/${BASH_REMATCH[1]}" ]; then
    target_workers[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  else
    echo "test-fuzz: FUZZ_WORKERS: '$item' is neither a positive whole number nor TARGET=N" \
      "for a target in fuzz/corpus" >&2
    exit 2
  fi
done
WorkersOf() {
  echo "${target_workers[$1]:-$default_workers}"
}

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  for target in $FUZZ_TARGETS; do
    if [ ! -d "fuzz/corpus/$target" ]; then
      echo "test-fuzz: no target '$target' (no fuzz/corpus/$target)" >&2
      exit 2
    fi
    targets+=("$target")
  done
else
  for corpus in fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi

scripts/install-deps.sh fuzz
echo "== fuzz: configure and build" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$build_jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vextrel-fuzz.XXXXXX")

# Runs one target in its scratch directory: one process, or $workers of them sharing the corpus
# (libFuzzer's -jobs, each process logging to fuzz-<N>.log there).
RunTarget() {
  local target=$1
  local workers
  workers=$(WorkersOf "$target")
  local options=(-max_total_time="$seconds" -timeout=60 -print_final_stats=1
                 -artifact_prefix=findings/)
  cd "$scratch/$target"
  if [ "$workers" -gt 1 ]; then
    options+=(-jobs="$workers" -workers="$workers")
  fi
  "$root/build/fuzz/fuzz/$target" "${options[@]}" corpus >log 2>&1
}

# Total executions of a target's processes: from its log, or with several processes from theirs
# (the main log repeats each of them).
Executions() {
  local target=$1
  local dir="$scratch/$target"
  local logs=("$dir"/log)
  if [ "$(WorkersOf "$target")" -gt 1 ]; then
    logs=("$dir"/fuzz-*.log)
  fi
  cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{ sum += $1 } END { print sum + 0 }'
}

# Whether a corpus file is one that libFuzzer named (the SHA-1 of its bytes), not a named seed.
IsGrown() {
  [[ "$(basename "$1")" =~ ^[0-9a-f]{40}$ ]]
}

# Replaces the inputs that libFuzzer named in fuzz/corpus/<target> by a small set, chosen from
# them and from the grown corpus, of inputs that reach every edge the named seeds (which stay as
# they are) do not: libFuzzer's greedy set cover (-set_cover_merge=1) over edges alone
# (-use_counters=0). With hit counts as well the set would be thousands of inputs after a long
# run; a later run regains those from these within seconds.
MergeBack() {
  local target=$1
  local dir="$scratch/$target"
  local kept="$root/fuzz/corpus/$target"
  local file
  mkdir -p "$dir/merged" "$dir/previous"
  for file in "$kept"/*; do
    if IsGrown "$file"; then
      cp "$file" "$dir/previous/"
    else
      cp "$file" "$dir/merged/"
    fi
  done
  local before
  before=$(find "$kept" -maxdepth 1 -type f | wc -l)
  if ! (cd "$dir" && "$root/build/fuzz/fuzz/$target" -set_cover_merge=1 -use_counters=0 \
          -timeout=60 -artifact_prefix=findings/ merged previous corpus >merge.log 2>&1); then
    echo "fuzz: $target: merge FAILED (log $dir/merge.log)" >&2
    return 1
  fi
  for file in "$kept"/*; do
    if IsGrown "$file"; then
      rm "$file"
    fi
  done
  for file in "$dir"/merged/*; do
    if IsGrown "$file"; then
      cp "$file" "$kept/"
    fi
  done
  echo "fuzz: $target: corpus merged back, $before -> $(find "$kept" -maxdepth 1 -type f |
    wc -l) files in fuzz/corpus/$target" >&2
}

summary=()
for target in "${targets[@]}"; do
  summary+=("$target x$(WorkersOf "$target")")
done
echo "== fuzz: ${seconds} s each: $(IFS=,; echo "${summary[*]}" | sed 's/,/, /g') processes" >&2
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/findings"
  cp fuzz/corpus/"$target"/* "$scratch/$target/corpus/"
  RunTarget "$target" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  dir="$scratch/$target"
  # Slow inputs (over 10 s) are kept as slow-unit-* but are no finding below the 60 s limit.
  if wait "${pids[$i]}" && [ -z "$(ls -A "$dir/findings" | grep -v '^slow-unit-')" ]; then
    echo "fuzz: $target: $(Executions "$target") executions in ${seconds} s," \
      "$(WorkersOf "$target") process(es), no findings" >&2
  else
    echo "fuzz: $target: FINDING (logs in $dir)" >&2
    ls "$dir/findings" >&2 || true
    if [ "$(WorkersOf "$target")" -eq 1 ]; then
      tail -n 40 "$dir/log" >&2
    else
      # The logs of the processes that stopped on a finding.
      for log in "$dir"/fuzz-*.log; do
        if grep -qE "^==[0-9]+==|fuzz check failed|runtime error" "$log"; then
          echo "-- $log" >&2
          tail -n 40 "$log" >&2
        fi
      done
    fi
    status=1
  fi
done

if [ "$status" -eq 0 ] && [ "$merge" = 1 ]; then
  for target in "${targets[@]}"; do
    MergeBack "$target" || status=1
  done
fi

if [ "$status" -eq 0 ]; then
  rm -rf "$scratch"
else
  echo "fuzz: kept $scratch; rerun an input with build/fuzz/fuzz/<target> <input>" >&2
fi
exit "$status"
