#!/usr/bin/env bash
# Builds and runs the download benchmark: our SlideDownloader against `curl --parallel --parallel-max 64`
# on the same loopback server, 500 slides of 150 KiB with 30 ms added per response.
#   bench/download/run.sh [build-dir] [download_bench options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target download_bench
exec "$build/bench/download/download_bench" "$@"
