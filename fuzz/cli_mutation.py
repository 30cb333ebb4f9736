#!/usr/bin/env python3
"""File-level mutation run of the zanthe2 program: seed files of every
coded format are made by the program itself, then mutated (bit flips, byte
runs, cuts, splices, header fields set to extremes) and decoded; every run
must end within the time limit with one of the program's exit codes (0-4),
no sanitizer report, and no file left behind but a complete output.

    fuzz/cli_mutation.py ZANTHE2 --seconds 600 --jobs 6 [--seed N]

Prints the counts; exits 1 when a run crashed, hung or left a partial file
(the inputs that did are kept in the work directory it names)."""

import argparse
import math
import multiprocessing
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

SEEDS = [  # (file name, encode arguments, decode arguments)
    ("pcm.wav", ["--format", "pcm"], []),
    ("gsm.wav", ["--format", "gsm"], []),
    ("adpcm.wav", ["--format", "adpcm", "--rate", "8000", "--channels", "1"], []),
    ("alaw.wav", ["--format", "alaw"], []),
    ("dsp.wav", ["--format", "dsp"], []),
    ("s.mp3", ["--format", "mp3", "--rate", "16000", "--channels", "1", "--bitrate", "32"], []),
    ("s.mp2", ["--format", "mp2", "--rate", "16000", "--channels", "1", "--bitrate", "32"], []),
    ("s.ogg", ["--format", "ogg", "--rate", "8000", "--channels", "1", "--quality", "300"], []),
    ("s.g721", ["--format", "g721"], ["--format", "g721"]),
    ("s.g726", ["--format", "g726", "--bits", "3"], ["--format", "g726", "--bits", "3"]),
    ("s.vox", ["--format", "vox"], ["--format", "vox"]),
]


def make_seeds(z, work):
    pcm = os.path.join(work, "speech.wav")
    w = wave.open(pcm, "wb")
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 9) * math.sin(i / 700)))
                           for i in range(8000)))
    w.close()
    seeds = []
    for name, enc, dec in SEEDS:
        out = os.path.join(work, name)
        subprocess.run([z, "encode", "--quiet"] + enc + [pcm, out], check=True)
        seeds.append((open(out, "rb").read(), dec, name))
    return seeds


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 3, 8])):
        op = rng.randrange(7)
        if not data:
            data = bytearray(rng.randbytes(rng.randrange(1, 64)))
        n = len(data)
        at = rng.randrange(n)
        if op == 0:
            data[at] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[at:at + rng.randrange(1, 16)] = rng.randbytes(rng.randrange(1, 16))
        elif op == 2:
            del data[rng.randrange(n):]  # cut
        elif op == 3:
            data[at:at] = data[rng.randrange(n):][:rng.randrange(1, 4096)]  # splice
        elif op == 4 and n >= at + 4:
            data[at:at + 4] = struct.pack("<I", rng.choice([0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, n]))
        elif op == 5 and n >= at + 2:
            data[at:at + 2] = struct.pack("<H", rng.choice([0, 1, 0xFFFF, 0x8000, 0xFFFE]))
        else:
            data[at:at + rng.randrange(1, 64)] = bytes([rng.choice([0, 0xFF])]) * rng.randrange(1, 64)
    return bytes(data)


def worker(args):
    z, work, seeds, deadline, seed, timeout = args
    rng = random.Random(seed)
    mine = os.path.join(work, "w%d" % seed)
    os.makedirs(mine, exist_ok=True)
    counts = {"runs": 0, "exit": {}, "crash": 0, "hang": 0, "left": 0}
    kept = []
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1", XDG_CONFIG_HOME=os.path.join(mine, "config"))
    while time.monotonic() < deadline:
        data, dec, name = rng.choice(seeds)
        case = mutate(data, rng)
        src = os.path.join(mine, "in" + os.path.splitext(name)[1])
        with open(src, "wb") as f:
            f.write(case)
        out = os.path.join(mine, "out.raw")
        if os.path.exists(out):
            os.unlink(out)
        cmd = [z, "decode", "--quiet"] + (dec if rng.random() < 0.8 else []) + [src, out]
        try:
            r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout, env=env)
            code = r.returncode
            bad = code not in (0, 1, 2, 3, 4) or b"Sanitizer" in r.stderr or b"runtime error" in r.stderr
            if bad:
                counts["crash"] += 1
        except subprocess.TimeoutExpired:
            code, bad = "timeout", True
            counts["hang"] += 1
        counts["runs"] += 1
        counts["exit"][code] = counts["exit"].get(code, 0) + 1
        left = [n for n in os.listdir(mine) if n.endswith(".part") or (n == "out.raw" and code != 0)]
        if left:
            counts["left"] += 1
            bad = True
            for n in left:
                os.unlink(os.path.join(mine, n))
        if bad:
            keep = os.path.join(work, "bad-%d-%d%s" % (seed, counts["runs"], os.path.splitext(name)[1]))
            shutil.copy(src, keep)
            kept.append((keep, code, " ".join(cmd[2:-2])))
    return counts, kept


def main():
    p = argparse.ArgumentParser()
    p.add_argument("zanthe2")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--seed", type=int, default=int(time.time()))
    p.add_argument("--timeout", type=float, default=20)
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="qel_cli_mutation_")
    z = os.path.abspath(a.zanthe2)
    seeds = make_seeds(z, work)
    deadline = time.monotonic() + a.seconds
    print("seed %d, %d seed files, %d jobs, %.0f s, work %s" % (a.seed, len(seeds), a.jobs, a.seconds, work))
    with multiprocessing.Pool(a.jobs) as pool:
        results = pool.map(worker, [(z, work, seeds, deadline, a.seed * 1000 + i, a.timeout) for i in range(a.jobs)])
    total = {"runs": 0, "crash": 0, "hang": 0, "left": 0}
    exits = {}
    kept = []
    for counts, k in results:
        for key in total:
            total[key] += counts[key]
        for code, n in counts["exit"].items():
            exits[code] = exits.get(code, 0) + n
        kept += k
    print("runs %(runs)d, crashes %(crash)d, hangs %(hang)d, runs that left a file %(left)d" % total)
    print("exit codes: " + ", ".join("%s: %d" % (c, n) for c, n in sorted(exits.items(), key=str)))
    for path, code, cmd in kept[:20]:
        print("  %s (exit %s, decode %s)" % (path, code, cmd))
    if not kept:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if kept else 0


if __name__ == "__main__":
    sys.exit(main())
