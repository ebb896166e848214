#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those that are missing.
# Usage: scripts/install-deps.sh [native] [checks] [windows] [fuzz] [aarch64]   (default: native)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(native)

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    native) packages+=(g++ cmake make pkg-config googletest libgtest-dev libgmock-dev
                       libbenchmark-dev libpng-dev libwebp-dev python3 libcli11-dev
                       libopenimageio-dev openimageio-tools libavformat-dev libavcodec-dev
                       libswscale-dev libswresample-dev libavutil-dev libtsan2 ffmpeg
                       libsimde-dev) ;;
    # Test-only tools: lower processor models for the instruction-set tiers, the linter.
    checks) packages+=(qemu-user clang-tidy) ;;
    # The cross build compiles CLI11 (header-only) from the build machine's package.
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest
                        libcli11-dev) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The ARM cross build: compiler and libraries, the emulator, and the GoogleTest sources and
    # CLI11 headers that the cross build compiles.
    aarch64) packages+=(g++-aarch64-linux-gnu qemu-user googletest libcli11-dev) ;;
    *) echo "install-deps: unknown group '$group' (native, checks, windows, fuzz, aarch64)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-deps: run as root to install them, or: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
