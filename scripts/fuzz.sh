#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) in build-fuzz
# and runs each for a bounded time, starting from its seed corpus in fuzz/corpus/<target>.
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]   (default 60 s, every target)
# Fails when a target crashes; the input that did it is kept in build-fuzz/artifacts/<target>/.
# FUZZ_SEED=N repeats one sequence of mutations (CI does, so that whether a change lands depends on
# the change); unset, every run explores new ones.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
seed=${FUZZ_SEED:-0}   # libFuzzer takes 0 as "pick one"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target has its seeds in a folder of its name.
  for folder in fuzz/corpus/*/; do
    targets+=("$(basename "$folder")")
  done
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: seconds per target must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
if ! [[ "$seed" =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: FUZZ_SEED must be a whole number, not '$seed'" >&2
  exit 2
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# clang 14 cannot emit the function sanitizer's prologue data for split coroutines ("Cannot represent
# a difference across sections") once coverage is on; every other check of "undefined" stays.
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DTESSALY_BUILD_FUZZERS=ON -DTESSALY_BUILD_TESTS=OFF \
  -DTESSALY_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Qt and FFmpeg are not instrumented; their one-time allocations are not our leaks, and a probe of a
# hostile file may take a while but never this long.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_LOGGING_RULES="*.debug=false;*.warning=false"
export QT_QPA_PLATFORM=offscreen

failed=()
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"     # grows while fuzzing; the seeds in the tree stay as they are
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$target.log"
  echo "== $target for ${seconds}s"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -seed="$seed" -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-24s %12s executions  exit %s' "$target" "${runs:-?}" "$status")")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "$target failed; the end of its log ($log):" >&2
    tail -40 "$log" >&2
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: crashes in: ${failed[*]} (inputs under $build/artifacts/)" >&2
  exit 1
fi
