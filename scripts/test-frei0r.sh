#!/usr/bin/env bash
# The frei0r stage of the test command: vextrel.so, installed with `cmake --install` from the
# release build, run by the three real hosts (ffmpeg's frei0r filter, melt, also on four threads
# with real_time=-4, and gst-launch-1.0) over a small lossless clip with varying alpha, at
# 30000/1001 and at 25 fps with sliders away from their defaults. Each host writes raw RGBA
# frames, which must equal byte for byte what `vextrel-render --input` renders from the same clip
# with the same sliders; so must melt's frames with keyframed Speed and Angle on one thread. Then
# the three commands of docs/frei0r.md run as written.
#
# Usage: scripts/test-frei0r.sh [BUILD_DIR]   (default build/release, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}

scripts/install-deps.sh frei0r
render="$root/$build/tools/vextrel-render"
if [ ! -x "$render" ] || [ ! -f "$build/frei0r/vextrel.so" ]; then
  echo "test-frei0r: build $build first (vextrel-render and frei0r/vextrel.so)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export FREI0R_PATH="$work/prefix/lib/frei0r-1"
export GST_REGISTRY="$work/gst-registry.bin"  # a fresh scan that finds the module
cd "$work"

# The sliders as vextrel-render takes them and as frei0r's [0, 1] values over each slider's range:
# Amount 1500, Speed 2.5, Angle -15, Angle variation 20, Drop size 4, Opacity 0.5, Source depth 0.5.
tool_sliders=(--amount 1500 --speed 2.5 --angle -15 --angle-variation 20 --drop-size 4
              --opacity 0.5 --source-depth 0.5)
names=(amount speed angle angle-variation drop-size opacity source-depth)
values=(0.15 0.24242424242424243 0.375 0.3333333333333333 0.13333333333333333 0.5 0.5)

# Frames of a PAM folder against a raw RGBA file: the same count, every byte equal.
compare() {
  python3 - "$@" <<'PY'
import glob, sys
folder, raw_name, what = sys.argv[1:4]
ref = []
for name in sorted(glob.glob(folder + "/*.pam")):
    data = open(name, "rb").read()
    ref.append(data[data.index(b"ENDHDR\n") + 7:])
raw = open(raw_name, "rb").read()
size = len(ref[0])
frames = [raw[i:i + size] for i in range(0, len(raw), size)]
bad = [i for i in range(max(len(ref), len(frames)))
       if i >= len(ref) or i >= len(frames) or ref[i] != frames[i]]
print(f"test-frei0r: {what}: {len(frames)} frames, {len(ref)} from vextrel-render, "
      f"{len(bad)} differ" + (f" (first {bad[:8]})" if bad else ", equal byte for byte"),
      file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

status=0
# Size, rate, seconds and hosts of each clip: an odd size too, through the hosts that pass every
# size correctly (docs/frei0r.md, Limits, for ffmpeg's).
for clip in "320x180 30000/1001 2 ffmpeg,melt,gst" "320x180 25 2 ffmpeg,melt,gst" \
            "321x181 25 0.6 melt,gst"; do
  read -r size rate seconds hosts <<<"$clip"
  tag="$size-${rate%%/*}"
  # A test pattern with alpha varying over the picture and from frame to frame, FFV1 BGRA.
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
    -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*3+Y*5+N*16,256)'" \
    -c:v ffv1 -pix_fmt bgra -y "clip$tag.mkv"
  mkdir "tool$tag"
  "$render" --input "clip$tag.mkv" --out "tool$tag/f-%04d.pam" "${tool_sliders[@]}" --quiet
  ffmpeg -v error -i "clip$tag.mkv" -f rawvideo -pix_fmt rgba -y "plain$tag.rgba"
  if compare "tool$tag" "plain$tag.rgba" "the clip itself at $rate" 2>/dev/null; then
    echo "test-frei0r: the sliders draw nothing at $rate" >&2
    status=1
  fi
  at="$size at $rate"

  if [[ $hosts == *ffmpeg* ]]; then
    params=$(IFS='|'; echo "${values[*]}|$rate")
    ffmpeg -v error -i "clip$tag.mkv" -vf "frei0r=filter_name=vextrel:filter_params=$params" \
      -f rawvideo -pix_fmt rgba -y "ffmpeg$tag.rgba"
    compare "tool$tag" "ffmpeg$tag.rgba" "ffmpeg, $at" || status=1
  fi

  melt_params=()
  for i in "${!values[@]}"; do
    melt_params+=("$i=${values[$i]}")
  done
  melt_params+=("7=$rate")
  for real_time in -1 -4; do
    melt -quiet "clip$tag.mkv" -filter frei0r.vextrel "${melt_params[@]}" \
      -consumer "avformat:melt$tag.rgba" f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 \
      real_time=$real_time 2>/dev/null
    compare "tool$tag" "melt$tag.rgba" "melt real_time=$real_time, $at" || status=1
  done

  gst_params=()
  for i in "${!values[@]}"; do
    gst_params+=("${names[$i]}=${values[$i]}")
  done
  gst-launch-1.0 -q filesrc location="clip$tag.mkv" ! matroskademux ! avdec_ffv1 ! videoconvert \
    ! video/x-raw,format=RGBA ! frei0r-filter-vextrel "${gst_params[@]}" frame-rate=$rate \
    ! videoconvert ! video/x-raw,format=RGBA ! filesink location="gst$tag.rgba" >/dev/null
  compare "tool$tag" "gst$tag.rgba" "gst-launch-1.0, $at" || status=1
done

# Keyframes: Speed from 1 to 3 and Angle from -30 to 30 over frames 0 to 40, rendered in order by
# melt's one instance, equal vextrel-render's keyed sliders (both interpolate to the same 16.16
# values here). On several threads they are not exact: see docs/frei0r.md.
mkdir tool-keys
"$render" --input clip320x180-25.mkv --out "tool-keys/f-%04d.pam" --amount 1500 --speed 0:1,40:3 \
  --angle 0:-30,40:30 --quiet
melt -quiet clip320x180-25.mkv -filter frei0r.vextrel 0=0.15 "1=0=0.09090993161294499;40=0.29292994681006834" \
  "2=0=0.25;40=0.75" 7=25 -consumer avformat:melt-keys.rgba f=rawvideo vcodec=rawvideo \
  pix_fmt=rgba an=1 real_time=-1 2>/dev/null
compare tool-keys melt-keys.rgba "melt with keyframed Speed and Angle, 320x180 at 25" || status=1

# The commands of docs/frei0r.md, as written there, over a short clip.mp4.
ffmpeg -v error -f lavfi -i "testsrc2=size=320x180:rate=25:duration=1" -pix_fmt yuv420p -y clip.mp4
while IFS= read -r command; do
  rm -f out.mp4 out.mkv
  if ! (eval "$command") </dev/null >docs-command.log 2>&1 || ! ls out.* >/dev/null 2>&1; then
    echo "test-frei0r: the docs' command failed: $command" >&2
    cat docs-command.log >&2
    status=1
  else
    echo "test-frei0r: docs/frei0r.md: ${command%% *} wrote $(ls out.*)" >&2
  fi
done < <(grep -E '^    (ffmpeg -i clip\.mp4|melt clip\.mp4|gst-launch-1\.0) ' "$root/docs/frei0r.md" |
         sed 's/^    //')

exit $status
