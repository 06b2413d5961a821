#!/usr/bin/env bash
# Installs everything Tessaly needs on Debian 12 and configures a build.
# Safe to run again: apt-get skips what is installed, cmake reuses the build folder.
#   scripts/setup.sh            install packages only
#   scripts/setup.sh --build    also configure and build into build/
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6 and coroutines
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libxkbcommon-dev libvulkan-dev qt6-qpa-plugins libqt6svg6 qcoro-qt6-dev libgl-dev
  # network and media
  libcurl4-openssl-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libx264-dev
  libdeflate-dev libisal-dev
  # tests and benchmarks: loopback HTTP peer, decoders to check our output, a writer of every kind of PNG,
  # a real X server and bus
  libgtest-dev libgmock-dev libcpp-httplib-dev ffmpeg libpng-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth xclip xdotool dbus dbus-x11 fonts-dejavu-core
  curl time espeak-ng python3
  # the downloader's HTTPS + HTTP/2 test server, and the tool that makes its certificates
  nghttp2-server openssl
  # real web servers for the downloader's tests and benchmark: per-connection request limits,
  # HTTP/2 stream limits, HTTPS with HTTP/1.1 only
  nginx-light
  # fuzzing and sanitizers
  clang-14 libclang-rt-14-dev
  # the house style (.clang-format; git clang-format formats the lines a change touches)
  clang-format
  # packaging
  dpkg-dev file
  # the package and desktop entry checks that packaging/test-deb.sh runs
  lintian desktop-file-utils
  # slide images: JPEG and WebP through their own libraries, EXIF orientation, zlib for pixel data that
  # runs past a PNG's picture; tests make JPEG, WebP, GIF and BMP slides and tag their orientation
  libjpeg-dev libwebp-dev libexif-dev zlib1g-dev imagemagick libimage-exiftool-perl
  # AVIF and JPEG XL slides, which image servers send to browsers that ask for them; the tests make
  # them with the libraries' own encoders
  libavif-dev libjxl-dev libavif-bin libjxl-tools
  # the slides' text for the chapters' titles: Tesseract with English (always read) and German (the tests'
  # second language); the tests draw slides in Liberation's fonts too, the benchmark runs the tesseract command
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-deu tesseract-ocr fonts-liberation
)

say() { printf '[setup] %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "updating the package lists"
  $SUDO apt-get update -q
  say "installing ${#missing[@]} packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "all packages already installed"
fi

if [ "${1:-}" = "--build" ]; then
  cd "$(dirname "$0")/.."
  say "configuring build/"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  say "building"
  cmake --build build -j"$(nproc)"
fi
