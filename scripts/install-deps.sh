#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those that are missing.
# Usage: scripts/install-deps.sh [native] [checks] [windows] [fuzz] [frei0r] [wasm] [aarch64]   (default: native)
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
                       frei0r-plugins-dev libsimde-dev libavfilter-dev) ;;
    # Test-only tools: lower processor models for the instruction-set tiers, the linter.
    checks) packages+=(qemu-user clang-tidy) ;;
    # The cross build compiles CLI11 (header-only) from the build machine's package.
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest
                        libcli11-dev) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The frei0r module's header and the three hosts that its tests run it in.
    frei0r) packages+=(frei0r-plugins-dev ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base
                       gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav) ;;
    # The playground page: emscripten, stb_image for the page's images, node and npm (the
    # browser test installs playwright-core with npm), Chromium with a font for the sliders'
    # own (Chinese) names, python3 to serve the page.
    wasm) packages+=(emscripten libstb-dev googletest chromium fonts-wqy-microhei python3 nodejs)
          command -v npm >/dev/null || packages+=(npm) ;;  # a node from elsewhere brings its own
    # The ARM cross build: compiler and libraries, the emulator, and the GoogleTest sources and
    # CLI11 headers that the cross build compiles.
    aarch64) packages+=(g++-aarch64-linux-gnu qemu-user googletest libcli11-dev) ;;
    *) echo "install-deps: unknown group '$group' (native, checks, windows, fuzz, frei0r, wasm, aarch64)" >&2; exit 2 ;;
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
