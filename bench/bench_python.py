#!/usr/bin/env python3
"""The Python package's cost per 160-sample call (20 ms at 8000 Hz), in one
run on one core:

- qelzanthe2.audioop against the interpreter's own audioop, function by
  function (G.711 and IMA ADPCM both ways), as the ratio of their times;
- qz.Encoder/qz.Decoder of G.711 against audioop's coders, of G.726 against
  spandsp's G.726 coder (through ctypes, as the package reaches the engine;
  audioop has no G.726), and both against the C interface: called through ctypes with nothing around it, and,
  when the path of build/bench/bench_capi is given, called natively in the
  same run. The Python layer's own cost is the package's time less the
  native one.

    /usr/bin/python3 bench/bench_python.py [build/bench/bench_capi]

Runs on the build tree's package and library (build/bindings/python/package,
build/src) unless PYTHONPATH and QELZANTHE2_LIBRARY say otherwise."""

import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import timeit
import warnings

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
if not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(_ROOT, "build", "bindings", "python", "package"))
if not os.environ.get("QELZANTHE2_LIBRARY"):
    os.environ["QELZANTHE2_LIBRARY"] = os.path.join(_ROOT, "build", "src", "libqelzanthe2.so.2")
import numpy as np  # noqa: E402

import qelzanthe2 as qz  # noqa: E402
from qelzanthe2 import _capi  # noqa: E402
from qelzanthe2 import audioop as qz_audioop  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # noqa: E402  (deprecated in 3.11, gone in 3.13)

BLOCK = 160
REPEAT = 7


def per_call_us(fn, number=20000):
    """The best of REPEAT timings of `number` calls, in µs per call."""
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number * 1e6


def signal():
    i = np.arange(BLOCK * 50)
    return (7000 * np.sin(0.07 * i) * np.sin(0.003 * i)).astype(np.int16)


def blocks(x, size):
    return [x[k:k + size] for k in range(0, len(x) - size + 1, size)]


def cycling(items, fn):
    it = [0]
    n = len(items)

    def call():
        k = it[0]
        it[0] = (k + 1) % n
        return fn(items[k])
    return call


