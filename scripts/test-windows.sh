#!/usr/bin/env bash
# The Windows part of the test command: builds the module Vextrel.aex, the Windows programs and
# their native checkers (preset `windows`), then runs the tests, the Windows ones under Wine.
# Installs mingw-w64 and Wine from Debian's packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scripts/install-deps.sh windows

echo "== windows: configure and build" >&2
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# One prefix, created before the tests run in parallel, and one server kept up for all of them
# (a Wine program that has to start the server takes seconds instead of a fraction of one).
# The first program after the server starts Wine's background processes, which keep its output
# open as long as the server lives: that one writes to /dev/null, not to a pipe of CTest's.
prefix=$(pwd)/build/windows/wineprefix
bash tests/windows/wine-prefix.sh "$prefix"
export WINEPREFIX=$prefix
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1

echo "== windows: tests (Windows programs under Wine)" >&2
if ! ctest --preset windows -j "$jobs"; then
  # Now and then a Wine program dies before its main() when many start at once (seen once: 0.01 s
  # and no output at all, then passing in every run again). The failed tests run once more, one
  # at a time; a test that fails again fails the stage.
  echo "== windows: the failed tests once more, one at a time" >&2
  ctest --preset windows --rerun-failed
fi
