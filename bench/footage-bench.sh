#!/usr/bin/env bash
# Whole-process benchmark of video footage: a 10-second 1920x1080 H.264 clip with sound (a
# camera-like source: moving detail, gradients and grain) transcoded to H.264 through the video
# source and sink with no effect (the floor), and rendered with the effect at its default
# sliders; both with the same settings and the same RGB round trip. Prints the best of --runs
# runs of each and the ratio.
#
#   bash bench/footage-bench.sh [--build DIR] [--work DIR] [--runs N] [--serial]
#
# --serial: one thread asks for, renders and hands on each frame (the source and the sink still
# decode and encode on threads of their own).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
work=""
runs=3
serial=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --serial) serial="--serial"; shift ;;
    *) echo "footage-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
work=${work:-$build/footage-bench}
bench="$build/tools/media/vextrel-footage-bench"
if [ ! -x "$bench" ]; then
  echo "footage-bench.sh: $bench is missing; build the release preset first" >&2
  exit 2
fi
command -v ffmpeg >/dev/null || { echo "footage-bench.sh: the ffmpeg program makes the clip; install ffmpeg" >&2; exit 2; }
mkdir -p "$work"

clip="$work/camera.mp4"
if [ ! -s "$clip" ]; then
  echo "making $clip" >&2
  scene="mandelbrot=s=1920x1080:r=25,format=yuv420p[m];"
  scene+="gradients=s=1920x1080:r=25:speed=0.02:n=4,format=yuv420p[g];"
  scene+="[g][m]blend=all_mode=overlay:all_opacity=0.35,noise=alls=8:allf=t,gblur=sigma=0.7[v]"
  ffmpeg -nostdin -v error -y -filter_complex "$scene" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
    -map "[v]" -map 0:a -t 10 -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
    -c:a aac -b:a 192k "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
fi

# Seconds of one run: the figure the program prints.
run_once() {
  "$bench" transcode "$clip" "$work/$1.mp4" ${2:-} $serial | tee -a "$work/runs.txt" >&2
  sed -n 's/.*: \([0-9.]*\) s .*/\1/p' "$work/runs.txt" | tail -1
}

best_floor=""
best_effect=""
: > "$work/runs.txt"
for _ in $(seq "$runs"); do
  floor=$(run_once floor)
  effect=$(run_once effect --effect)
  best_floor=$(python3 -c "print(min(x for x in [$floor, ${best_floor:-$floor}]))")
  best_effect=$(python3 -c "print(min(x for x in [$effect, ${best_effect:-$effect}]))")
done
ratio=$(python3 -c "print(f'{$best_effect / $best_floor:.3f}')")
echo "floor (no effect): $best_floor s; with the effect: $best_effect s; ratio $ratio (target <= 1.3)"
