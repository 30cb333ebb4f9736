"""Encoder, Decoder and transcode: the same bytes as the engine's own calls,
streams cut anywhere, set-ups refused with a reason, the numpy rules, the
context managers, and files through soundfile."""

import inspect
import io
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

import qelzanthe2 as qz


def speech(n, rate=8000, seed=7):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / rate
    x = 6000 * np.sin(2 * np.pi * 300 * t) * (1 + 0.5 * np.sin(2 * np.pi * 3 * t)) + rng.normal(0, 300, n)
    return x.astype(np.int16)


def direct_encode(select, type, rate, channels, samples):
    """The bytes of the engine's own calls, one block and the end."""
    e = qz.Dispatch("QelZanthe2.Zanthe2")
    e.SetFormatArray(rate, channels)
    select(e)
    e.InitEncoder(type)
    return qz._api._direct_encode(e, samples.tobytes()) + qz._api._direct_encode(e, None)


# format, options, PCM rate, channels, the engine's own selection
CASES = [
    ("g726", {"bits": 3}, 8000, 1, lambda e: e.SetFormatG726(8000, 3), qz.G726),
    ("g721", {}, 8000, 1, lambda e: e.SetFormatG721(8000), qz.G721),
    ("ulaw", {}, 8000, 1, lambda e: e.SetFormatULAW(8000, 1), qz.WAV),
    ("alaw", {"coded_channels": 2, "rate": 8000}, 16000, 2, lambda e: e.SetFormatALAW(8000, 2), qz.WAV),
    ("gsm", {}, 8000, 1, lambda e: e.SetFormatGSM(8000), qz.WAV),
    ("vox", {"rate": 6000}, 8000, 1, lambda e: e.SetFormatVOX(6000), qz.VOX),
    ("vox", {"variant": "standard"}, 8000, 1, lambda e: e.SetFormatVOX(8000, 1), qz.VOX),
    ("vox", {"variant": "sox"}, 8000, 1, lambda e: e.SetFormatVOX(8000, 2), qz.VOX),
    ("ogg", {"rate": 16000, "coded_channels": 1, "quality": 300}, 16000, 1,
     lambda e: e.SetFormatOggVorbis(16000, 1, 128, 0, 0, 300), qz.OGG),
]


class Resampling(unittest.TestCase):
    def test_the_band_limited_converter_by_name_in_both_directions(self):
        rate = 44100
        t = np.arange(rate) / rate
        # 6 kHz lies above 8000 Hz's Nyquist frequency: the engine's own
        # converter folds it to 2 kHz, the band-limited one removes it.
        tone = (20000 * np.sin(2 * np.pi * 6000 * t)).astype(np.int16)

        def encode(resampler, step):
            with qz.Encoder("pcm", rate, 1, rate=8000, resampler=resampler) as enc:
                data = b"".join(enc.encode(tone[i:i + step]) for i in range(0, len(tone), step)) + enc.flush()
            return np.frombuffer(data, "<i2")

        self.assertGreater(np.abs(encode("classic", len(tone))[1000:-1000]).max(), 5000)
        for resampler in ("high", "very-high", qz.RS_HIGH):
            with self.subTest(resampler=resampler):
                whole = encode(resampler, len(tone))
                self.assertEqual(len(whole), 8000)  # round(44100 * 8000 / 44100)
                self.assertLessEqual(np.abs(whole[1000:-1000]).max(), 1)
                self.assertTrue(np.array_equal(encode(resampler, 441), whole))
        speech8k = speech(8000)
        with qz.Decoder("pcm", rate, 1, rate=8000, resampler="high") as dec:
            up = np.concatenate([dec.decode(speech8k.tobytes()), dec.flush()])
        self.assertEqual(len(up), rate)
        for bad in ("best", 3, True):
            with self.subTest(resampler=bad), self.assertRaises(ValueError):
                qz.Encoder("pcm", rate, 1, rate=8000, resampler=bad)
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        e.Resampler = qz.RS_VERY_HIGH
        self.assertEqual(e.Resampler, 2)
        with self.assertRaises(qz.QelZanthe2Error):
            e.Resampler = 3


