#!/usr/bin/env python3
"""Writes tests/data/speech8k.raw: sentences spoken by espeak-ng in two voices,
resampled to 8000 Hz, 16-bit little-endian mono without a header.
Usage: make_speech_fixture.py OUT"""
import math
import struct
import subprocess
import sys
import tempfile
import wave

SENTENCES = [
    ("en-us", "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background."),
    ("en-gb+f3", "It is easy to tell the depth of a well. Four hours of steady work faced us."),
]


def speak(voice, text):
    with tempfile.NamedTemporaryFile(suffix=".wav") as f:
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", f.name, text], check=True)
        with wave.open(f.name, "rb") as w:
            rate = w.getframerate()
            raw = w.readframes(w.getnframes())
    return rate, list(struct.unpack("<%dh" % (len(raw) // 2), raw))


def resample(x, src, dst=8000, taps=48):
    # Windowed sinc, cut off a little below the new Nyquist frequency.
    cutoff = 0.45 * dst
    out = []
    n = int(len(x) * dst / src)
    for i in range(n):
        t = i * src / dst
        c = int(t)
        acc = 0.0
        for k in range(c - taps + 1, c + taps + 1):
            if 0 <= k < len(x):
                d = t - k
                arg = 2 * cutoff / src * d
                sinc = 1.0 if d == 0 else math.sin(math.pi * arg) / (math.pi * arg)
                win = 0.5 + 0.5 * math.cos(math.pi * d / taps) if abs(d) < taps else 0.0
                acc += x[k] * sinc * win * 2 * cutoff / src
        out.append(max(-32768, min(32767, round(acc))))
    return out


def main():
    pcm = []
    for voice, text in SENTENCES:
        rate, x = speak(voice, text)
        pcm += resample(x, rate) + [0] * 1600
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<%dh" % len(pcm), *pcm))


if __name__ == "__main__":
    main()