class Spandsp726:
    """spandsp's G.726 coder of one direction, through ctypes: codes least
    significant bit first in each byte, as the engine packs them."""

    _lib = None

    def __init__(self, bits):
        if Spandsp726._lib is None:
            name = ctypes.util.find_library("spandsp")
            if name is None:
                raise OSError("spandsp is not installed")
            lib = ctypes.CDLL(name)
            lib.g726_init.restype = ctypes.c_void_p
            lib.g726_init.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]
            lib.g726_encode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
            lib.g726_decode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
            Spandsp726._lib = lib
        self._bits = bits
        self._state = Spandsp726._lib.g726_init(None, 8000 * bits, 0, 2)  # linear, packed from the right
        self._out = ctypes.create_string_buffer(1 << 16)

    def encode(self, raw):
        n = Spandsp726._lib.g726_encode(self._state, self._out, raw, len(raw) // 2)
        return self._out.raw[:n]

    def decode(self, codes):
        n = Spandsp726._lib.g726_decode(self._state, self._out, codes, len(codes))
        return self._out.raw[:2 * n]


def native(bench_capi):
    out = subprocess.run([bench_capi, "--benchmark_format=json", "--benchmark_min_time=0.5",
                          "--benchmark_filter=CApi"], capture_output=True, text=True, check=True).stdout
    return {(b["name"].split("/")[0], b["label"]): b["cpu_time"] / 1000.0 for b in json.loads(out)["benchmarks"]}


def audioop_rows(raw):
    """(function, audioop µs, qelzanthe2.audioop µs) per 160-sample call."""
    ulaw = [audioop.lin2ulaw(b, 2) for b in raw]
    alaw = [audioop.lin2alaw(b, 2) for b in raw]
    adpcm = [audioop.lin2adpcm(b, 2, None)[0] for b in raw]
    state = (1234, 40)
    out = []
    for name, inputs, args in [
        ("lin2ulaw", raw, (2,)), ("ulaw2lin", ulaw, (2,)), ("lin2alaw", raw, (2,)), ("alaw2lin", alaw, (2,)),
        ("lin2adpcm", raw, (2, state)), ("adpcm2lin", adpcm, (2, state)),
    ]:
        theirs, ours = getattr(audioop, name), getattr(qz_audioop, name)
        assert all(theirs(b, *args) == ours(b, *args) for b in inputs), name
        # Taken in turns, so that both sides meet the same state of the machine.
        a = b = float("inf")
        for _ in range(3):
            a = min(a, per_call_us(cycling(inputs, lambda x: theirs(x, *args))))
            b = min(b, per_call_us(cycling(inputs, lambda x: ours(x, *args))))
        out.append((name, a, b))
    return out


def main():
    # One core, as the figures are compared per call.
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    pcm = signal()
    arrays = blocks(pcm, BLOCK)
    raw = [a.tobytes() for a in arrays]
    rows = []

    print("audioop functions per call of %d 16-bit samples, µs (best of %d runs)" % (BLOCK, REPEAT))
    print("    %-12s %9s %11s %7s" % ("", "audioop", "qelzanthe2", "ratio"))
    for name, theirs, ours in audioop_rows(raw):
        print("    %-12s %9.3f %11.3f %6.2fx" % (name, theirs, ours, ours / theirs))

    for label, fmt, options, peer_name, peer_enc, peer_dec in [
        ("ulaw", "ulaw", {}, "audioop.lin2ulaw", lambda b: audioop.lin2ulaw(b, 2), lambda b: audioop.ulaw2lin(b, 2)),
        ("alaw", "alaw", {}, "audioop.lin2alaw", lambda b: audioop.lin2alaw(b, 2), lambda b: audioop.alaw2lin(b, 2)),
        ("g726/4", "g726", {"bits": 4}, "spandsp g726_encode", Spandsp726(4).encode, Spandsp726(4).decode),
    ]:
        enc = qz.Encoder(fmt, 8000, 1, **options)
        coded = enc.encode(pcm)
        size = len(coded) // len(arrays)
        coded_blocks = blocks(coded, size)
        dec = qz.Decoder(fmt, **options)

        # The C interface through ctypes alone: the floor under any Python layer.
        engine = qz.Dispatch("QelZanthe2.Zanthe2")
        engine.SetFormatArray(8000, 1)
        if fmt == "g726":
            engine.SetFormatG726(8000, 4)
            engine.InitEncoder(qz.G726)
        else:
            getattr(engine, "SetFormat" + fmt.upper())(8000, 1)
            engine.InitEncoder(qz.WAV)
        handle = ctypes.c_void_p(engine._handle)
        buf = ctypes.create_string_buffer(1 << 16)
        n = ctypes.c_int64()
        nref = ctypes.byref(n)
        fn = _capi.lib.qz_encode_into

        rows.append((label, "encode", {
            "qz.Encoder.encode(int16 array)": per_call_us(cycling(arrays, enc.encode)),
            "qz.Encoder.encode(bytes)": per_call_us(cycling(raw, enc.encode)),
            "ctypes qz_encode_into": per_call_us(cycling(raw, lambda b: fn(handle, b, BLOCK, buf, 1 << 16, nref))),
            peer_name: per_call_us(cycling(raw, peer_enc)),
        }))
        rows.append((label, "decode", {
            "qz.Decoder.decode(bytes)": per_call_us(cycling(coded_blocks, dec.decode)),
            peer_name.replace("lin2", "") + "2lin" if "lin2" in peer_name else peer_name.replace("encode", "decode"):
                per_call_us(cycling(coded_blocks, peer_dec)),
        }))

    c = native(sys.argv[1]) if len(sys.argv) > 1 else {}
    print("per call of %d samples, µs (best of %d runs)" % (BLOCK, REPEAT))
    for label, direction, figures in rows:
        key = ("CApiEncode" if direction == "encode" else "CApiDecode", label)
        print("%-7s %s" % (label, direction))
        for name, us in figures.items():
            print("    %-34s %7.3f" % (name, us))
        if key in c:
            own = next(iter(figures.values())) - c[key]
            print("    %-34s %7.3f" % ("C interface, native (bench_capi)", c[key]))
            print("    %-34s %7.3f" % ("Python layer's own cost", own))


if __name__ == "__main__":
    main()