class RoundTrips(unittest.TestCase):
    def test_same_bytes_as_the_engine_whole_and_in_chunks(self):
        for name, options, rate, channels, select, type in CASES:
            with self.subTest(format=name):
                pcm = speech(rate * channels)  # one second
                expected = direct_encode(select, type, rate, channels, pcm)
                with qz.Encoder(name, rate, channels, **options) as enc:
                    whole = enc.encode(pcm) + enc.flush()
                    # A second stream on the same object, cut in 160-sample calls.
                    cut = b"".join(enc.encode(pcm[i:i + 160]) for i in range(0, len(pcm), 160)) + enc.flush()
                self.assertEqual(whole, expected)
                # Vorbis packets and the rate converter's output depend on
                # where the blocks fall.
                exact_cuts = name != "ogg" and rate == options.get("rate", 8000)
                if exact_cuts:
                    self.assertEqual(cut, expected)
                self.assertGreater(len(whole), 0)

                with qz.Decoder(name, rate, channels, **options) as dec:
                    once = np.concatenate([dec.decode(whole), dec.flush()])
                    step = 33 if name != "ogg" else 4096
                    parts = [dec.decode(whole[i:i + step]) for i in range(0, len(whole), step)] + [dec.flush()]
                    cut_pcm = np.concatenate(parts)
                self.assertEqual(once.dtype, np.int16)
                self.assertEqual(once.shape[1:], () if channels == 1 else (channels,))
                if exact_cuts:
                    np.testing.assert_array_equal(cut_pcm, once)
                e = qz.Dispatch("QelZanthe2.Zanthe2")
                e.SetFormatArray(rate, channels)
                select(e)
                e.InitDecoder(type)
                direct = np.array(qz._api._direct_decode(e, whole) + qz._api._direct_decode(e, None), dtype=np.int16)
                np.testing.assert_array_equal(once.reshape(-1), direct)

    def test_decoder_defaults_to_the_coded_stream_and_converts_on_request(self):
        pcm = speech(8000)
        data = qz.Encoder("g726", 8000, 1).encode(pcm)
        dec = qz.Decoder("g726")
        self.assertEqual((dec.samplerate, dec.channels), (8000, 1))
        mono = dec.decode(data)
        whole = np.concatenate([mono, dec.flush()])
        # The band-limited converter holds its last samples until the end.
        with qz.Decoder("g726", 16000, 2, dtype="float32") as up:
            wide = np.concatenate([up.decode(data), up.flush()])
        self.assertEqual(wide.dtype, np.float32)
        self.assertEqual(wide.shape[1], 2)
        self.assertEqual(len(wide), 2 * len(whole))
        self.assertLessEqual(np.abs(wide).max(), 1.0)
        as_float = qz.Decoder("g726", dtype="float64").decode(data)
        np.testing.assert_array_equal(as_float, mono / 32768.0)

    def test_self_describing_streams_decode_at_their_own_rate_and_channels(self):
        x = speech(16000 * 2, 16000)
        for fmt, options in [("mp3", {"rate": 16000, "coded_channels": 1, "bitrate": 32}),
                             ("mp2", {"rate": 16000, "coded_channels": 1, "bitrate": 32}),
                             ("ogg", {"rate": 16000, "coded_channels": 1, "quality": 300})]:
            with self.subTest(format=fmt):
                enc = qz.Encoder(fmt, 16000, 1, **options)
                data = enc.encode(x) + enc.flush()
                dec = qz.Decoder(fmt)
                self.assertEqual((dec.samplerate, dec.channels), (None, None))
                whole = np.concatenate([dec.decode(data), dec.flush()])
                self.assertEqual((dec.samplerate, dec.channels, dec.stream_samplerate), (16000, 1, 16000))
                self.assertEqual(whole.ndim, 1)
                self.assertGreaterEqual(len(whole), len(x) * 0.95)
                # Cut in small pieces: the first ones are held until the header is read.
                dec = qz.Decoder(fmt)
                parts = [dec.decode(data[i:i + 100]) for i in range(0, len(data), 100)] + [dec.flush()]
                np.testing.assert_array_equal(np.concatenate(parts), whole)
                # What the host asks for wins; the rest is the stream's.
                dec = qz.Decoder(fmt, channels=2)
                both = np.concatenate([dec.decode(data), dec.flush()])
                self.assertEqual((dec.samplerate, both.shape), (16000, (len(whole), 2)))

    def test_a_single_byte_waits_for_the_next_call(self):
        data = qz.Encoder("ulaw", 8000, 1).encode(speech(400))
        dec = qz.Decoder("ulaw")
        parts = [dec.decode(data[i:i + 1]) for i in range(len(data))] + [dec.flush()]
        np.testing.assert_array_equal(np.concatenate(parts), qz.Decoder("ulaw").decode(data))

    def test_a_last_single_byte_is_decoded_not_dropped(self):
        # The flush used to drop a held last byte: a G.721 stream of one
        # sample decoded to nothing, and a stream cut [1000][1][rest] lost it.
        enc = qz.Encoder("g721", 8000, 1)
        one = enc.encode(speech(1) + 1000) + enc.flush()
        self.assertEqual(len(one), 1)
        dec = qz.Decoder("g721")
        self.assertEqual(len(np.concatenate([dec.decode(one), dec.flush()])), 2)
        data = enc.encode(speech(4001)) + enc.flush()
        whole = np.concatenate([dec.decode(data), dec.flush()])
        cut = np.concatenate([dec.decode(data[:1000]), dec.decode(data[1000:1001]), dec.decode(data[1001:]),
                              dec.flush()])
        np.testing.assert_array_equal(cut, whole)


