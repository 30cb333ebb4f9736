"""qelzanthe2.telephony: the engine's coders with audioop's conventions."""

import unittest

import numpy as np

import qelzanthe2 as qz
from qelzanthe2 import audioop, telephony


def speech(n):
    t = np.arange(n) / 8000
    return (6000 * np.sin(2 * np.pi * 300 * t) * (1 + 0.5 * np.sin(2 * np.pi * 3 * t))).astype(np.int16)


# (label, coder, decoder, their arguments, format, its options, rate)
CODERS = [
    ("g726/2", telephony.lin2g726, telephony.g7262lin, (2,), "g726", {"bits": 2}, 8000),
    ("g726/5", telephony.lin2g726, telephony.g7262lin, (5,), "g726", {"bits": 5}, 8000),
    ("gsm", telephony.lin2gsm, telephony.gsm2lin, (), "gsm", {}, 8000),
    ("vox", telephony.lin2vox, telephony.vox2lin, (), "vox", {"variant": "standard"}, 8000),
    ("g722/64", telephony.lin2g722, telephony.g7222lin, (), "g722", {"bitrate": 64}, 16000),
    ("g722/48", lambda f, w, s: telephony.lin2g722(f, w, s, 48), lambda f, w, s: telephony.g7222lin(f, w, s, 48),
     (), "g722", {"bitrate": 48}, 16000),
    ("g729", telephony.lin2g729, telephony.g7292lin, (), "g729", {}, 8000),
]


class SameAsTheEncoder(unittest.TestCase):
    def test_blocks_with_state_give_the_whole_stream(self):
        pcm = speech(4000)
        for label, enc, dec, args, fmt, options, rate in CODERS:
            if fmt not in qz.formats():
                continue
            for width in (1, 2, 3, 4):
                with self.subTest(coder=label, width=width):
                    frag = audioop.lin2lin(pcm.tobytes(), 2, width)
                    # The engine's own stream of the same 16-bit samples.
                    wide = audioop.lin2lin(frag, width, 2)
                    with qz.Encoder(fmt, rate, 1, **options) as e:
                        want = e.encode(wide) + e.flush()
                    state, got = None, b""
                    self.assertEqual(enc(b"", width, *args, None)[1].samplerate, rate)
                    step = 160 * width
                    for k in range(0, len(frag), step):
                        data, state = enc(frag[k:k + step], width, *args, state)
                        got += data
                    got += state.flush()
                    self.assertEqual(got, want)

                    with qz.Decoder(fmt, **options) as d:
                        back16 = np.concatenate([d.decode(want), d.flush()]).tobytes()
                    state, back = None, b""
                    for k in range(0, len(want), 50):
                        data, state = dec(want[k:k + 50], width, *args, state)
                        back += data
                    back += state.flush()
                    self.assertEqual(back, audioop.lin2lin(back16, 2, width))

    def test_errors(self):
        with self.assertRaisesRegex(audioop.error, "Size should be"):
            telephony.lin2gsm(b"\0\0", 5, None)
        with self.assertRaisesRegex(audioop.error, "whole number"):
            telephony.lin2g726(b"\0\0\0", 2, 4, None)
        with self.assertRaises(qz.SetupError):
            telephony.lin2g726(b"\0\0", 2, 7, None)
        _, state = telephony.lin2gsm(b"\0\0", 2, None)
        with self.assertRaises(TypeError):
            telephony.gsm2lin(b"", 2, state)  # an encoding state
        with self.assertRaises(ValueError):
            telephony.lin2g726(b"\0\0", 2, 4, telephony.lin2g726(b"\0\0", 2, 3, None)[1])
        state.flush()
        with self.assertRaisesRegex(ValueError, "ended"):
            telephony.lin2gsm(b"\0\0", 2, state)


if __name__ == "__main__":
    unittest.main()
