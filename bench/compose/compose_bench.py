#!/usr/bin/env python3
"""Renders a generated lecture with our composer and, in the same run, with two ffmpeg recipes.

Run by hand (not by CI), after building the program:
    bench/compose/compose_bench.py --build build-compose [--minutes 15 60 180] [--cores 0,1]
        [--pix-fmt rgba64be] [--size 1920x1080] [--rounds 3] [--before OTHER/src/app/tessaly] [--references parallel concat]

Per lecture (one slide per 30 s of text-like content, 1280x720 unless --size says otherwise, an AAC recording at 90 kbit/s):
  ours      tessaly compose, the slides already in the working folder (what a user runs)
  concat    ffmpeg's concat demuxer with each image's duration, fps filter, ultrafast/stillimage, -c:a copy
  parallel  one ffmpeg per slide in parallel encoding its exact frame count, raw H.264 concatenated
            and muxed with the audio by stream copy
  decode    decoding every slide once plus remuxing the audio (the floor for any renderer)
  before    another build's tessaly compose (--before), on the same lecture in the same run
Reports wall and CPU time and peak RSS (/usr/bin/time -v), file size, video duration against the
recording, SSIM against the source image 0.3 s after each change and mid-slide, and the ratios. Ours,
before and the decode floor run --rounds times, interleaved in an order that turns from round to round,
and their medians are shown; the ffmpeg recipes run --reference-rounds times. The load average is printed with each lecture, as the machine
may be shared.
"""

import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

FPS = 5
BITRATE = 90000
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def timed(cmd, cores=None, shell=False):
    """Wall s, CPU s (user+sys of the process and its children), peak RSS MB."""
    prefix = ["taskset", "-c", cores] if cores else []
    if shell:
        cmd = ["bash", "-c", cmd]
    out = subprocess.run(["/usr/bin/time", "-v"] + prefix + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), out.stderr[-2000:]))
    def field(name):
        return re.search(re.escape(name) + r": (.*)", out.stderr).group(1).strip()
    wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)")
    parts = [float(p) for p in wall.split(":")]
    seconds = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    rss = int(field("Maximum resident set size (kbytes)")) / 1024
    return seconds, cpu, rss


WORDS = ("theorem lemma proof epsilon delta continuous uniform bounded interval sequence converges limit "
         "function derivative integral series compact open closed metric space norm linear operator matrix "
         "eigenvalue vector basis dimension kernel image rank example remark exercise therefore hence").split()