class Refusals(unittest.TestCase):
    def test_refused_set_ups_name_the_format_option_and_value(self):
        for args, options, option, value in [
            (("g726", 8000, 1), {"bits": 7}, "bits", 7),
            (("mp2", 44100, 2), {"bitrate": 7}, "bitrate", 7),
            (("pcm", 8000, 1), {"bits": 12}, "bits", 12),
            (("adpcm", 44100, 2), {"rate": 12345}, "rate", 12345),
            (("g726", 0, 1), {}, "samplerate", 0),
            (("g726", 8000, 3), {}, "channels", 3),
            (("vox", 8000, 1), {"variant": "oki"}, "variant", "oki"),
            # Refused by the codec library, not by the option's range: the
            # engine's reason still names the option.
            (("ogg", 44100, 1), {"bitrate": 900}, "bitrate", 900),
        ]:
            with self.subTest(args=args, options=options):
                with self.assertRaises(qz.SetupError) as cm:
                    qz.Encoder(*args, **options)
                self.assertEqual((cm.exception.format, cm.exception.option, cm.exception.value),
                                 (args[0], option, value))
                self.assertIn("%s=%r" % (option, value), str(cm.exception))
                self.assertIsInstance(cm.exception, ValueError)
        with self.assertRaises(qz.SetupError) as cm:
            qz.Decoder("pcm", bits=12)
        self.assertIn("cannot decode pcm: bits=12", str(cm.exception))

    def test_a_stream_whose_header_is_out_of_reach_is_refused_with_the_reason(self):
        with qz.Encoder("ogg", 8000, 1, quality=400) as enc:
            stream = bytearray(enc.encode(np.zeros(8000, np.int16)) + enc.flush())
        # The identification header on the first page says 1 Hz; the page's
        # checksum is made anew so that only the rate is wrong.
        self.assertEqual(bytes(stream[:4]), b"OggS")
        body = 27 + stream[26]
        self.assertEqual(bytes(stream[body + 1:body + 7]), b"vorbis")
        stream[body + 12:body + 16] = (1).to_bytes(4, "little")
        page_end = body + sum(stream[27:body])
        stream[22:26] = bytes(4)
        crc = 0
        for byte in stream[:page_end]:
            crc ^= byte << 24
            for _ in range(8):
                crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
        stream[22:26] = crc.to_bytes(4, "little")
        with self.assertRaises(qz.SetupError) as cm:
            with qz.Decoder("ogg", 8000, 1) as dec:
                dec.decode(bytes(stream))
                dec.flush()
        self.assertIn("1 Hz", str(cm.exception))

    def test_a_missing_mp3_library_is_named_with_the_reason(self):
        qz.set_mp3_library("/nonexistent/libqel_lame_enc.so")
        try:
            with self.assertRaises(qz.SetupError) as cm:
                qz.Encoder("mp3", 44100, 2)
        finally:
            qz.set_mp3_library(None)
        self.assertIn("the path set by the host: /nonexistent/libqel_lame_enc.so: no such file", str(cm.exception))
        self.assertIn("no such file", qz.mp3_library_status())

    def test_names_and_types_the_formats_do_not_take(self):
        with self.assertRaisesRegex(ValueError, "'g728': no such format"):
            qz.Encoder("g728", 8000, 1)
        with self.assertRaisesRegex(TypeError, "g726 has no option 'bitz'"):
            qz.Encoder("g726", 8000, 1, bitz=3)
        with self.assertRaisesRegex(TypeError, "option bits takes an integer"):
            qz.Encoder("g726", 8000, 1, bits="3")
        with self.assertRaisesRegex(TypeError, "samplerate takes an integer"):
            qz.Encoder("g726", 8000.0, 1)
        with self.assertRaisesRegex(OverflowError, "bits=4294967296"):
            qz.Encoder("g726", 8000, 1, bits=1 << 32)
        with self.assertRaisesRegex(OverflowError, "quality=40000"):
            qz.Encoder("ogg", 44100, 2, quality=40000)
        # Dashed names as the program spells them.
        self.assertEqual(qz.Encoder("ogg", 44100, 2, **{"min-bitrate": 0}).format, "ogg")


