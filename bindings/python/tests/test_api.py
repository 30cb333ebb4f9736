"""The package's face: what dir() shows, the stubs, the docstrings, and the
errors a stream that gives no audio raises."""

import ast
import enum
import os
import subprocess
import sys
import unittest

import numpy as np

import qelzanthe2 as qz

HERE = os.path.dirname(os.path.abspath(__file__))


def tone(n, rate=8000, channels=1):
    t = np.arange(n) / rate
    x = (8000 * np.sin(2 * np.pi * 440 * t)).astype(np.int16)
    return np.repeat(x, channels).reshape(-1, channels) if channels > 1 else x


def coded(fmt, rate, channels, **options):
    with qz.Encoder(fmt, rate, channels, **options) as enc:
        return enc.encode(tone(rate, rate, channels)) + enc.flush()


class Namespace(unittest.TestCase):
    def test_dir_shows_the_api_only(self):
        names = dir(qz)
        for private in ("ctypes", "sys", "enum", "inspect", "array", "encode", "decode"):
            self.assertNotIn(private, names)
        self.assertEqual(sorted(set(qz.__all__) | {"audioop", "telephony"}), names)
        for name in ("Encoder", "Decoder", "DecodeError", "SetupError", "Dispatch", "formats", "audioop"):
            self.assertIn(name, names)

    def test_public_callables_have_docstrings(self):
        for name in qz.__all__:
            obj = getattr(qz, name)
            if callable(obj) and not isinstance(obj, int):
                self.assertTrue((obj.__doc__ or "").strip(), name)
        for cls in (qz.Encoder, qz.Decoder):
            for name in ("encode", "flush", "close", "decode", "closed"):
                if hasattr(cls, name):
                    self.assertTrue((getattr(cls, name).__doc__ or "").strip(), "%s.%s" % (cls.__name__, name))
        for module in (qz.audioop, qz.telephony):
            for name in module.__all__:
                self.assertTrue((getattr(module, name).__doc__ or "").strip(), name)

    def test_stubs_name_what_the_package_has(self):
        def stub_names(path):
            with open(path) as f:
                tree = ast.parse(f.read())
            return {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))
                    and not n.name.startswith("_")}
        root = os.path.dirname(qz.__file__)
        public = {n for n in qz.__all__ if not isinstance(getattr(qz, n), int)
                  and not (isinstance(getattr(qz, n), type) and issubclass(getattr(qz, n), enum.Enum))}
        self.assertEqual(stub_names(os.path.join(root, "__init__.pyi")), public)
        self.assertEqual(stub_names(os.path.join(root, "audioop.pyi")), set(qz.audioop.__all__))
        self.assertEqual(stub_names(os.path.join(root, "telephony.pyi")), set(qz.telephony.__all__))


class WithoutTheEngine(unittest.TestCase):
    def test_audioop_imports_and_the_rest_says_why(self):
        code = ("import qelzanthe2 as qz\n"
                "from qelzanthe2 import audioop\n"
                "assert audioop.lin2ulaw(b'\\x00\\x10', 2) == b'\\xaf'\n"
                "try:\n"
                "    qz.Encoder\n"
                "except ImportError as e:\n"
                "    print(e)\n")
        env = dict(os.environ, QELZANTHE2_LIBRARY="/nonexistent/libqelzanthe2.so.2")
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("/nonexistent/libqelzanthe2.so.2", out.stdout)


class NoAudio(unittest.TestCase):
    """Input that yields no audio raises DecodeError at the end of the stream,
    naming the format and what it expected; input a format takes as it comes
    never does."""

    @classmethod
    def setUpClass(cls):
        cls.mp3 = coded("mp3", 44100, 2, bitrate=128)
        cls.ogg = coded("ogg", 44100, 2)
        cls.gsm = coded("gsm", 8000, 1)

    def test_garbage_truncated_and_wrong_format(self):
        garbage = b"hello world" * 100
        for fmt, data, expected in [
            ("mp3", garbage, "MPEG Audio Layer III"),
            ("mp3", self.ogg, "MPEG Audio Layer III"),
            ("mp3", self.mp3[:3], "MPEG Audio Layer III"),
            ("mp2", garbage, "Layer II"),
            ("ogg", garbage, "Ogg Vorbis"),
            ("ogg", self.mp3, "Ogg Vorbis"),
            ("ogg", self.ogg[:40], "Ogg Vorbis"),
            ("gsm", self.gsm[:30], "GSM 6.10"),
            ("dsp", b"\x01" * 10, "TrueSpeech"),
        ]:
            with self.subTest(fmt=fmt, size=len(data)):
                dec = qz.Decoder(fmt)
                parts = [dec.decode(data[i:i + 500]) for i in range(0, len(data), 500)]
                self.assertEqual(sum(len(p) for p in parts), 0)
                with self.assertRaises(qz.DecodeError) as cm:
                    dec.flush()
                self.assertIsInstance(cm.exception, ValueError)
                self.assertEqual((cm.exception.format, cm.exception.size), (fmt, len(data)))
                self.assertIn(expected, str(cm.exception))
                # The decoder takes the next stream.
                if fmt == "gsm":
                    self.assertEqual(len(np.concatenate([dec.decode(self.gsm), dec.flush()])), 8000)

    def test_streams_of_audio_and_empty_streams_do_not_raise(self):
        for fmt, data in [("ulaw", b"\x01"), ("pcm", b"\x01\x02"), ("g726", b"\xff" * 3), ("mp3", self.mp3),
                          ("ogg", self.ogg), ("gsm", self.gsm), ("mp3", b""), ("gsm", b"")]:
            with self.subTest(fmt=fmt, size=len(data)):
                dec = qz.Decoder(fmt)
                out = np.concatenate([dec.decode(data), dec.flush()])
                self.assertEqual(len(out) > 0, len(data) > 0)

    def test_nan_samples_are_silence(self):
        x = np.array([0.5, np.nan, -0.5, np.nan], np.float32)
        with qz.Encoder("pcm", 8000, 1) as enc:
            out = np.frombuffer(enc.encode(x) + enc.flush(), "<i2")
        np.testing.assert_array_equal(out, [16384, 0, -16384, 0])


if __name__ == "__main__":
    unittest.main()
