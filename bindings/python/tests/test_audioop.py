"""qelzanthe2.audioop against the interpreter's own audioop (Python 3.11 and
older still have it): the same bytes, values, states and errors, for every
function and width, on random and edge fragments."""

import random
import struct
import sys
import unittest
import warnings

from qelzanthe2 import audioop as ours

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import audioop as theirs
    except ImportError:  # 3.13 and later
        theirs = None

WIDTHS = (1, 2, 3, 4)
RNG = random.Random(20270103)


def extremes(width):
    lo, hi = -(1 << (8 * width - 1)), (1 << (8 * width - 1)) - 1
    return [lo, lo + 1, -1, 0, 1, hi - 1, hi]


def pack(values, width):
    out = bytearray()
    for v in values:
        out += (v & ((1 << (8 * width)) - 1)).to_bytes(width, sys.byteorder)
    return bytes(out)


def fragments(width, frames=(0, 1, 2, 3, 17, 160, 401)):
    """Random fragments of every size in frames, loud and quiet, and one of
    the width's extremes."""
    out = [pack(extremes(width) * 3, width)]
    for n in frames:
        out.append(bytes(RNG.getrandbits(8) for _ in range(n * width)))
        quiet = 1 << (8 * width - 6)
        out.append(pack([RNG.randint(-quiet, quiet) for _ in range(n)], width))
    return out


def outcome(fn, args):
    try:
        return "ok", fn(*args)
    except Exception as e:
        kind = "error" if isinstance(e, (ours.error, theirs.error)) else type(e).__name__
        return kind, str(e)


