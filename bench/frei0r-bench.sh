#!/usr/bin/env bash
# Cost of the frei0r module per 1080p frame inside ffmpeg: the same 1920x1080 RGBA frames through
# `-vf frei0r=vextrel` (default sliders, and a heavy setting) and through `-vf null`, the fastest
# of several runs each; the difference per frame is what the module adds (the frame's conversion
# into the effect's pixel order and back, its copy, and the rain). A benchmark, not a test:
# nothing is asserted. Quote the ratio: the machine is shared.
#
# Usage: bench/frei0r-bench.sh [BUILD_DIR] [FRAMES] [RUNS]   (default build/release 120 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
frames=${2:-120}
runs=${3:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export FREI0R_PATH="$work/prefix/lib/frei0r-1"

# The frames are generated once and read back raw, so that decoding costs nearly nothing.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" \
  -pix_fmt rgba -f rawvideo "$work/frames.rgba"

# Fastest wall time in seconds of `runs` runs of ffmpeg with the filter graph $1.
Fastest() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s.%N)
    ffmpeg -v error -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i "$work/frames.rgba" \
      -vf "$1" -f null - </dev/null
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then
      best=$took
    fi
  done
  echo "$best"
}

null=$(Fastest "null")
printf '%-60s %8.2f ms per frame\n' "-vf null" "$(echo "$null * 1000 / $frames" | bc -l)"
for setting in "default:0.03|0.0909099|0.5833333|0.1666667|0.0666667|0.1999969|1|30" \
               "heavy (Amount 10000, Drop size 30, Opacity 1):1|0.0909099|0.5833333|0.1666667|1|1|1|30"; do
  name=${setting%%:*}
  params=${setting#*:}
  took=$(Fastest "frei0r=vextrel:$params")
  printf '%-60s %8.2f ms per frame, %.2f ms more than null\n' "frei0r=vextrel $name" \
    "$(echo "$took * 1000 / $frames" | bc -l)" "$(echo "($took - $null) * 1000 / $frames" | bc -l)"
done
