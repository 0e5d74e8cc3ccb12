#!/usr/bin/env python3
"""Peak lists of the whole picking pipeline on synthetic spectra, as checksums.

Writes spectra with build/peltrix-synth (peaks placed as the accuracy program places them:
overlapping pairs, hidden partners, close neighbours), runs the example macro's pipeline in
build/peltrix on each, and prints per case the checksum of the peak lists (the program's own and CSV), the number of peaks
and the time of each stage. With --reference FILE the checksums are compared with an earlier
run's output (exit status 1 on a difference); with --save FILE they are stored. Changes meant to
be speed-only must leave every checksum as it was.

usage: peak-checksums.py BUILD_DIR [--cases a,b] [--save FILE] [--reference FILE] [--keep DIR]
"""
import argparse
import hashlib
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SIGMA = 100.0

# name: dim, sizes, peaks, overlapping pairs, pair distance (widths), amplitude range (sigma),
# apart factor, noisy rows, diagonal ridge height (sigma), seed, Deconv arguments
CASES = {
    "2d": (2, [512, 512], 250, 25, (1.0, 2.0), (10, 300), 1.5, [100, 300, 301], 0, 7, "2.0 0.2"),
    "2d-ridges": (2, [512, 512], 250, 25, (1.0, 2.0), (10, 300), 1.5, [60, 200], 40, 8, "2.0 0.2"),
    "2d-hidden": (2, [256, 256], 60, 20, (0.5, 1.0), (10, 100), 1.5, [], 0, 17, "2.0 0.2"),
    "2d-example": (2, [512, 512], 150, 10, (1.0, 2.0), (10, 300), 1.5, [], 0, 5, "2.0 0.8"),
    "3d-near": (3, [80, 60, 40], 60, 0, (1.0, 2.0), (10, 60), 0.6, [], 0, 9, "2.0 0.2"),
    "3d-hidden": (3, [64, 64, 32], 30, 10, (0.5, 1.0), (10, 100), 1.5, [], 0, 27, "2.0 0.2"),
    "3d": (3, [96, 96, 48], 80, 8, (1.0, 2.0), (10, 300), 1.5, [40], 0, 8, "2.0 0.2"),
    "3d-near-full": (3, [120, 90, 60], 150, 0, (1.0, 2.0), (10, 60), 0.6, [], 0, 9, "2.0 0.2"),
    "2d-1024": (2, [1024, 1024], 400, 0, (1.0, 2.0), (10, 300), 1.5, [], 0, 17, "2.0 0.8"),
    "2d-1024-600": (2, [1024, 1024], 600, 0, (1.0, 2.0), (10, 300), 1.5, [], 0, 17, "2.0 0.8"),
}
DEFAULT = ["2d", "2d-ridges", "2d-hidden", "2d-example", "3d-near", "3d-hidden", "3d"]


def make_peaks(dim, sizes, count, pairs, pair_range, amp_range, apart, seed):
    rng = random.Random(seed)
    peaks = []

    def random_peak():
        w = [2.0 + 4.0 * rng.random() for _ in range(dim)]
        p = [8.0 + (sizes[i] - 16.0) * rng.random() for i in range(dim)]
        a = SIGMA * amp_range[0] * (amp_range[1] / amp_range[0]) ** rng.random()
        return [p, w, a, rng.random()]

    def far_enough(q):
        on_diag = q[0][1] * sizes[0] / sizes[1]
        if abs(q[0][0] - on_diag) < 2.0 * (q[1][0] + q[1][1]):
            return False
        for o in peaks:
            d2 = sum(((q[0][i] - o[0][i]) / (apart * (q[1][i] + o[1][i]))) ** 2 for i in range(dim))
            if d2 < 1.0:
                return False
        return True

    tries = 0
    while len(peaks) < count and tries < 100000:
        tries += 1
        p = random_peak()
        pair = len(peaks) < 2 * pairs
        q = None
        if pair:
            along = int(rng.random() * dim) % dim
            q = random_peak()
            q[0] = [p[0][i] + (rng.random() - 0.5) * 0.5 for i in range(dim)]
            dist = pair_range[0] + (pair_range[1] - pair_range[0]) * rng.random()
            q[0][along] = p[0][along] + dist * max(p[1][along], q[1][along])
            if q[0][along] > sizes[along] - 8.0:
                continue
        if not far_enough(p) or (pair and not far_enough(q)):
            continue
        peaks.append(p)
        if pair:
            peaks.append(q)
    return peaks