def make_slide(folder, index, minutes, rng, pix_fmt, size):
    """One slide drawn at 1280x720 (a title bar, eight lines of text, a coloured figure) and scaled to
    `size`, in the PNG pixel format given."""
    text = os.path.join(folder, "text%03d.txt" % index)
    with open(text, "w") as f:
        for _ in range(8):
            f.write(" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 11))) + "\n")
    title = os.path.join(folder, "title%03d.txt" % index)
    with open(title, "w") as f:
        f.write("Lecture %d - part %d: %s" % (minutes, index, rng.choice(WORDS)))
    x, y = rng.randint(760, 980), rng.randint(420, 560)
    graph = ",".join([
        "drawbox=x=0:y=0:w=1280:h=110:color=0x1f3a68:t=fill",
        "drawtext=fontfile=%s:textfile=%s:fontsize=52:fontcolor=white:x=60:y=28" % (FONT, title),
        "drawtext=fontfile=%s:textfile=%s:fontsize=30:line_spacing=22:fontcolor=0x202020:x=70:y=160" % (FONT, text),
        "drawbox=x=%d:y=%d:w=260:h=130:color=0x%06x@0.85:t=fill" % (x, y, rng.randint(0, 0xffffff)),
    ] + ([] if size == "1280x720" else ["scale=%s:flags=bicubic" % size]))
    return ["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "color=white:size=1280x720", "-vf", graph,
            "-pix_fmt", pix_fmt, "-frames:v", "1", os.path.join(folder, "slide%03d.png" % index)]


def make_lecture(folder, minutes, pix_fmt="rgb24", seed=1, size="1280x720"):
    slides = minutes * 2
    duration = minutes * 60.0
    rng = random.Random(seed)
    commands = [make_slide(folder, i + 1, minutes, rng, pix_fmt, size) for i in range(slides)]
    running = []
    for command in commands:
        running.append(subprocess.Popen(command))
        if len(running) >= (os.cpu_count() or 2):
            if running.pop(0).wait() != 0:
                sys.exit("making a slide failed")
    if any(p.wait() != 0 for p in running):
        sys.exit("making a slide failed")
    # Speech-like audio: a wandering tone over quiet noise, AAC at 90 kbit/s.
    run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc='0.3*sin(2*PI*(220+80*sin(2*PI*t/3))*t)':s=44100:d=%g" % duration,
         "-f", "lavfi", "-i", "anoisesrc=a=0.02:d=%g:r=44100" % duration,
         "-filter_complex", "amix=inputs=2", "-c:a", "aac", "-b:a", "90k", os.path.join(folder, "recording.m4a")])
    starts = [0] + sorted(int(i * 30000 + rng.uniform(-8000, 8000)) for i in range(1, slides))
    names = ["slide%03d.png" % (i + 1) for i in range(slides)]
    with open(os.path.join(folder, "schedule.txt"), "w") as f:
        for start, name in zip(starts, names):
            f.write("%d %s\n" % (start, name))
    # The slide data a player publishes; its images are in the folder already, so nothing is fetched.
    stream = {"SlideImageFileNameTemplate": "slide{0:D3}.png", "SlideBaseUrl": "http://127.0.0.1:9/",
              "SlidePlaybackTicketId": "bench", "Slides": [{"Number": i + 1, "Time": t} for i, t in enumerate(starts)]}
    with open(os.path.join(folder, "slides.json"), "w") as f:
        json.dump(stream, f)
    return starts, names, duration


def frame_spans(starts, duration):
    edges = [round(s / 1000 * FPS) for s in starts] + [round(duration * FPS)]
    edges[0] = 0
    return list(zip(edges[:-1], edges[1:]))


def render_concat(folder, starts, names, duration, out, cores):
    spans = frame_spans(starts, duration)
    with open(os.path.join(folder, "concat.txt"), "w") as f:
        for (a, b), name in zip(spans, names):
            f.write("file '%s'\nduration %g\n" % (name, (b - a) / FPS))
        f.write("file '%s'\n" % names[-1])
    return timed(["ffmpeg", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-i", os.path.join(folder, "concat.txt"),
                  "-i", os.path.join(folder, "recording.m4a"), "-map", "0:v", "-map", "1:a",
                  "-vf", "format=yuv420p,fps=5", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "stillimage",
                  "-b:v", "90k", "-c:a", "copy", "-movflags", "+faststart", out], cores)


def render_parallel(folder, starts, names, duration, out, cores):
    spans = frame_spans(starts, duration)
    jobs = os.path.join(folder, "jobs.txt")
    with open(jobs, "w") as f:
        for i, ((a, b), name) in enumerate(zip(spans, names)):
            f.write("ffmpeg -y -v error -loop 1 -framerate 5 -i %s -frames:v %d -vf format=yuv420p -c:v libx264 "
                    "-preset ultrafast -tune stillimage -b:v 90k -f h264 seg%03d.h264\n" % (name, b - a, i))
    n = os.cpu_count() if not cores else len(cores.split(","))
    script = ("cd %s && xargs -P %d -I{} -d '\\n' sh -c '{}' < jobs.txt && cat $(ls seg*.h264 | sort) > all.h264 && "
              "ffmpeg -y -v error -framerate 5 -i all.h264 -i recording.m4a -map 0:v -map 1:a -c copy "
              "-movflags +faststart %s" % (folder, n, out))
    return timed(script, cores, shell=True)


def decode_floor(folder, cores):
    script = ("cd %s && ffmpeg -v error -i slide%%03d.png -f null - && "
              "ffmpeg -y -v error -i recording.m4a -c copy -vn remux.m4a" % folder)
    return timed(script, cores, shell=True)