class NumpyRules(unittest.TestCase):
    def setUp(self):
        self.enc = qz.Encoder("pcm", 8000, 1)  # bytes out are the samples as the engine took them

    def took(self, samples):
        out = np.frombuffer(self.enc.encode(samples) + self.enc.flush(), dtype="<i2")
        return out

    def test_int16_in_any_byte_order_is_taken_by_value(self):
        x = speech(500)
        for dtype in ("<i2", ">i2", "=i2"):
            with self.subTest(dtype=dtype):
                np.testing.assert_array_equal(self.took(x.astype(dtype)), x)
        np.testing.assert_array_equal(self.took(x[::2]), x[::2])  # not contiguous
        np.testing.assert_array_equal(self.took(x.tobytes()), x)
        np.testing.assert_array_equal(self.took(memoryview(x)), x)

    def test_floats_are_scaled_and_clipped_as_soundfile_writes_them(self):
        rng = np.random.default_rng(3)
        special = [1.0, -1.0, 1.5, -1.5, 0.5, -0.5, 1 / 65536, -1 / 65536, 0.0, np.inf, -np.inf, np.nan]
        for dtype in (np.float32, np.float64):
            with self.subTest(dtype=dtype.__name__):
                x = np.concatenate([special, rng.uniform(-1.2, 1.2, 4000)]).astype(dtype)
                if dtype is np.float64:
                    # Away from the rounding edges, where libsndfile's double path
                    # may land a step either way.
                    x = (np.floor(x * 32768) + 0.25) / 32768
                    x[:len(special)] = special
                buf = io.BytesIO()
                soundfile.write(buf, x, 8000, subtype="PCM_16", format="RAW")
                want = np.frombuffer(buf.getvalue(), "<i2").copy()
                want[np.isnan(x)] = 0  # NaN is silence, as the zanthe2 program reads it
                np.testing.assert_array_equal(self.took(x), want)

    def test_other_dtypes_and_shapes_are_refused(self):
        for dtype in (np.int32, np.uint16, np.int8, np.uint8, np.bool_, np.complex64, np.int64):
            with self.subTest(dtype=dtype.__name__):
                with self.assertRaisesRegex(TypeError, "dtype"):
                    self.enc.encode(np.zeros(8, dtype))
        with self.assertRaisesRegex(TypeError, "buffer format"):
            self.enc.encode(memoryview(np.zeros(8, np.float32)).cast("B").cast("f"))
        with self.assertRaisesRegex(TypeError, "not dict"):
            self.enc.encode({})
        with self.assertRaisesRegex(ValueError, "frames are rows"):
            self.enc.encode(np.zeros((8, 2), np.int16))
        with self.assertRaisesRegex(ValueError, "even number of bytes"):
            self.enc.encode(b"abc")
        with self.assertRaisesRegex(TypeError, "dtype"):
            qz.Decoder("ulaw", dtype="int32")

    def test_frames_of_two_channels(self):
        x = speech(1000).reshape(-1, 2)
        enc = qz.Encoder("pcm", 8000, 2, coded_channels=2)
        np.testing.assert_array_equal(np.frombuffer(enc.encode(x), "<i2"), x.reshape(-1))
        out = qz.Decoder("pcm", coded_channels=2).decode(x.tobytes())
        np.testing.assert_array_equal(out, x)


class Lifecycle(unittest.TestCase):
    def test_context_managers_close(self):
        with qz.Encoder("g726", 8000, 1) as enc, qz.Decoder("g726") as dec:
            self.assertFalse(enc.closed or dec.closed)
            dec.decode(enc.encode(speech(320)))
        self.assertTrue(enc.closed and dec.closed)
        with self.assertRaisesRegex(ValueError, "closed"):
            enc.encode(speech(160))
        with self.assertRaisesRegex(ValueError, "closed"):
            dec.flush()
        # Leaving by an exception closes too.
        with self.assertRaises(KeyError):
            with qz.Encoder("ulaw", 8000, 1) as enc:
                raise KeyError
        self.assertTrue(enc.closed)

    def test_results_larger_than_the_buffer_come_whole(self):
        x = np.tile(speech(8000), 20)  # 160000 samples: 640000 bytes of 32-bit PCM
        enc = qz.Encoder("pcm", 8000, 1, bits=32)
        data = enc.encode(x) + enc.flush()
        self.assertEqual(len(data), 4 * len(x))
        back = qz.Decoder("pcm", bits=32).decode(data)
        np.testing.assert_array_equal(back, x)


