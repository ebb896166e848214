#!/usr/bin/env bash
# Creates the Wine prefix PREFIX once, headless, so that later runs (several at a time) find it
# ready. Usage: wine-prefix.sh PREFIX [WINE [WINESERVER]]
set -euo pipefail
prefix=$1
wine=${2:-/usr/lib/wine/wine64}
wineserver=${3:-/usr/lib/wine/wineserver}
[ -f "$prefix/system.reg" ] && exit 0
export WINEPREFIX=$prefix WINEDEBUG=-all
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
[ -f "$prefix/system.reg" ] || { echo "wine-prefix: could not create $prefix" >&2; exit 1; }