def video_duration(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration,nb_frames",
               "-of", "default=nw=1:nk=1", path]).stdout.split()
    return float(out[0])


def ssim(folder, path, starts, names, duration, matrix):
    """Mean and minimum SSIM (All) over samples 0.3 s after each change and mid-slide."""
    spans = frame_spans(starts, duration)
    samples = []
    for (a, b), name in zip(spans, names):
        if b <= a:
            continue
        samples.append((min(a + round(0.3 * FPS), b - 1), name))
        samples.append(((a + b) // 2, name))
    # FFmpeg's expressions nest too deep for hundreds of terms: one ffmpeg per group, in parallel.
    groups = [samples[i:i + 40] for i in range(0, len(samples), 40)]
    running = []
    for g, group in enumerate(groups):
        refs = os.path.join(folder, "refs%d" % g)
        shutil.rmtree(refs, ignore_errors=True)
        os.makedirs(refs)
        for i, (_, name) in enumerate(group):
            os.link(os.path.join(folder, name), os.path.join(refs, "%04d.png" % i))
        select = "+".join("eq(n,%d)" % n for n, _ in group)
        stats = os.path.join(folder, "ssim%d.log" % g)
        graph = ("[0:v]select='%s',settb=1/5,setpts=N,format=yuv420p[a];"
                 "[1:v]scale=out_color_matrix=%s:out_range=tv,format=yuv420p,settb=1/5,setpts=N[b];"
                 "[a][b]ssim=stats_file=%s" % (select, matrix, stats))
        running.append((subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, "-framerate", "5", "-i",
                                          os.path.join(refs, "%04d.png"), "-filter_complex", graph, "-an", "-f", "null", "-"]),
                        stats))
    values = []
    for process, stats in running:
        if process.wait() != 0:
            sys.exit("measuring SSIM of %s failed" % path)
        values += [float(m) for m in re.findall(r"All:([0-9.]+)", open(stats).read())]
    if len(values) != len(samples):
        print("  warning: %d SSIM values for %d samples" % (len(values), len(samples)))
    after = values[0::2]
    mid = values[1::2]
    return min(after), min(mid), sum(values) / len(values)


def median_run(runs):
    """Median wall, CPU and RSS of several (wall, cpu, rss) runs, each taken on its own."""
    return tuple(statistics.median(r[i] for r in runs) for i in range(3))


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