class Files(unittest.TestCase):
    def test_transcode_both_ways(self):
        with tempfile.TemporaryDirectory() as d:
            wav, coded, back = (os.path.join(d, n) for n in ("in.wav", "out.g726", "back.wav"))
            x = speech(16000)
            soundfile.write(wav, x, 8000, subtype="PCM_16")
            n = qz.transcode(wav, coded, "g726", bits=2, blocksize=1000)
            with open(coded, "rb") as f:
                data = f.read()
            self.assertEqual(n, len(data))
            self.assertEqual(data, qz.Encoder("g726", 8000, 1, bits=2).encode(x) + b"")
            frames = qz.transcode(coded, back, "g726", bits=2)
            y, rate = soundfile.read(back, dtype="int16")
            self.assertEqual((rate, len(y), frames), (8000, len(x), len(x)))
            np.testing.assert_array_equal(y, qz.Decoder("g726", bits=2).decode(data))
            with self.assertRaisesRegex(ValueError, "direction"):
                qz.transcode(wav, back, "g726")
            with self.assertRaisesRegex(ValueError, "holds 8000 Hz"):
                qz.transcode(wav, coded, "g726", samplerate=16000)


    def test_mp3_with_its_tag_frame_decodes_to_exactly_the_samples_sent(self):
        x = np.repeat(speech(44100 * 2, 44100), 2).reshape(-1, 2)
        with tempfile.TemporaryDirectory() as d:
            wav, tagged, plain = (os.path.join(d, n) for n in ("in.wav", "tagged.mp3", "plain.mp3"))
            soundfile.write(wav, x, 44100, subtype="PCM_16")
            qz.transcode(wav, tagged, "mp3", info_tag=1)
            qz.transcode(wav, plain, "mp3", info_tag=0)
            with open(tagged, "rb") as f:
                data = f.read()
            with open(plain, "rb") as f:
                self.assertGreater(len(qz.Decoder("mp3").decode(f.read() + b"")), len(x))
        enc = qz.Encoder("mp3", 44100, 2, info_tag=True)
        stream = bytearray(enc.encode(x) + enc.flush())
        tag = enc.info_tag()
        self.assertGreater(len(tag), 0)
        self.assertTrue(b"Info" in tag or b"Xing" in tag)
        stream[:len(tag)] = tag
        self.assertEqual(bytes(stream), data)  # transcode wrote the same
        dec = qz.Decoder("mp3")
        self.assertEqual(len(np.concatenate([dec.decode(data), dec.flush()])), len(x))
        self.assertEqual(qz.Encoder("mp3", 44100, 2).info_tag(), b"")


class Discovery(unittest.TestCase):
    def test_members_signatures_and_docs_come_from_the_type_library(self):
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        names = dir(e)
        for name in ("SetFormatG726", "EncodeArray", "LastErrorNum", "IsFormatMpegAvailable"):
            self.assertIn(name, names)
        sig = inspect.signature(e.SetFormatG726)
        self.assertEqual(list(sig.parameters), ["Frequency", "BitsPerSample"])
        self.assertEqual(sig.parameters["BitsPerSample"].default, 4)
        self.assertIn("DISPID 30", e.SetFormatG726.__doc__)
        self.assertIn("SetParamsFromCommandLine", dir(qz.Dispatch("QelZanthe2.Zanthe2LameEnc")))
        self.assertEqual(qz.formats()["g726"], {"rate": 8000, "bits": 4})
        self.assertEqual(qz.formats()["alaw"], {"rate": 8000, "coded_channels": 1})

    def test_import_without_the_library_says_what_it_tried(self):
        env = dict(os.environ, QELZANTHE2_LIBRARY="/nonexistent/libqelzanthe2.so.2")
        # The package imports (its audioop needs no engine); the engine's names say why they are missing.
        r = subprocess.run([sys.executable, "-c", "import qelzanthe2; qelzanthe2.Encoder"], env=env,
                           capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("ImportError", r.stderr)
        self.assertIn("$QELZANTHE2_LIBRARY (/nonexistent/libqelzanthe2.so.2", r.stderr)


if __name__ == "__main__":
    unittest.main()
