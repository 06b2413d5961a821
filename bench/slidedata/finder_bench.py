#!/usr/bin/env python3
"""Finding the slide stream in a big browser network log: `tessaly compose --slides LOG` against
parsing the same log whole (Python's json module, and jq when installed).

The log is what a browser saves for a lecture session: many media responses with base64 bodies and,
among them, the player's options response holding the slide stream. `tessaly compose` is given a
recording that does not exist, so it stops right after the slide data (exit 2, "Invalid audio file"):
its time and memory are those of reading the slide data.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def write_log(path, megabytes):
    stream = {"SlideBaseUrl": "http://127.0.0.1/s/", "SlidePlaybackTicketId": "t",
              "SlideImageFileNameTemplate": "slide_{0:D4}.jpg",
              "Slides": [{"Number": i + 1, "Time": i * 30000} for i in range(120)]}
    options = json.dumps({"d": {"Presentation": {"Streams": [stream]}}})
    media = base64.b64encode(os.urandom(3 << 20)).decode()
    entry = lambda url, mime, text, enc=None: json.dumps(
        {"request": {"method": "GET", "url": url},
         "response": {"status": 200, "content": dict({"mimeType": mime, "text": text}, **({"encoding": enc} if enc else {}))}})
    with open(path, "w") as out:
        out.write('{"log": {"version": "1.2", "entries": [')
        written = 0
        n = 0
        while written < megabytes << 20:
            text = entry(f"http://127.0.0.1/seg{n}.ts", "video/mp2t", media, "base64")
            out.write(text + ",\n")
            written += len(text)
            n += 1
        out.write(entry("http://127.0.0.1/GetPlayerOptions", "application/json", options))
        out.write("]}}")
    return n + 1


def timed(command):
    run = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", run.stderr).group(1)
    seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall.split(":"))))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1)) / 1024
    return seconds, rss, run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--megabytes", type=int, nargs="+", default=[200])
    args = parser.parse_args()
    tessaly = os.path.join(args.build, "src", "app", "tessaly")
    print("| log MB | reader | wall s | peak RSS MB |")
    print("|---:|---|---:|---:|")
    with tempfile.TemporaryDirectory() as folder:
        for megabytes in args.megabytes:
            log = os.path.join(folder, "session.har")
            entries = write_log(log, megabytes)
            size = os.path.getsize(log) / (1 << 20)
            rows = []
            seconds, rss, run = timed([tessaly, "compose", "--slides", log, "--audio", os.path.join(folder, "none.m4a"),
                                       "--workdir", folder])
            if "Slide data: 120 slides, from the " + str(entries) not in run.stderr.replace("th response", "") and \
               "Invalid audio file" not in run.stderr:
                sys.exit("tessaly did not find the stream: " + run.stderr)
            rows.append(("ours (walk in place)", seconds, rss))
            seconds, rss, _ = timed([sys.executable, "-c", "import json,sys; json.load(open(sys.argv[1]))", log])
            rows.append(("python json.load", seconds, rss))
            if shutil.which("jq"):
                seconds, rss, _ = timed(["jq", "-c", ".log.entries|length", log])
                rows.append(("jq", seconds, rss))
            for name, seconds, rss in rows:
                print(f"| {size:.0f} | {name} | {seconds:.2f} | {rss:.0f} |")


if __name__ == "__main__":
    main()