def reads_slide_text(binary):
    """Whether this build reads the slides' text (builds before it had no option to turn it off)."""
    return "--no-slide-text" in subprocess.run([binary, "compose", "--help"], capture_output=True, text=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-compose")
    parser.add_argument("--minutes", type=int, nargs="+", default=[60])
    parser.add_argument("--cores", default=None, help="taskset list for every renderer, e.g. 0,1")
    parser.add_argument("--pix-fmt", default="rgb24", help="the slides' PNG pixel format, e.g. rgba64be")
    parser.add_argument("--size", default="1280x720", help="the slides' size, e.g. 1920x1080")
    parser.add_argument("--rounds", type=int, default=3, help="runs of ours, before and the decode floor")
    parser.add_argument("--reference-rounds", type=int, default=1, help="runs of each ffmpeg recipe")
    parser.add_argument("--before", default=None, help="another build's tessaly to time in the same run")
    parser.add_argument("--references", nargs="*", default=["concat", "parallel"], choices=["concat", "parallel"])
    parser.add_argument("--skip-references", action="store_true")
    parser.add_argument("--slide-text", action="store_true",
                        help="let the renderers read the slides' text, as they do unless told not to (the render "
                             "alone is timed by default: bench/ocr times the reading)")
    parser.add_argument("--ssim-rows", default=None,
                        help="the rows whose SSIM is measured, e.g. ours,parallel (all by default; it takes minutes "
                             "a row for three hours of slides on a loaded machine)")
    args = parser.parse_args()
    ours_bin = os.path.abspath(os.path.join(args.build, "src/app/tessaly"))
    print("machine: %d cores; cores used: %s; slides %s %s" % (os.cpu_count(), args.cores or "all", args.size, args.pix_fmt))
    references = [] if args.skip_references else args.references
    for minutes in args.minutes:
        folder = tempfile.mkdtemp(prefix="compose-bench-")
        try:
            starts, names, duration = make_lecture(folder, minutes, args.pix_fmt, size=args.size)
            print("\n%d min, %d slides, recording %.1f s; load before: %s" % (minutes, len(names), duration, load()))
            slides = os.path.join(folder, "slides.json")
            recording = os.path.join(folder, "recording.m4a")
            renderers = {"ours": ours_bin}
            if args.before:
                renderers["before"] = os.path.abspath(args.before)
            runs = {name: [] for name in list(renderers) + ["decode"]}
            outputs = {}
            # Whichever runs right after the decode floor was measured slower: the order turns each round.
            order = list(renderers.items()) + [("decode", None)]
            for round_ in range(args.rounds):
                for name, binary in order[round_ % len(order):] + order[:round_ % len(order)]:
                    if name == "decode":
                        runs["decode"].append(decode_floor(folder, args.cores))
                        continue
                    out = os.path.join(folder, "%s.mp4" % name)
                    if os.path.exists(out):
                        os.remove(out)
                    command = [binary, "compose", "--slides", slides, "--audio", recording, "--workdir", folder,
                               "--bitrate", str(BITRATE)]
                    if not args.slide_text and reads_slide_text(binary):
                        command.append("--no-slide-text")
                    runs[name].append(timed(command, args.cores))
                    # The program names its output itself: the newest "rendered*.mp4".
                    made = max((f for f in os.listdir(folder) if f.startswith("rendered") and f.endswith(".mp4")),
                               key=lambda f: os.path.getmtime(os.path.join(folder, f)))
                    os.replace(os.path.join(folder, made), out)
                    outputs[name] = out
            rows = {}
            for name in renderers:
                rows[name] = median_run(runs[name]), outputs[name], "bt709"
            rows["decode"] = median_run(runs["decode"]), None, None
            recipes = {"concat": render_concat, "parallel": render_parallel}
            for ref in references:
                out = os.path.join(folder, "%s.mp4" % ref)
                rows[ref] = median_run([recipes[ref](folder, starts, names, duration, out, args.cores)
                                        for _ in range(args.reference_rounds)]), out, "bt601"
            print("load after: %s; medians of %d runs (ffmpeg recipes: %d)" % (load(), args.rounds, args.reference_rounds))
            print("%-9s %8s %8s %8s %9s %10s %9s %8s %8s %8s" % ("", "wall s", "CPU s", "RSS MB", "CPU/slide", "size KB",
                                                                "length s", "SSIM+0.3", "SSIMmid", "SSIMavg"))
            for name, ((wall, cpu, rss), path, matrix) in rows.items():
                per_slide = "%7.1fms" % (cpu / len(names) * 1000)
                if path and args.ssim_rows and name not in args.ssim_rows.split(","):
                    print("%-9s %8.2f %8.2f %8.0f %9s %10.0f %9.1f" % (name, wall, cpu, rss, per_slide,
                                                                      os.path.getsize(path) / 1024, video_duration(path)))
                elif path:
                    size = os.path.getsize(path) / 1024
                    length = video_duration(path)
                    s_after, s_mid, s_avg = ssim(folder, path, starts, names, duration, matrix)
                    print("%-9s %8.2f %8.2f %8.0f %9s %10.0f %9.1f %8.4f %8.4f %8.4f" % (
                        name, wall, cpu, rss, per_slide, size, length, s_after, s_mid, s_avg))
                else:
                    print("%-9s %8.2f %8.2f %8.0f %9s" % (name, wall, cpu, rss, per_slide))
            ow, oc = rows["ours"][0][:2]
            for ref in ("before", "parallel", "concat", "decode"):
                if ref in rows:
                    rw, rc = rows[ref][0][:2]
                    print("%s / ours: wall %.2fx, CPU %.2fx (ours / %s wall: %.2f)" % (ref, rw / ow, rc / oc, ref, ow / rw))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
