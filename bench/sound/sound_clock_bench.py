#!/usr/bin/env python3
"""The video's sound against the recording's clock over a long lecture, and what the render costs.

Run by hand (not by CI), after building the program:
    bench/sound/sound_clock_bench.py --build build [--hours 3] [--before OTHER/src/app/tessaly]
        [--cases mp4 mkv flv ts-hole ogg]

Makes one recording of --hours with short beeps at irregular times (ffmpeg's AAC encoder, 48 kHz
mono, in MP4), remuxes it by stream copy into Matroska and FLV (millisecond timestamps), cuts a
transport stream with a 4 s hole in its timestamps an hour in (3601 to 3605 s), and encodes it again as Vorbis in Ogg.
Each is rendered with `tessaly compose` under two slides (already in the working folder). Then
FFmpeg's silencedetect finds the beeps in the video's sound and in FFmpeg's reading of the recording
(aresample=async=1:first_pts=0, every sample where its timestamp places it), and the table gives the
worst difference of onset and of length over all beeps, the lengths of both sounds, and the render's
wall and CPU time (/usr/bin/time). With --before, another build renders the same files in the same run.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BEEPS = "0.5*sin(2*PI*1000*t)*(lt(mod(t,7.3),0.08)+lt(mod(t+3.1,13.7),0.15))"


def run(cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def ffmpeg(*args):
    run(["ffmpeg", "-nostdin", "-y", "-v", "error"] + list(args))


def timed(cmd):
    out = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), out.stderr[-2000:]))
    def field(name):
        return re.search(re.escape(name) + r": (.*)", out.stderr).group(1).strip()
    parts = [float(p) for p in field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")]
    wall = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    return wall, cpu, out.stdout.strip().splitlines()[-1]


def make_recordings(folder, seconds, cases):
    source = os.path.join(folder, "rec.mp4")
    ffmpeg("-f", "lavfi", "-i", "aevalsrc='%s':s=48000:d=%d" % (BEEPS, seconds), "-c:a", "aac", "-b:a", "64k", source)
    made = {}
    if "mp4" in cases:
        made["mp4"] = source
    for case, muxer in (("mkv", "matroska"), ("flv", "flv")):
        if case in cases:
            made[case] = os.path.join(folder, "rec." + case)
            ffmpeg("-i", source, "-c", "copy", "-f", muxer, made[case])
    if "ts-hole" in cases:
        # Both ends in the silence between beeps: a beep cut by the hole would have its decoded tail
        # placed at the hole's far side by FFmpeg's reading (the decoder gives it with the next frame).
        cut, resume = 3601, 3605
        first, second = os.path.join(folder, "a.ts"), os.path.join(folder, "b.ts")
        ffmpeg("-i", source, "-t", str(cut), "-c", "copy", "-f", "mpegts", first)
        ffmpeg("-ss", str(resume), "-i", source, "-c", "copy", "-output_ts_offset", str(resume), "-f", "mpegts", second)
        made["ts-hole"] = os.path.join(folder, "rec.ts")
        with open(made["ts-hole"], "wb") as joined:
            for part in (first, second):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, joined)
    if "ogg" in cases:
        made["ogg"] = os.path.join(folder, "rec.ogg")
        ffmpeg("-i", source, "-c:a", "libvorbis", "-q:a", "2", made["ogg"])
    return made


def beeps(path, map_audio):
    """(onset, length) of every beep, and the sound's length, as FFmpeg reads the file on its clock."""
    cmd = ["ffmpeg", "-nostdin", "-v", "info", "-i", path]
    if map_audio:
        cmd += ["-map", "0:a:0"]
    cmd += ["-af", "aresample=async=1:first_pts=0,silencedetect=n=-20dB:d=0.03", "-f", "null", "-"]
    err = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stderr
    starts = [float(x) for x in re.findall(r"silence_start: (-?[0-9.]+)", err)]
    ends = [float(x) for x in re.findall(r"silence_end: ([0-9.]+)", err)]
    found = []
    for i, onset in enumerate(ends):
        if i + 1 < len(starts):
            found.append((onset, starts[i + 1] - onset))
    times = re.findall(r"time=(\d+):(\d+):([0-9.]+)", err)
    h, m, s = times[-1]
    return found, int(h) * 3600 + int(m) * 60 + float(s)


def audio_track_seconds(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of", "csv=p=0", path])
    return float(out.stdout.strip())


def lecture(folder, seconds):
    for number, colour in ((1, "red"), (2, "blue")):
        ffmpeg("-f", "lavfi", "-i", "color=%s:size=320x240" % colour, "-frames:v", "1",
               os.path.join(folder, "slide%d.png" % number))
    stream = {"SlideImageFileNameTemplate": "slide{0}.png", "SlideBaseUrl": "http://127.0.0.1:9/",
              "SlidePlaybackTicketId": "bench", "Slides": [{"Number": 1, "Time": 0}, {"Number": 2, "Time": seconds * 500}]}
    with open(os.path.join(folder, "slides.json"), "w") as f:
        json.dump(stream, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--hours", type=float, default=3)
    parser.add_argument("--before", help="another build's tessaly, run on the same files")
    parser.add_argument("--cases", nargs="+", default=["mp4", "mkv", "flv", "ts-hole", "ogg"])
    args = parser.parse_args()
    seconds = int(args.hours * 3600)
    programs = [("ours", os.path.join(args.build, "src", "app", "tessaly"))]
    if args.before:
        programs.append(("before", args.before))
    with tempfile.TemporaryDirectory(prefix="sound-clock-") as folder:
        recordings = make_recordings(folder, seconds, args.cases)
        print("| recording | renderer | wall s | CPU s | beeps (video / recording) | worst onset ms | worst length ms | "
              "sound s (video / recording) |")
        print("|---|---|---:|---:|---:|---:|---:|---:|")
        for case, path in recordings.items():
            expected, reference_length = beeps(path, False)
            for name, program in programs:
                work = os.path.join(folder, "work-%s-%s" % (case, name))
                os.mkdir(work)
                lecture(work, seconds)
                wall, cpu, video = timed([program, "compose", "--slides", os.path.join(work, "slides.json"),
                                          "--audio", path, "--workdir", work])
                got, _ = beeps(video, True)
                pairs = list(zip(got, expected))
                onset = max(abs(a[0] - b[0]) for a, b in pairs) * 1000 if pairs else float("nan")
                length = max(abs(a[1] - b[1]) for a, b in pairs) * 1000 if pairs else float("nan")
                print("| %s | %s | %.1f | %.1f | %d / %d | %.1f | %.1f | %.2f / %.2f |" % (
                    case, name, wall, cpu, len(got), len(expected), onset, length, audio_track_seconds(video),
                    reference_length))
                sys.stdout.flush()
                shutil.rmtree(work)


if __name__ == "__main__":
    main()
