#!/usr/bin/env python3
"""What reading the slides' text adds to a run, against the same run without it and against the
tesseract command line on the same slides, in one run.

Run by hand (not by CI), after building the program:
    bench/ocr/ocr_bench.py --build build [--slides 120] [--minutes 60] [--rounds 3] [--cores all 2]

The lecture: --slides slides of 1280x720 drawn by ImageMagick like lecture slides (a title, some in a
coloured bar or on a dark theme, four bullet lines, a page number; with --full fourteen lines of smaller
type and a footer), already in the working folder, and an AAC recording of --minutes. Per core set (all, or the first two through taskset):
  plain     tessaly compose --no-slide-text
  text      tessaly compose (the default languages: English under LANG=C)
  text+deu  tessaly compose --ocr-lang eng+deu
  cli       the tesseract command, one per slide, as many at once as there are cores (OMP_THREAD_LIMIT=1,
            its own threads would fight each other), page segmentation as ours (--psm 3)
Wall and CPU time (user + system) and peak RSS come from /usr/bin/time; the rounds interleave the
runs and their medians are shown. The load average is printed, as the machine may be shared.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

TITLES = ["Eigenvalues and Eigenvectors", "Fourier Transform", "Konvergenz von Reihen", "Singular Value Decomposition",
          "Graph Traversal", "Dynamic Programming", "Linear Regression", "Hash Tables", "Sorting in Linear Time",
          "Probability Spaces", "Markov Chains", "Newton's Method"]
BULLETS = ["A square matrix of size n has n eigenvalues", "Each step halves the remaining interval",
           "The running time is O(n log n) in the worst case", "Every periodic signal is a sum of sines",
           "The error shrinks quadratically near the root", "Keys are spread evenly over the buckets"]


def slide_command(index, path, full):
    title = TITLES[index % len(TITLES)]
    theme = index % 3
    background, fill, body = [("white", "black", "black"), ("white", "white", "black"), ("#1e1e2e", "#f0f0f0", "#cccccc")][theme]
    cmd = ["convert", "-size", "1280x720", "xc:" + background]
    if theme == 1:
        cmd += ["-fill", "#1f4e9a", "-draw", "rectangle 0,0 1280,%d" % (110 if full else 140)]
    if full:
        # A slide full of text: a title, fourteen lines of 22-point type and a footer.
        cmd += ["-font", "DejaVu-Sans-Bold", "-pointsize", "40", "-fill", fill, "-annotate", "+60+75", title,
                "-font", "DejaVu-Sans", "-pointsize", "22", "-fill", body]
        for line in range(14):
            cmd += ["-annotate", "+70+%d" % (160 + 38 * line),
                    "- " + BULLETS[(index + line) % len(BULLETS)] + ", " + BULLETS[(index + line + 1) % len(BULLETS)][:24]]
        cmd += ["-pointsize", "16", "-annotate", "+60+705", "Department of Mathematics, Winter Term"]
    else:
        cmd += ["-font", "DejaVu-Sans-Bold", "-pointsize", "46", "-fill", fill, "-annotate", "+70+95", title,
                "-font", "DejaVu-Sans", "-pointsize", "28", "-fill", body]
        for line in range(4):
            cmd += ["-annotate", "+100+%d" % (230 + 70 * line), "• " + BULLETS[(index + line) % len(BULLETS)]]
    cmd += ["-pointsize", "16" if full else "18", "-annotate", "+1200+%d" % (705 if full else 700), str(index + 1), path]
    return cmd


def make_lecture(folder, slides, minutes, full):
    procs = []
    for i in range(slides):
        procs.append(subprocess.Popen(slide_command(i, os.path.join(folder, "slide%03d.png" % (i + 1)), full)))
        if len(procs) >= os.cpu_count():
            procs.pop(0).wait()
    for p in procs:
        p.wait()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=%d" % (minutes * 60), "-c:a", "aac",
                    "-b:a", "90k", os.path.join(folder, "recording.m4a")], check=True)
    seconds = minutes * 60
    stream = {"SlideBaseUrl": "http://127.0.0.1:9/slides", "SlidePlaybackTicketId": "t",
              "SlideImageFileNameTemplate": "slide{0:D3}.png",
              "Slides": [{"Number": i + 1, "Time": int(i * seconds * 1000 / slides)} for i in range(slides)]}
    with open(os.path.join(folder, "stream.json"), "w") as out:
        json.dump(stream, out)


def timed(cmd, env, cores):
    prefix = ["taskset", "-c", cores] if cores else []
    result = subprocess.run(prefix + ["/usr/bin/time", "-f", "TIME %e %U %S %M"] + cmd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), result.stderr[-2000:]))
    line = [l for l in result.stderr.splitlines() if l.startswith("TIME ")][-1].split()
    return float(line[1]), float(line[2]) + float(line[3]), int(line[4]) / 1024


def clean(folder):
    for name in os.listdir(folder):
        if name.startswith("rendered"):
            os.remove(os.path.join(folder, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--slides", type=int, default=120)
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", nargs="+", default=["all", "2"])
    parser.add_argument("--full", action="store_true", help="slides full of text (sixteen lines) instead of five")
    args = parser.parse_args()
    tessaly = os.path.abspath(os.path.join(args.build, "src", "app", "tessaly"))
    env = dict(os.environ, LANG="C", LC_ALL="C", LANGUAGE="", OMP_THREAD_LIMIT="1")
    with tempfile.TemporaryDirectory() as folder:
        make_lecture(folder, args.slides, args.minutes, args.full)
        slides = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
        compose = [tessaly, "compose", "--slides", os.path.join(folder, "stream.json"), "--audio",
                   os.path.join(folder, "recording.m4a"), "--workdir", folder]
        for cores in args.cores:
            cpu_list = "" if cores == "all" else ",".join(str(c) for c in range(int(cores)))
            jobs = os.cpu_count() if cores == "all" else int(cores)
            cli = ["sh", "-c", "cd %s && printf '%%s\\n' %s | xargs -P %d -I{} tesseract {} - --psm 3 >/dev/null 2>&1"
                   % (folder, " ".join(slides), jobs)]
            runs = {"plain": compose + ["--no-slide-text"], "text": compose, "text+deu": compose + ["--ocr-lang", "eng+deu"],
                    "cli": cli}
            figures = {name: [] for name in runs}
            for r in range(args.rounds):
                names = list(runs)
                names = names[r % len(names):] + names[:r % len(names)]
                for name in names:
                    clean(folder)
                    figures[name].append(timed(runs[name], env, cpu_list))
            clean(folder)
            print("\n%s slides, %d min, cores: %s, load %.1f" % (args.slides, args.minutes, cores, os.getloadavg()[0]))
            print("| run | wall s | CPU s | peak RSS MB | wall over plain s | CPU over plain s |")
            print("|---|---|---|---|---|---|")
            plain = [statistics.median(f[k] for f in figures["plain"]) for k in range(3)]
            for name in runs:
                wall, cpu, rss = (statistics.median(f[k] for f in figures[name]) for k in range(3))
                extra = "" if name in ("plain", "cli") else "%+.2f | %+.2f" % (wall - plain[0], cpu - plain[1])
                print("| %s | %.2f | %.2f | %.0f | %s |" % (name, wall, cpu, rss, extra or "- | -"))
            print("rounds: " + "; ".join("%s %s" % (n, " / ".join("%.2f" % f[0] for f in figures[n])) for n in runs))


if __name__ == "__main__":
    main()
