#!/usr/bin/env bash
# Renders one scenario twice, with the native vextrel-render and with vextrel-render.exe driving
# the real module under Wine, and compares the two byte for byte: exit status, standard output
# and error, and every file written. Line ends CR LF count as LF (the Windows console writes
# them), except on standard output with STDOUT_MODE "raw".
#
# Usage: render-compare.sh NAME NATIVE_EXE WINDOWS_EXE MODULE WORK_DIR EXPECTED_STATUS STDOUT_MODE
#                          -- ARGS...
# In ARGS, @OUT@ stands for the directory that receives one side's files. With NATIVE_EXE "-"
# only the Windows side runs (errors that only a module file can cause); it must then write no
# file and exactly one line on standard error.
# The Wine loader and prefix come from VEXTREL_WINE and WINEPREFIX.
set -euo pipefail
name=$1 native=$2 windows=$3 module=$4 work=$5 expected_status=$6 stdout_mode=$7
shift 7
[ "$1" = "--" ] && shift
wine=${VEXTREL_WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all

fail() {
  echo "scenario $name: $*" >&2
  exit 1
}

# run SIDE COMMAND...: runs with @OUT@ replaced by WORK/SIDE/out; keeps stdout, stderr, status.
run() {
  local side=$1
  shift
  local dir="$work/$side"
  rm -rf "$dir"
  mkdir -p "$dir/out"
  local args=()
  for arg in "$@"; do
    args+=("${arg//@OUT@/$dir/out}")
  done
  local status=0
  (cd "$dir" && "${args[@]}" >"$dir/stdout" 2>"$dir/stderr") || status=$?
  echo "$status" >"$dir/status"
  if [ "$stdout_mode" = raw ]; then
    cp "$dir/stdout" "$dir/stdout.lf"
  else
    sed 's/\r$//' "$dir/stdout" >"$dir/stdout.lf"
  fi
  sed 's/\r$//' "$dir/stderr" >"$dir/stderr.lf"
}

run windows "$wine" "$windows" --module "$module" "$@"
windows_status=$(cat "$work/windows/status")
[ "$windows_status" = "$expected_status" ] ||
  fail "Windows exit status $windows_status, expected $expected_status; stderr: $(cat "$work/windows/stderr.lf")"

if [ "$native" = "-" ]; then
  lines=$(wc -l <"$work/windows/stderr.lf")
  [ "$lines" = 1 ] || fail "expected one line on standard error, got $lines: $(cat "$work/windows/stderr.lf")"
  [ -z "$(ls -A "$work/windows/out")" ] || fail "files written: $(ls "$work/windows/out")"
  echo "scenario $name: status $windows_status, $(cat "$work/windows/stderr.lf")"
  exit 0
fi

run native "$native" "$@"
native_status=$(cat "$work/native/status")
[ "$native_status" = "$windows_status" ] ||
  fail "exit status: native $native_status, Windows $windows_status"
for stream in stdout stderr; do
  cmp -s "$work/native/$stream.lf" "$work/windows/$stream.lf" ||
    fail "$stream differs:$(diff "$work/native/$stream.lf" "$work/windows/$stream.lf" | head -20)"
done
native_files=$(cd "$work/native/out" && ls -A)
windows_files=$(cd "$work/windows/out" && ls -A)
[ "$native_files" = "$windows_files" ] ||
  fail "files differ: native [$native_files], Windows [$windows_files]"

files=0 bytes=0 differing=0
for file in $native_files; do
  size=$(stat -c %s "$work/native/out/$file")
  files=$((files + 1))
  bytes=$((bytes + size))
  [ "$size" = "$(stat -c %s "$work/windows/out/$file")" ] || fail "$file: sizes differ"
  count=$(cmp -l "$work/native/out/$file" "$work/windows/out/$file" | wc -l || true)
  differing=$((differing + count))
done
if [ -s "$work/native/stdout.lf" ]; then
  bytes=$((bytes + $(stat -c %s "$work/native/stdout.lf")))
fi
echo "scenario $name: status $native_status, $files files, $bytes bytes compared, $differing differing"
[ "$differing" = 0 ] || fail "$differing bytes differ"
