#!/usr/bin/env bash
# Whole-process benchmark of video footage: a 10-second 1920x1080 H.264 clip with sound (a
# camera-like source: moving detail, gradients and grain) rendered to H.264 with the default
# sliders by the tool itself,
#
#   vextrel-render --input camera.mp4 --out rainy.mp4 --overwrite
#
# against the floor: the same clip transcoded through the same video source and sink, with the
# same settings and the same RGB round trip, but no effect (vextrel-footage-bench transcode).
# The two programs run in turn, --runs times each; the script prints every run's wall time and
# processor time (user and system, all threads), the best and the median wall time of each, their
# ratios (target: at most 1.3), the ratio of the median processor times (steadier than wall time
# on a loaded machine) and the load average before and after. Then the effect stage alone, --runs
# times: every frame of the clip set as the emulated host's input world and rendered on one thread
# (vextrel-footage-bench read --effect), its processor time per frame (target: at most 3 ms for
# these 1080p 8-bit frames) and the median.
#
#   bash bench/footage-bench.sh [--build DIR] [--work DIR] [--runs N] [-- TOOL-OPTIONS...]
#
# Options after -- go to vextrel-render (for instance --jobs 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
work=""
runs=5
tool_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --) shift; tool_options=("$@"); break ;;
    *) echo "footage-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
work=${work:-$build/footage-bench}
bench="$build/tools/media/vextrel-footage-bench"
render="$build/tools/vextrel-render"
for program in "$bench" "$render"; do
  if [ ! -x "$program" ]; then
    echo "footage-bench.sh: $program is missing; build the release preset first" >&2
    exit 2
  fi
done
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

python3 - "$runs" "$work" "$bench" "$clip" \
  "$bench" transcode "$clip" "$work/floor.mp4" -- \
  "$render" --input "$clip" --out "$work/rainy.mp4" --overwrite "${tool_options[@]}" <<'EOF'
import os
import re
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
work = sys.argv[2]
bench, clip = sys.argv[3], sys.argv[4]
split = sys.argv.index("--")
commands = {"floor": sys.argv[5:split], "vextrel-render": sys.argv[split + 1:]}
times = {name: [] for name in commands}
processor = {name: [] for name in commands}  # user and system time of all the program's threads

def load():
    return "%.1f %.1f %.1f" % os.getloadavg()

print("load average (1, 5, 15 min) before: " + load())
with open(os.path.join(work, "runs.txt"), "w") as log:
    for run in range(runs):
        for name, command in commands.items():
            start = time.monotonic()
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            errors = child.stderr.read()
            _, status, usage = os.wait4(child.pid, 0)
            seconds = time.monotonic() - start
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                sys.exit("footage-bench.sh: %s failed (%d): %s" % (name, child.returncode, errors.strip()))
            times[name].append(seconds)
            processor[name].append(usage.ru_utime + usage.ru_stime)
            line = "run %d %-14s %7.2f s  processor %7.2f s  (load %s)" % (
                run + 1, name, seconds, processor[name][-1], load())
            print(line, flush=True)
            log.write(line + "\n")
print("load average (1, 5, 15 min) after: " + load())
floor, tool = times["floor"], times["vextrel-render"]
for name, values in times.items():
    print("%-14s best %6.2f s  median %6.2f s  (%d runs)" % (name, min(values), statistics.median(values), len(values)))
print("ratio: best %.3f, median %.3f (target <= 1.3)" % (min(tool) / min(floor), statistics.median(tool) / statistics.median(floor)))
print("processor time: floor median %.1f s, vextrel-render median %.1f s, ratio %.3f" % (
    statistics.median(processor["floor"]), statistics.median(processor["vextrel-render"]),
    statistics.median(processor["vextrel-render"]) / statistics.median(processor["floor"])))
stage = []
for run in range(runs):
    line = subprocess.run([bench, "read", clip, "-", "--effect"], check=True, capture_output=True,
                          text=True).stdout.strip()
    stage.append(float(re.search(r"([0-9.]+) ms of this thread's processor time", line).group(1)))
    print("effect stage run %d: %.2f ms processor time a frame  (load %s)" % (run + 1, stage[-1], load()))
print("effect stage: median %.2f ms processor time a frame (target <= 3)" % statistics.median(stage))
EOF
