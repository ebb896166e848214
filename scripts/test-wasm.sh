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

echo "== wasm: the fuzz corpora's frames, native and wasm" >&2
cmake --build --preset release -j "$jobs" --target vextrel-corpus-frames vextrel-corpus-streaks
frames=build/wasm/test-artifacts/corpus-frames
mkdir -p "$frames"
for replay in frames:fuzz-main-entry streaks:fuzz-streak; do
  name=${replay%%:*} corpus=fuzz/corpus/${replay#*:}
  build/release/tests/vextrel-corpus-$name "$corpus" >"$frames/$name-native.txt"
  node --no-experimental-fetch "build/wasm/tests/vextrel-corpus-$name.js" "$corpus" \
    >"$frames/$name-wasm.txt"
  if ! cmp -s "$frames/$name-native.txt" "$frames/$name-wasm.txt" ||
    [ ! -s "$frames/$name-native.txt" ]; then
    diff "$frames/$name-native.txt" "$frames/$name-wasm.txt" | head -n 20 >&2
    echo "test-wasm: $corpus's frames differ between native and wasm (files in $frames)" >&2
    exit 1
  fi
  echo "test-wasm: $corpus: $(wc -l <"$frames/$name-native.txt") frames identical" >&2
done

echo "== wasm: the playground page in headless Chromium" >&2
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
node --test tests/browser/
