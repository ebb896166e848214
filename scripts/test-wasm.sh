#!/usr/bin/env bash
# The WebAssembly stage of scripts/test.sh: builds the wasm preset (the effect, the emulated host,
# the playground page and the tests), runs the native tests that need no file system under node,
# and the end-to-end test of the page in headless Chromium, whose saved frames are compared with
# the native vextrel-render of build/release (built earlier by scripts/test.sh).
# The page's screenshot stays in build/wasm/test-artifacts/playground.png.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scripts/install-deps.sh wasm
export NODE_PATH=/usr/share/nodejs
if [ ! -x build/release/tools/vextrel-render ]; then
  echo "test-wasm: build/release/tools/vextrel-render is missing: build the release preset first" >&2
  exit 1
fi

echo "== wasm: configure and build" >&2
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
echo "== wasm: tests under node" >&2
ctest --preset wasm -j "$jobs"

echo "== wasm: the fuzz-main-entry corpus's frames, native and wasm" >&2
cmake --build --preset release -j "$jobs" --target vextrel-corpus-frames
frames=build/wasm/test-artifacts/corpus-frames
mkdir -p "$frames"
build/release/tests/vextrel-corpus-frames fuzz/corpus/fuzz-main-entry >"$frames/native.txt"
node --no-experimental-fetch build/wasm/tests/vextrel-corpus-frames.js fuzz/corpus/fuzz-main-entry \
  >"$frames/wasm.txt"
if ! cmp -s "$frames/native.txt" "$frames/wasm.txt" || [ ! -s "$frames/native.txt" ]; then
  diff "$frames/native.txt" "$frames/wasm.txt" | head -n 20 >&2
  echo "test-wasm: the corpus's frames differ between native and wasm (files in $frames)" >&2
  exit 1
fi
echo "test-wasm: $(wc -l <"$frames/native.txt") corpus frames identical" >&2

echo "== wasm: the playground page in headless Chromium" >&2
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
node --test tests/browser/
