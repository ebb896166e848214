#!/usr/bin/env bash
# Regenerates docs/preview.png, the picture in the README: the poster still (the middle frame,
# over the transparency checkerboard) of the preview scene rendered at 960x540, with half of the
# drops behind the layer.
# Usage: scripts/make-readme-picture.sh [VEXTREL_RENDER]
#        (default: build/release/tools/vextrel-render, built with the release preset if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

render=${1:-build/release/tools/vextrel-render}
if [ ! -x "$render" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vextrel-render >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$render" --size 960x540 --source-depth 0.5 --duration 1 --quiet --out-dir "$work/preview" >/dev/null
mkdir -p docs
cp "$work/preview/poster.png" docs/preview.png
echo "docs/preview.png: $(stat -c %s docs/preview.png) bytes"
