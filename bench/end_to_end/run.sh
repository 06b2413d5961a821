#!/usr/bin/env bash
# End-to-end benchmark: one whole `tessaly compose` job (download + render) against its two halves
# measured alone, in the same run, on the same loopback server.
#   bench/end_to_end/run.sh [build-dir] [rounds]
# Lecture: 60 minutes, 120 slides of 1280x720 (the generator of bench/compose/compose_bench.py), an AAC
# recording at 90 kbit/s. The slides are served from 127.0.0.1 with 30 ms added per response.
# Per round: (a) curl --parallel --parallel-max 64 fetching the 120 slides, (b) compose_bench rendering
# the present slides, (b2) `tessaly compose` on a workdir that already holds every slide (render only),
# (c) `tessaly compose` on an empty workdir. Reports medians, (c) / ((a)+(b)) and peak RSS of (c).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
tessaly=$build/src/app/tessaly
compose_bench=$build/bench/compose/compose_bench
for binary in "$tessaly" "$compose_bench"; do
  [ -x "$binary" ] || { echo "missing $binary: cmake --build $build --target tessaly compose_bench" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/end-to-end-bench.XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lecture=$tmp/lecture
mkdir -p "$lecture"
echo "machine: $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "generating the lecture in $lecture ..."
python3 - "$root/bench/compose" "$lecture" <<'EOF'
import json, sys
sys.path.insert(0, sys.argv[1])
import compose_bench
folder = sys.argv[2]
starts, names, duration = compose_bench.make_lecture(folder, 60)
expected = ["slide%03d.png" % n for n in range(1, len(names) + 1)]
assert names == expected, "the generator's file names no longer match the template slide{0:D3}.png"
stream = {"SlideImageFileNameTemplate": "slide{0:D3}.png", "SlideBaseUrl": "http://127.0.0.1:PORT/slides",
          "SlidePlaybackTicketId": "bench-ticket",
          "Slides": [{"Number": n, "Time": t} for n, t in zip(range(1, len(names) + 1), starts)]}
with open(folder + "/stream.template.json", "w") as f:
    json.dump(stream, f)
EOF
names=$(cd "$lecture" && ls slide*.png)
count=$(echo "$names" | wc -l)
echo "$count slides, $(du -sk --apparent-size "$lecture"/slide*.png | awk '{s+=$1} END {print s}') KiB of PNG"

python3 "$root/bench/end_to_end/serve.py" "$lecture" "$tmp/port" 0.030 &
server=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
[ -s "$tmp/port" ] || { echo "the server did not start" >&2; exit 1; }
port=$(cat "$tmp/port")
base=http://127.0.0.1:$port/slides
sed "s/PORT/$port/" "$lecture/stream.template.json" > "$tmp/stream.json"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
same_slides() {  # every slide in folder $1, byte for byte
  local name
  for name in $names; do cmp -s "$lecture/$name" "$1/$name" || { echo "wrong or missing $1/$name" >&2; return 1; }; done
}

curl_args=()
for name in $names; do curl_args+=("$base/$name?playbackTicket=bench-ticket" -o "$name"); done

a=() b=() b2=() c=() rss=()
for round in $(seq "$rounds"); do
  dir=$tmp/curl$round
  mkdir "$dir"
  t=$(now)
  (cd "$dir" && timeout 120 curl -sS --no-progress-meter --fail --parallel --parallel-max 64 --max-time 60 "${curl_args[@]}")
  a+=("$(since "$t")")
  same_slides "$dir"

  rm -f "$lecture"/rendered*.mp4
  t=$(now)
  timeout 300 "$compose_bench" "$lecture" "$lecture/schedule.txt" "$lecture/recording.m4a" 90000 > /dev/null \
    2> "$tmp/b.log" || { cat "$tmp/b.log" >&2; exit 1; }
  b+=("$(since "$t")")
  rm -f "$lecture"/rendered*.mp4

  # The curl folder holds every slide: tessaly fetches nothing and only renders.
  t=$(now)
  timeout 300 "$tessaly" compose --slides "$tmp/stream.json" --audio "$lecture/recording.m4a" --workdir "$dir" \
    --bitrate 90000 > /dev/null 2> "$tmp/b2.log" || { cat "$tmp/b2.log" >&2; exit 1; }
  b2+=("$(since "$t")")
  rm -rf "$dir"

  dir=$tmp/job$round
  mkdir "$dir"
  t=$(now)
  timeout 300 /usr/bin/time -v -o "$tmp/time.txt" "$tessaly" compose --slides "$tmp/stream.json" \
    --audio "$lecture/recording.m4a" --workdir "$dir" --bitrate 90000 > "$tmp/job.out" 2> "$tmp/job.log" \
    || { cat "$tmp/job.log" >&2; exit 1; }
  c+=("$(since "$t")")
  rss+=("$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$tmp/time.txt")")
  same_slides "$dir"
  video=$(tail -n 1 "$tmp/job.out")
  length=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of default=nw=1:nk=1 "$video")
  awk -v l="$length" 'BEGIN { exit !(l > 3599 && l < 3601) }' || { echo "video lasts $length s, not 3600" >&2; exit 1; }
  rm -rf "$dir"
  echo "round $round: (a) curl ${a[-1]} s  (b) compose_bench ${b[-1]} s  (b2) tessaly render-only ${b2[-1]} s" \
       " (c) tessaly whole job ${c[-1]} s, peak RSS ${rss[-1]} MB, video $length s"
done

ma=$(median "${a[@]}") mb=$(median "${b[@]}") mb2=$(median "${b2[@]}") mc=$(median "${c[@]}")
echo
echo "medians of $rounds rounds ($(nproc) cores, $count slides, 30 ms per response):"
printf '  (a)  curl --parallel --parallel-max 64   %8.3f s\n' "$ma"
printf '  (b)  compose_bench (render only)         %8.3f s\n' "$mb"
printf '  (b2) tessaly compose, slides present     %8.3f s\n' "$mb2"
printf '  (c)  tessaly compose, empty workdir      %8.3f s   peak RSS %s MB (median; rounds: %s)\n' "$mc" \
       "$(median "${rss[@]}")" "${rss[*]}"
awk -v a="$ma" -v b="$mb" -v b2="$mb2" -v c="$mc" 'BEGIN {
  printf "  (c) / ((a)+(b))  = %.2f   (goal: at most 1.5)\n", c / (a + b)
  printf "  (c) / ((a)+(b2)) = %.2f\n", c / (a + b2) }'
