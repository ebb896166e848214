#!/usr/bin/env bash
# Frames per second of the playground's WebAssembly build in headless Chromium beside the native
# vextrel-render (bench/playground_bench.js): 960x540 and 1920x1080, default and heavy sliders
# (Amount 10000, Drop size 30), 8 and 16 bits. Builds the wasm and release presets first.
#   bash bench/playground-bench.sh        (BENCH_FRAMES=N sets the frames per case, default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh native wasm
export NODE_PATH=/usr/share/nodejs
{
  cmake --preset wasm && cmake --build --preset wasm -j "$(nproc)" --target vextrel-playground &&
    cmake --preset release && cmake --build --preset release -j "$(nproc)" --target vextrel-render
} >/dev/null
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
node bench/playground_bench.js
