#!/usr/bin/env bash
# Writes the seed corpora of the tool's fuzzers: for fuzz-image-read tiny stills made with
# oiiotool, each behind the byte that picks its reader; for fuzz-footage-read tiny clips of each
# video codec the tool reads, made with ffmpeg; for fuzz-command-line argument vectors over the
# fuzzer's own file system. The corpora are kept in the repository; run this again only to
# remake them (the encoders' output may differ between versions).
set -euo pipefail
cd "$(dirname "$0")"
stills=corpus/fuzz-image-read
clips=corpus/fuzz-footage-read
commands=corpus/fuzz-command-line
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$stills" "$clips" "$commands"

# seed NAME INDEX FILE: FILE behind the reader's byte (0 Netpbm, 1 PNG, 2 JPEG, 3 TIFF, 4 OpenEXR,
# 5 DPX; see fuzz_image_read.cpp).
seed() {
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } >"$stills/$1"
}
still() {
  local name=$1 index=$2
  shift 2
  oiiotool "$@" -o "$scratch/$name"
  seed "$name" "$index" "$scratch/$name"
}

ramp="--pattern fill:topleft=0,0,0,0:topright=1,0,0,1:bottomleft=0,1,0,0.5:bottomright=0,0,1,1"
still rgb8.png 1 --pattern checker:width=2:height=2 8x6 3 -d uint8
still rgba16.png 1 $ramp 8x6 4 -d uint16
still grey8.png 1 --pattern checker:width=2:height=2 8x6 1 -d uint8
still greya8.png 1 $ramp 8x6 2 -d uint8
still rgb.jpg 2 $ramp 8x6 3 -d uint8
still grey.jpg 2 --pattern checker:width=2:height=2 8x6 1 -d uint8
still rgba8.tif 3 $ramp 8x6 4 -d uint8
still rgb16-zip.tif 3 $ramp 8x6 3 -d uint16 --compression zip
still float.tif 3 $ramp 8x6 4 -d float
still tiled.tif 3 $ramp 8x6 3 -d uint8 --tile 16 16
still half.exr 4 $ramp 8x6 4 -d half
still float-piz.exr 4 $ramp 8x6 3 -d float --compression piz
still window.exr 4 $ramp 8x6 4 -d half --fullsize 12x10+0+0 --origin +2+3
still grey.exr 4 --pattern checker:width=2:height=2 8x6 1 -d half
still rgb10.dpx 5 $ramp 8x6 3 -d uint10
still rgba8.dpx 5 $ramp 8x6 4 -d uint8
still rgb16.dpx 5 $ramp 8x6 3 -d uint16

# Netpbm by hand: binary and plain, 8 and 16 bits, the exact PAMs and a bitmap.
printf 'P6\n4 3\n255\n' >"$scratch/p6"; printf "%s" {a..z}{0..9} | head -c 36 >>"$scratch/p6"; seed rgb8.ppm 0 "$scratch/p6"
printf 'P5\n4 3\n65535\n' >"$scratch/p5"; printf "%s" {a..z}{0..9} | head -c 24 >>"$scratch/p5"; seed grey16.pgm 0 "$scratch/p5"
printf 'P3\n2 2\n7\n0 1 2 3 4 5\n6 7 0 1 2 3\n' >"$scratch/p3"; seed plain.ppm 0 "$scratch/p3"
printf 'P2\n# comment\n3 1\n255\n0 128 255\n' >"$scratch/p2"; seed plain.pgm 0 "$scratch/p2"
printf 'P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' >"$scratch/p7"
printf "%s" {a..z}{0..9} | head -c 16 >>"$scratch/p7"; seed exact8.pam 0 "$scratch/p7"
printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 32768\nTUPLTYPE RGB_ALPHA\nENDHDR\n' >"$scratch/p7d"
printf '\x00\x00\x40\x00\x80\x00\x80\x00\x00\x01\x00\x02\x00\x03\x00\x04' >>"$scratch/p7d"; seed exact16.pam 0 "$scratch/p7d"
printf 'P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 1023\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n' >"$scratch/p7g"
head -c 16 /dev/zero >>"$scratch/p7g"; seed greya10.pam 0 "$scratch/p7g"
printf 'P4\n8 2\n\x5a\xa5' >"$scratch/p4"; seed bitmap.pbm 0 "$scratch/p4"

# Clips: 32x24, four frames, one per codec and container the tool reads, each behind the byte
# that picks its file's extension (0 .mp4, 1 .mov, 2 .mkv, 3 .webm, 4 .avi, 5 .nut; see
# fuzz_footage_read.cpp).
clip() {
  local name=$1 index=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=32x24:rate=8:duration=0.5" -frames:v 4 "$@" \
    "$scratch/$name"
  { printf "\\x$(printf %02x "$index")"; cat "$scratch/$name"; } >"$clips/$name"
}
clip h264.mp4 0 -c:v libx264 -pix_fmt yuv420p -preset ultrafast
clip h265.mp4 0 -c:v libx265 -pix_fmt yuv420p -preset ultrafast -x265-params log-level=none
clip h265-10.mkv 2 -c:v libx265 -pix_fmt yuv420p10le -preset ultrafast -x265-params log-level=none
clip prores.mov 1 -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le
clip vp9-alpha.webm 3 -vf format=yuva420p -c:v libvpx-vp9 -pix_fmt yuva420p -deadline realtime
clip ffv1.mkv 2 -c:v ffv1 -pix_fmt yuv420p
clip ffv1-16.nut 5 -c:v ffv1 -pix_fmt rgba64le
clip mjpeg.avi 4 -c:v mjpeg -pix_fmt yuvj422p

# Command lines: the arguments, each ended by a zero byte (names from fuzz_command_line.cpp).
command() {
  local name=$1
  shift
  printf '%s\0' "$@" >"$commands/$name"
}
command help --help
command version --version
command about --about
command pam-still --input in.pam --out out/frame.png --amount 40 --speed 0:1,2:3
command deep-still --input deep.pam --out out/deep.exr --half-float --depth 16
command ppm-frames --input plate.ppm --frames 1..4 --out out/f-%04d.tif --jobs 2
command sequence --input frames/a-%d.pam --out out/a-####.png --frames 0..2
command sequence-gap --input frames/b-####.ppm --out out/b.png
command sequence-size --input frames/c-%d.pam --out out/c-%d.pam
command pattern-video --input pattern:checker --size 64x48 --duration 0.5 --fps 24 --out out/v.mp4
command pattern-time --input pattern:gradient --size 32x32 --time 1.5s --time-scale 600 --time-step 20 --out x.pam
command downsample --input in.pam --downsample 1/2,1/3 --pixel-aspect 4/3 --out out/d.pam
command record --input in.pam --record 3,0.5 --print-record --out out/r.pam --frames 2..3 --jobs 2
command earlier --input pattern:checker --size 8x8 --frames 1..3 --out out/earlier-%04d.png
command read-only --input in.pam --out ro.png --overwrite
command link --input in.pam --out link.png
command no-write --input in.pam --out nowrite/x.png
command no-folder --input in.pam --out missing/x.png
command bad-png --input bad.png --out out/x.png
command video-input --input clip.mp4 --out out/x.png
command folder-input --input frames --out out/x.png
command preview --input pattern:checker --size 64x36 --duration 1 --out-dir out/preview
command preview-default --input in.pam --quality 80
command preview-used --input in.pam --duration 0.2 --out-dir out
command preview-link --input in.pam --duration 0.2 --out-dir outlink --overwrite
command shutter --input grey.pgm --shutter 180 --local-time-step 2 --out out/s.pam --quiet