@unittest.skipIf(theirs is None, "this interpreter has no audioop to compare with")
class SameAsAudioop(unittest.TestCase):

    def same(self, name, *args):
        want = outcome(getattr(theirs, name), args)
        got = outcome(getattr(ours, name), args)
        # repr: NaN results compare equal too.
        self.assertEqual(repr(got), repr(want), "%s%r" % (name, tuple(a if len(repr(a)) < 80 else "..." for a in args)))

    def test_one_fragment_functions(self):
        for name in ("max", "minmax", "avg", "rms", "avgpp", "maxpp", "cross", "reverse", "byteswap", "lin2ulaw",
                     "lin2alaw"):
            for width in WIDTHS:
                for frag in fragments(width):
                    self.same(name, frag, width)

    def test_getsample(self):
        for width in WIDTHS:
            frag = fragments(width, (5,))[1]
            for index in (-1, 0, 4, 5, 2**70, 1.0):
                self.same("getsample", frag, width, index)

    def test_scaling_and_mixing(self):
        factors = (0.0, 0.5, -0.5, 1.0, 1.7, -1.0, -3.3, 1e30, -1e30, float("nan"), float("inf"), 2, -7)
        for width in WIDTHS:
            for frag in fragments(width):
                for f in factors:
                    self.same("mul", frag, width, f)
                self.same("tostereo", frag, width, 0.7, -1.3)
                self.same("tomono", frag, width, 0.5, 0.5)
                self.same("tomono", frag, width, 1.5, -2.5)
                self.same("add", frag, frag, width)
                self.same("add", frag, bytes(reversed(frag)), width)
                for b in (0, 1, -1, 127, 1000000, -(2**31), 2**31 - 1):
                    self.same("bias", frag, width, b)
                for to in WIDTHS:
                    self.same("lin2lin", frag, width, to)

    def test_g711_every_value(self):
        every16 = struct.pack("<65536h", *range(-32768, 32768))
        self.same("lin2ulaw", every16, 2)
        self.same("lin2alaw", every16, 2)
        codes = bytes(range(256))
        for width in WIDTHS:
            self.same("ulaw2lin", codes, width)
            self.same("alaw2lin", codes, width)
            every = pack(range(-32768, 32768), 2)
            self.same("lin2ulaw", self_lin2lin(every, width), width)
            self.same("lin2alaw", self_lin2lin(every, width), width)

    def test_adpcm_with_states(self):
        for width in WIDTHS:
            for frag in fragments(width):
                for state in (None, (0, 0), (-32768, 88), (32767, 50), (100, 7)):
                    self.same("lin2adpcm", frag, width, state)
                    self.same("adpcm2lin", frag, width, state)
            # A long stream cut in blocks carries its state across them.
            frag = fragments(width, (1000,))[2]
            state_a = state_b = None
            for k in range(0, len(frag), 160 * width):
                a, state_a = theirs.lin2adpcm(frag[k:k + 160 * width], width, state_a)
                b, state_b = ours.lin2adpcm(frag[k:k + 160 * width], width, state_b)
                self.assertEqual((b, state_b), (a, state_a))

    def test_ratecv(self):
        rates = [(8000, 16000), (16000, 8000), (44100, 48000), (48000, 44100), (8000, 8000), (3, 7), (11025, 22050)]
        for width in WIDTHS:
            for frag in fragments(width, (0, 1, 4, 160)):
                for channels in (1, 2):
                    if len(frag) % (width * channels):
                        continue
                    for inrate, outrate in rates:
                        self.same("ratecv", frag, width, channels, inrate, outrate, None)
                        self.same("ratecv", frag, width, channels, inrate, outrate, None, 3, 1)
                        state = (-1, ((1000, -2000),) * channels)
                        self.same("ratecv", frag, width, channels, inrate, outrate, state, 1, 2)
            # The state carries a stream across blocks.
            frag = fragments(width, (999,))[2]
            sa = sb = None
            for k in range(0, len(frag), 100 * width):
                a, sa = theirs.ratecv(frag[k:k + 100 * width], width, 1, 44100, 8000, sa)
                b, sb = ours.ratecv(frag[k:k + 100 * width], width, 1, 44100, 8000, sb)
                self.assertEqual((b, sb), (a, sa))

    def test_sixteen_bit_searches(self):
        for frag in fragments(2, (0, 1, 5, 40, 160)):
            for ref in fragments(2, (0, 1, 5, 40)):
                self.same("findfit", frag, ref)
                self.same("findfactor", frag, ref)
                self.same("findfactor", frag, frag)
            for length in (-1, 0, 1, 5, 39, 40, 41, 160, 161):
                self.same("findmax", frag, length)
        self.same("findfit", b"\x01", b"")
        self.same("findmax", b"\x01", 0)

    def test_errors(self):
        cases = [
            ("lin2ulaw", ("text", 2)), ("lin2ulaw", (b"ab", 5)), ("lin2ulaw", (b"ab", 0)), ("lin2ulaw", (b"abc", 2)),
            ("lin2ulaw", (b"ab", 2.0)), ("lin2ulaw", (b"ab", 2**40)), ("lin2ulaw", (b"ab",)),
            ("lin2ulaw", (b"ab", 2, 3)), ("ulaw2lin", (b"abc", 5)), ("ulaw2lin", (memoryview(b"abcd")[::2], 1)),
            ("max", (bytearray(b"abcd"), 4)), ("max", (memoryview(b"abcd"), 2)), ("max", (None, 1)),
            ("add", (b"ab", b"abcd", 2)), ("add", (b"abc", b"abc", 2)), ("add", (b"ab", "ab", 2)),
            ("bias", (b"ab", 2, 2**40)), ("bias", (b"ab", 2, 1.5)), ("mul", (b"ab", 2, "x")),
            ("mul", (b"ab", 2, 2**2000)), ("tomono", (b"ab", 2, 1, 1)), ("tomono", (b"abc", 2, 1, 1)),
            ("tostereo", (b"a", 2, 1, 1)), ("lin2lin", (b"ab", 2, 7)), ("lin2lin", (b"abc", 2, 7)),
            ("lin2lin", (b"ab", 7, 2)), ("getsample", (b"ab", 2)),
            ("lin2adpcm", (b"ab", 2, (1,))), ("lin2adpcm", (b"ab", 2, (1, 89))), ("lin2adpcm", (b"ab", 2, (1, -1))),
            ("lin2adpcm", (b"ab", 2, [1, 2])), ("lin2adpcm", (b"ab", 2, (40000, 2))),
            ("lin2adpcm", (b"ab", 2, (-32769, 2))), ("lin2adpcm", (b"ab", 2, (1, 2, 3))),
            ("lin2adpcm", (b"ab", 2, (1.0, 2))), ("lin2adpcm", (b"abc", 2, None)), ("adpcm2lin", (b"ab", 5, None)),
            ("adpcm2lin", (b"ab", 2, (1, 2**40))), ("adpcm2lin", (b"ab", 2, "x")),
            ("ratecv", (b"", 2, 0, 8000, 16000, None)), ("ratecv", (b"", 2, 1, 0, 16000, None, 0, -1)),
            ("ratecv", (b"x", 2, 1, 0, 16000, None)), ("ratecv", (b"", 2, 1, 0, 16000, None)),
            ("ratecv", (b"", 2, 1, 8000, -1, None)), ("ratecv", (b"", 5, 0, 0, 0, None, 0)),
            ("ratecv", (b"", 2, 2**30, 8000, 16000, None)), ("ratecv", (b"", 2, 1, 8000, 16000)),
            ("ratecv", (b"", 2, 1, 8000, 16000, None, 1, 1, 1)), ("ratecv", (b"", 2, 1, 8000, 16000, [1])),
            ("ratecv", (b"", 2, 1, 8000, 16000, (1,))), ("ratecv", (b"", 2, 1, 8000, 16000, (1, ((1, 2), (3, 4))))),
            ("ratecv", (b"", 2, 1, 8000, 16000, (1, ((1, 2, 3),)))), ("ratecv", (b"", 2, 1, 8000, 16000, (1, [(1, 2)]))),
            ("ratecv", (b"", 2, 1, 8000, 16000, (1, ([1, 2],)))), ("ratecv", (b"", 2, 1, 8000, 16000, ("a", ((1, 2),)))),
            ("ratecv", (b"", 2, 1, 8000, 16000, (-1, ((2**40, 2),)))),
            ("ratecv", (b"", 2, 1, 8000, 16000, (-10**6, ((1, 2),)))),
            ("findfit", (b"ab", b"abcd")), ("findfit", (b"abc", b"ab")), ("findfactor", (b"ab", b"abcd")),
            ("findfactor", (b"a", b"a")), ("findmax", (b"", 1)), ("findmax", (b"ab", 1.0)), ("findmax", (b"ab",)),
        ]
        for name, args in cases:
            self.same(name, *args)
        with self.assertRaisesRegex(TypeError, "takes no keyword arguments"):
            ours.lin2ulaw(b"ab", width=2)

    def test_error_class(self):
        self.assertTrue(issubclass(ours.error, Exception))
        self.assertEqual(sorted(ours.__all__), sorted(n for n in dir(theirs) if not n.startswith("_")))


def self_lin2lin(fragment16, width):
    return theirs.lin2lin(fragment16, 2, width)


class StateSafety(unittest.TestCase):
    """A ratecv state whose phase is past the next output frame (3.11 writes
    past the end of its result there) gives the frames that phase asks for."""

    def test_large_phase(self):
        out, state = ours.ratecv(b"", 2, 1, 8000, 16000, (5, ((100, 200),)))
        # Phases 5, 4, ..., 0 each give a frame before input is needed.
        self.assertEqual(len(out), 6 * 2)
        self.assertEqual(state[0], -1)
        frag, _ = ours.ratecv(b"\x00\x10" * 10, 2, 1, 1, 1, (3, ((0, 0),)))
        self.assertEqual(len(frag), (4 + 10) * 2)


if __name__ == "__main__":
    unittest.main()
