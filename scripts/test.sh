#!/usr/bin/env bash
# Sets up a Debian machine and runs every test: the native Release build (with clang-tidy over
# it), the sanitizer build,
# the ThreadSanitizer build of the concurrency test, the Windows module under Wine, short fuzzing
# runs, and one quick pass of the benchmarks.
# Run as root on a fresh machine: it installs the Debian packages it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scripts/install-deps.sh native checks

for preset in release asan; do
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests" >&2
  ctest --preset "$preset" -j "$jobs"
done

echo "== clang-tidy: bug-prone checks and the naming style" >&2
bash scripts/run-clang-tidy.sh build/release

# ThreadSanitizer over the concurrency test. GCC 12's runtime stops with "unexpected memory
# mapping" where the kernel randomises more than 28 bits of mmap addresses; there the test runs
# without address randomisation.
echo "== tsan: configure and build" >&2
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
echo "== tsan: tests" >&2
tsan_run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
"${tsan_run[@]}" ctest --preset tsan -j "$jobs"

if [ -x build/release/bench/vextrel-bench ]; then
  echo "== benchmarks: one quick pass (no timing asserted)" >&2
  build/release/bench/vextrel-bench --benchmark_min_time=0.001 >/dev/null
fi
if [ -f scripts/test-frei0r.sh ]; then
  bash scripts/test-frei0r.sh
fi
if [ -f scripts/test-windows.sh ]; then
  bash scripts/test-windows.sh
fi
if [ -f scripts/test-aarch64.sh ]; then
  bash scripts/test-aarch64.sh
fi
if [ -f scripts/test-fuzz.sh ]; then
  bash scripts/test-fuzz.sh
fi
if [ -f scripts/test-wasm.sh ]; then
  bash scripts/test-wasm.sh
fi
echo "== all tests passed" >&2
