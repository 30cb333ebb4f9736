#!/usr/bin/env python3
"""Writes a speech-like 16-bit WAV: a gliding pitch with three formants under a
syllable-rate envelope, and pauses. Usage: make_speech_wav.py OUT [SECONDS] [RATE] [CHANNELS]"""
import math
import struct
import sys
import wave


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
    channels = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    frames = []
    phase = 0.0
    for i in range(int(seconds * rate)):
        t = i / rate
        env = max(0.0, math.sin(2 * math.pi * 3.1 * t)) * (0.6 + 0.4 * math.sin(2 * math.pi * 0.4 * t))
        phase += 2 * math.pi * (140 + 30 * math.sin(2 * math.pi * 1.3 * t)) / rate
        x = 0.55 * math.sin(phase) + 0.3 * math.sin(3.7 * phase + 0.5) + 0.15 * math.sin(8.9 * phase)
        v = max(-32768, min(32767, round(20000 * env * x)))
        frames.append(struct.pack("<" + "h" * channels, *([v] * channels)))
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(frames))


if __name__ == "__main__":
    main()
