#!/usr/bin/env bash
# Runs clang-tidy (the repository's .clang-tidy: bug-prone checks and the naming style) over
# every translation unit of a configured native build. Any finding fails the command. Options that
# only GCC knows (in the compile commands) are let pass.
# Usage: scripts/run-clang-tidy.sh [BUILD DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "run-clang-tidy: no $build/compile_commands.json; configure the build first" >&2
  exit 2
fi
# Our own sources only: not the generated files of the build folder.
sources="^$(pwd)/(render|plugin|harness|tools|bench|tests|resources|fuzz|frei0r)/"
log=$(mktemp "${TMPDIR:-/tmp}/vextrel-tidy.XXXXXX")
if run-clang-tidy -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option "$sources" >"$log" 2>&1; then
  echo "clang-tidy: no findings" >&2
  rm -f "$log"
else
  sed "s/\x1b\[[0-9;]*m//g" "$log" | grep -E "(warning|error):" | sort -u | head -n 60 >&2
  echo "clang-tidy: findings above (whole log: $log)" >&2
  exit 1
fi
