#!/usr/bin/env bash
# Builds and runs the download benchmark: our SlideDownloader against `curl --parallel --parallel-max 64`
# on the same loopback HTTPS + HTTP/2 server (nghttpd), 500 slides of 150 KiB with 30 ms added to every
# response, first at loopback speed, then over a 16 Mbit/s link shared by all connections.
#   bench/download/run.sh [build-dir] [download_bench options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target download_bench
"$build/bench/download/download_bench" "$@"
"$build/bench/download/download_bench" --mbit 16 "$@"