def run_case(build, name, work):
    dim, sizes, count, pairs, pr, ar, apart, rows, diag, seed, deconv = CASES[name]
    peaks = make_peaks(dim, sizes, count, pairs, pr, ar, apart, seed)
    d = os.path.join(work, name)
    os.makedirs(os.path.join(d, "home"), exist_ok=True)
    args = [os.path.join(build, "peltrix-synth"), "--out", os.path.join(d, "spec.param"),
            "--size", "x".join(str(s) for s in sizes), "--noise", str(SIGMA),
            "--seed", str(seed)]
    for p, w, a, g in peaks:
        args += ["--peak", "%s/%s/%.3f/%.3f" % (",".join("%.3f" % x for x in p),
                                                 ",".join("%.3f" % x for x in w), a, g)]
    for r in rows:
        args += ["--noisy-row", str(r)]
    if diag:
        args += ["--diagonal", str(diag * SIGMA)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    min_size = " ".join(["3"] * dim)
    splits = " ".join(["3.0"] + ["1.0"] * (dim - 1))
    lines = ["OpenVesk spec.param", "Noise", "Segment 1.0 1.5 0 1 1 " + min_size,
             "Identify 3.0 %s %s 0.02 0.5" % (min_size, splits)]
    lines += ["ClusterShape %d 50 0.02 0.2" % k for k in range(dim)]
    lines += ["Deconv " + deconv, "Symmetrize 0 1 0.01", "WritePeak spec.peaks",
              "WritePeakList csv spec.csv"]
    macro = "System 'date +%s%N'\n"
    for line in lines:
        macro += line + "\nSystem 'date +%s%N'\n"
    macro += "Quit\n"
    env = dict(os.environ, PELTRIXDEV="TTY/NO", HOME=os.path.join(d, "home"),
               PELTRIXHOME=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "share"))
    res = subprocess.run([os.path.join(build, "peltrix")], input=macro, text=True, cwd=d, env=env,
                         capture_output=True)
    stamps = [int(t) for t in res.stdout.split() if t.isdigit() and len(t) > 15]
    times = {}
    for k, line in enumerate(lines):
        if k + 1 < len(stamps):
            times[line.split()[0]] = times.get(line.split()[0], 0.0) + \
                (stamps[k + 1] - stamps[k]) * 1e-9
    with open(os.path.join(d, "spec.peaks"), "rb") as f:
        data = f.read()
    listed = sum(1 for l in data.decode().splitlines() if l and not l.startswith("#"))
    # The CSV list carries the amplitudes with more digits.
    with open(os.path.join(d, "spec.csv"), "rb") as f:
        data += f.read()
    return hashlib.md5(data).hexdigest(), listed, times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--cases", default=",".join(DEFAULT))
    ap.add_argument("--save")
    ap.add_argument("--reference")
    ap.add_argument("--keep")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    ref = {}
    if a.reference:
        with open(a.reference) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    ref[parts[0]] = parts[1]
    work = a.keep or tempfile.mkdtemp(prefix="peltrix-checksums-")
    out, same = [], True
    for name in a.cases.split(","):
        digest, listed, times = run_case(a.build, name, work)
        stages = " ".join("%s %.2f" % (k, v) for k, v in times.items())
        verdict = ""
        if name in ref:
            verdict = "same" if ref[name] == digest else "DIFFERENT"
            same = same and ref[name] == digest
        print("%-11s %s %4d peaks  %s  %s" % (name, digest, listed, verdict, stages), flush=True)
        out.append("%s %s %d\n" % (name, digest, listed))
    if a.save:
        with open(a.save, "w") as f:
            f.writelines(out)
    if not a.keep:
        shutil.rmtree(work)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
