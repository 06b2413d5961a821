#!/usr/bin/env python3
"""What a run of tessaly pays for its shared libraries before and after any work of its own.

Builds empty programs linked against the libraries tessaly names (DT_NEEDED), all of them and groups left
out, and times them against `tessaly --help` in the same run, the order turning each round. Loading the
libraries, running their constructors and unmapping them at exit is a fixed cost of every render, as
large as rendering a dozen slides; this shows which of them it comes from.

    bench/startup/library_cost.py --tessaly build/src/app/tessaly-window [--cores 0,1] [--rounds 30]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

# The media stack's libraries and the three that the others depend on through them.
MEDIA = ("libavformat", "libavcodec", "libswresample")
WINDOW = ("libQt6Widgets", "libQt6UiTools", "libQt6DBus", "libQt6Network", "libQt6Xml", "libQCoro6DBus")


def needed(binary):
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
    return [line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def library_path(name):
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == name:
            return parts[-1]
    raise SystemExit("no %s on this machine" % name)


def empty_program(folder, label, libraries):
    source = os.path.join(folder, "empty.c")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    program = os.path.join(folder, label)
    subprocess.run(["cc", source, "-o", program, "-Wl,--no-as-needed"] + [library_path(n) for n in libraries], check=True)
    count = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout.count("\n")
    return program, count


def timed(command, cores):
    if cores:
        command = ["taskset", "-c", cores] + command
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessaly", required=True)
    parser.add_argument("--cores", default=None)
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()
    libraries = [n for n in needed(args.tessaly) if not n.startswith("ld-linux")]
    with tempfile.TemporaryDirectory(prefix="library-cost-") as folder:
        rows = {}
        for label, kept in (("empty, libc alone", ["libc.so.6"]),
                            ("empty, tessaly's libraries", libraries),
                            ("empty, tessaly's but the window's Qt modules", [n for n in libraries if not n.startswith(WINDOW)]),
                            ("empty, tessaly's but libavformat, libavcodec, libswresample",
                             [n for n in libraries if not n.startswith(MEDIA)])):
            program, count = empty_program(folder, "empty%d" % len(rows), kept)
            rows[label] = ([program], count)
        rows["tessaly --help"] = ([os.path.abspath(args.tessaly), "--help"], rows["empty, tessaly's libraries"][1])
        times = {label: [] for label in rows}
        labels = list(rows)
        for round_ in range(args.rounds):
            for label in labels[round_ % len(labels):] + labels[:round_ % len(labels)]:
                times[label].append(timed(rows[label][0], args.cores))
        print("cores: %s; medians of %d runs, the order turning each round" % (args.cores or "all", args.rounds))
        print("| program | libraries loaded | wall ms |")
        print("|---|---:|---:|")
        for label in labels:
            print("| %s | %d | %.1f |" % (label, rows[label][1], 1000 * statistics.median(times[label])))


if __name__ == "__main__":
    main()
