#!/usr/bin/env bash
# The aarch64 part of the test command: cross-builds the effect, vextrel-render and the tests for
# 64-bit ARM Linux (preset `aarch64`), runs the tests under qemu-aarch64, and compares the
# default and heavy frames of the ARM vextrel-render with those of the native build/release, by
# SHA-256. Installs the cross compiler, qemu-user and SIMDe from Debian's packages when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scripts/install-deps.sh native aarch64

echo "== aarch64: the native vextrel-render to compare with" >&2
if [ ! -x build/release/tools/vextrel-render ]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release -j "$jobs" --target vextrel-render

echo "== aarch64: configure and build" >&2
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"

echo "== aarch64: tests (under qemu-aarch64)" >&2
ctest --preset aarch64 -j "$jobs"
