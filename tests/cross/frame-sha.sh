#!/usr/bin/env bash
# Renders one frame with the native vextrel-render and with the cross-built one under its
# emulator, and compares the SHA-256 of the two files.
#
# Usage: frame-sha.sh NATIVE_EXE WORK_DIR EMULATOR... -- CROSS_EXE -- ARGS...
# ARGS are the options of both renders, without --out.
set -euo pipefail
native=$1 work=$2
shift 2
emulator=()
while [ "$1" != "--" ]; do
  emulator+=("$1")
  shift
done
shift
cross=$1
shift
[ "$1" = "--" ] && shift

if [ ! -x "$native" ]; then
  echo "no native vextrel-render at $native: build the release preset first" \
    "(cmake --preset release && cmake --build --preset release --target vextrel-render)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
"$native" "$@" --out "$work/native.pam"
"${emulator[@]}" "$cross" "$@" --out "$work/cross.pam"
native_sha=$(sha256sum <"$work/native.pam" | cut -d' ' -f1)
cross_sha=$(sha256sum <"$work/cross.pam" | cut -d' ' -f1)
echo "native $native_sha"
echo "cross  $cross_sha"
[ "$native_sha" = "$cross_sha" ] || {
  echo "the frames differ: $(cmp -l "$work/native.pam" "$work/cross.pam" | wc -l) bytes" >&2
  exit 1
}
