#!/usr/bin/env bash
# From a fresh Debian machine to rain you can look at: installs what the build needs (run as
# root), builds the native tools and the Windows module, renders the preview scene with the
# native vextrel-render, and prints where the module and the preview are.
# Usage: scripts/preview.sh [FOLDER]   (default: preview; files already there are replaced)
# Any vextrel-render options may follow the folder (scripts/preview.sh preview --amount 900).
set -euo pipefail
cd "$(dirname "$0")/.."

folder=${1:-preview}
shift || true
jobs=$(nproc)
log=build/preview-build.log

scripts/install-deps.sh native windows
mkdir -p build
echo "== building vextrel-render and Vextrel.aex (log: $log)" >&2
if ! {
  cmake --preset release &&
    cmake --build --preset release -j "$jobs" --target vextrel-render &&
    cmake --preset windows &&
    cmake --build --preset windows -j "$jobs" --target vextrel_module
} >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "preview: the build failed; the whole log is in $log" >&2
  exit 1
fi

# Half of the drops fall behind the layer (Source depth 0.5): they show through the sky and
# vanish behind the buildings, while the other half fall in front of everything.
case "$folder" in /*) ;; *) folder=$(pwd)/$folder ;; esac
echo "== rendering the preview" >&2
build/release/tools/vextrel-render --source-depth 0.5 --overwrite --out-dir "$folder" "$@"
echo "Module: $(pwd)/build/windows/Vextrel.aex"
