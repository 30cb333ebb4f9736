"""The Python package over the library: objects by ProgID, members by name
with defaults and keywords, buffers in and out, enumerations, errors, and
codec round trips that must give the same bytes as the engine's direct
calls."""

import array
import math
import os
import tempfile
import unittest

import qelzanthe2 as qz

_store = None


def setUpModule():
    # A private registry store with the module registered, so that the MP3
    # adapter finds its encoder library beside the engine's library.
    global _store
    _store = tempfile.NamedTemporaryFile(prefix="qel_registry_", delete=False)
    _store.close()
    qz.set_registry_store(_store.name)
    qz.register_server()


def tearDownModule():
    qz.unregister_server()
    qz.set_registry_store(None)
    os.unlink(_store.name)


def tone(rate, channels, seconds, freq=440.0, amplitude=8000):
    n = int(rate * seconds)
    out = array.array("h")
    for i in range(n):
        v = int(amplitude * math.sin(2 * math.pi * freq * i / rate))
        out.extend([v] * channels)
    return out


def snr_db(ref, got):
    n = min(len(ref), len(got))
    signal = sum(float(x) * x for x in ref[:n])
    noise = sum(float(a - b) ** 2 for a, b in zip(ref[:n], got[:n]))
    return 10 * math.log10(signal / noise) if noise else float("inf")


def tone_share(samples, channels, rate, freq):
    """The share of the first channel's energy at `freq` (Goertzel), so that
    a codec's delay does not matter."""
    x = samples[::channels]
    n = len(x)
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + k * s1 - s2, s1
    power = (s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / n
    total = sum(float(v) * v for v in x)
    return power / total if total else 0.0


class Objects(unittest.TestCase):
    def test_enumerations_are_constants(self):
        self.assertEqual((qz.MP3, qz.G726, qz.OGG, qz.MPC, qz.MP2, qz.WMA), (2, 5, 6, 10, 12, 11))
        self.assertEqual((qz.FQ_44_KHZ, qz.FQ_22_KHZ, qz.FQ_8_KHZ), (44100, 22050, 8000))
        self.assertEqual((qz.MONO, qz.STEREO, qz.BR_350_KBPS, qz.BR_NONE), (1, 2, 350, 0))
        self.assertEqual((qz.VBR_NONE, qz.VBR_ABR, qz.DUALCHANNEL, qz.BPS_5_BIT), (-1, 4, 4, 5))
        self.assertEqual((qz.UNEXPECTED, qz.STREAM, qz.NOERRORS), (-40, -24, 0))
        self.assertIs(qz.FormatTypeConstants.G723, qz.G723)
        self.assertEqual([m.name for m in qz.FormatTypeConstants][-6:], ["MP2", "WMA", "G729", "G722", "FLAC", "OPUS"])

    def test_objects_by_progid(self):
        for progid in ("QelZanthe2.Zanthe2", "qelzanthe2.zanthe2.2", "{8C3B5E21-7A4F-4D19-B6E2-3F0A9D1C5B77}"):
            self.assertEqual(qz.Dispatch(progid).ArrayFrequency, 44100)
        self.assertEqual(qz.Dispatch("QelZanthe2.Zanthe2LameEnc.1").VbrBitrate, 192)
        with self.assertRaises(qz.QelZanthe2Error) as cm:
            qz.Dispatch("QelZanthe2.Nothing")
        self.assertEqual(cm.exception.hresult, 0x800401F3)

    def test_members_by_name_with_defaults_and_keywords(self):
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        e.setformatarray(qz.FQ_8_KHZ, qz.MONO)
        self.assertEqual((e.ArrayFrequency, e.arraychannels), (8000, 1))
        self.assertIs(e.IsFormatOggVorbisAvailable(), True)
        self.assertIs(e.IsFormatOggVorbisAvailable(44100, 1, 900), False)
        self.assertIs(e.IsFormatMpegAvailable(Bitrate=24, frequency=32000), False)
        self.assertIs(e.IsFormatMpegAvailable(11025, Bitrate=80), True)
        self.assertEqual(e.InitEncoder(qz.MP3), 4608)
        self.assertEqual(e.InitEncoder(type=qz.OGG), 1024)
        self.assertEqual(e.InitEncoder(qz.RAW), 0)
        self.assertEqual(e.CurrentEncoderFormat, qz.DEFAULT)
        self.assertEqual(e.CurrentDecoderFormat, qz.DEFAULT)
        self.assertEqual(e.LastErrorNum, qz.NOERRORS)
        self.assertIsNone(e.SetFormatPCM())

    def test_settings_object(self):
        s = qz.Dispatch("QelZanthe2.Zanthe2LameEnc")
        s.SetParamsFromPreset()
        self.assertEqual(s.VbrBitrate, 128)
        s.BitReservoir = False
        self.assertIs(s.BitReservoir, False)
        s.Channels = 65537
        self.assertEqual(s.Channels, 1)
        s.VbrCodingMethod = qz.VBR_NONE
        self.assertEqual(s.VbrCodingMethod, -1)
        s.SetParamsFromCommandLine("--abr 160 -m j")
        self.assertEqual((s.VbrCodingMethod, s.AbrBitrate, s.TypeStereo), (qz.VBR_ABR, 160, qz.JOINTSTEREO))
        s.SetParamsFromAltPreset(Preset=5)
        self.assertEqual(s.Bitrate, 320)
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        e.SetFormatMP3Ex(s)
        e.SetFormatMP3(22050, 64, 1)  # resets and rewrites the host's object
        self.assertEqual((s.Frequency, s.Bitrate, s.Channels), (22050, 64, 1))

    def test_errors(self):
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        with self.assertRaises(TypeError):
            e.SetFormatArray("8000", 1)
        with self.assertRaises(TypeError):
            e.SetFormatArray(8000)
        with self.assertRaises(TypeError):
            e.SetFormatG721(8000, 1)
        with self.assertRaises(TypeError):
            e.SetFormatG726(Bits=4)
        with self.assertRaises(OverflowError):
            e.SetFormatOggVorbis(Quality=40000)
        # Integers of any size that do not fit the parameter: 2**64 + 8000 used
        # to reach the library as 8000.
        for big in (1 << 40, (1 << 64) + 8000, -(1 << 64) - 1, 1 << 63, 10 ** 5000):
            with self.assertRaises(OverflowError, msg="%d bits" % big.bit_length()):
                e.SetFormatArray(big, 1)
            with self.assertRaises(OverflowError, msg="%d bits" % big.bit_length()):
                e.SetFormatOggVorbis(Quality=big)
        self.assertEqual(e.ArrayFrequency, 44100)  # none of them reached the engine
        with self.assertRaises(OverflowError):
            e.InitEncoder(1 << 40)
        with self.assertRaises(OverflowError):
            qz.ACMFormat(nChannels=65537)
        with self.assertRaises(OverflowError):
            e.SetFormatACM({"nSamplesPerSec": (1 << 32) + 8000, "nChannels": 1})
        with self.assertRaises(AttributeError):
            e.ArrayFrequency = 8000
        with self.assertRaises(AttributeError):
            e.NoSuchMember
        with self.assertRaises(ValueError):
            e.EncodeArray(b"\x01\x02\x03")

    def test_objects_are_released(self):
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        s = qz.Dispatch("QelZanthe2.Zanthe2LameEnc")
        self.assertFalse(qz.can_unload_now())
        del e, s
        self.assertTrue(qz.can_unload_now())

    def test_kinds_without_codec_take_every_buffer_type(self):
        e = qz.Dispatch("QelZanthe2.Zanthe2")
        e.InitEncoder(qz.MPC)
        e.InitDecoder(qz.MPC)
        self.assertTrue(qz.encoder_ready(e))
        for buf in (array.array("h", [1, -2, 3]), b"\x01\x00\x02\x00", bytearray(4), memoryview(b"\x00" * 8),
                    [1, 2, 3], None):
            self.assertEqual(e.EncodeArray(buf), b"")
        for buf in (b"\x01\x02\x03", array.array("h", [1, 2]), bytearray(3), [1, 2, 3], None):
            self.assertEqual(e.DecodeArray(buf), array.array("h"))


def g726(e):
    e.SetFormatArray(8000, qz.MONO)
    e.SetFormatG726(BitsPerSample=4)
    return qz.G726, 8000, 1


def ulaw(e):
    e.SetFormatArray(8000, qz.MONO)
    e.SetFormatULAW()
    return qz.WAV, 8000, 1


def acm_record(e):
    e.SetFormatArray(8000, qz.MONO)
    e.SetFormatACM(qz.ACMFormat(nAvgBytesPerSec=8000, nBlockAlign=1, nChannels=1, nSamplesPerSec=8000,
                                wBitsPerSample=8, wFormatTag=6, cbSize=0))
    return qz.WAV, 8000, 1


def mp3(e):
    e.SetFormatArray(44100, qz.STEREO)
    e.SetFormatMP3(44100, qz.BR_128_KBPS, qz.STEREO)
    return qz.MP3, 44100, 2


def mp2(e):
    e.SetFormatArray(44100, qz.STEREO)
    e.SetFormatMP2(44100, 192, qz.STEREO)
    return qz.MP2, 44100, 2


def ogg(e):
    e.SetFormatArray(44100, qz.STEREO)
    e.SetFormatOggVorbis(44100, 2, 128)
    return qz.OGG, 44100, 2


class RoundTrips(unittest.TestCase):
    # (name, selection, exact codec: minimum SNR in dB, else minimum share of
    # the tone's energy after decoding)
    ROWS = [
        ("G.726 32 kbit/s", g726, 20.0, None),
        ("ACM mu-law", ulaw, 35.0, None),
        ("ACM A-law record", acm_record, 35.0, None),
        ("MP3 128 kbit/s", mp3, None, 0.9),
        ("MP2 192 kbit/s", mp2, None, 0.9),
        ("Ogg Vorbis 128 kbit/s", ogg, None, 0.9),
    ]
    CHUNKS = [1000, 1, 4410, 333, 8192]

    def encode(self, e, samples, kinds):
        out = bytearray()
        pos, k = 0, 0
        while pos < len(samples):
            n = self.CHUNKS[k % len(self.CHUNKS)] * self.channels
            piece = samples[pos:pos + n]
            kind = kinds[k % len(kinds)]
            out += e.EncodeArray(kind(piece))
            pos += n
            k += 1
        out += e.EncodeArray(None)
        return bytes(out)

    def test_round_trips(self):
        for name, select, min_snr, min_share in self.ROWS:
            with self.subTest(codec=name):
                enc = qz.Dispatch("QelZanthe2.Zanthe2")
                kind, rate, self.channels = select(enc)
                enc.InitEncoder(kind)
                if not qz.encoder_ready(enc):
                    self.skipTest("%s: no encoder of this kind is built into the library yet" % name)
                samples = tone(rate, self.channels, 1.0)
                data = self.encode(enc, samples, [lambda a: a, lambda a: a.tobytes(),
                                                  lambda a: memoryview(a.tobytes()), bytearray])
                self.assertGreater(len(data), 0)

                # The same conversion through the engine's direct calls.
                ref = qz.Dispatch("QelZanthe2.Zanthe2")
                select(ref)
                ref.InitEncoder(kind)
                direct = bytearray()
                pos, k = 0, 0
                while pos < len(samples):
                    n = self.CHUNKS[k % len(self.CHUNKS)] * self.channels
                    direct += qz._api._direct_encode(ref, samples[pos:pos + n])
                    pos += n
                    k += 1
                direct += qz._api._direct_encode(ref, None)
                self.assertEqual(data, bytes(direct), "the dispatch path and the direct path differ")

                dec = qz.Dispatch("QelZanthe2.Zanthe2")
                select(dec)
                dec.InitDecoder(kind)
                if not qz.decoder_ready(dec):
                    self.skipTest("%s: no decoder of this kind is built into the library yet" % name)
                pcm = array.array("h")
                for at in range(0, len(data), 777):
                    pcm += dec.DecodeArray(data[at:at + 777])
                pcm += dec.DecodeArray(b"")
                self.assertGreater(len(pcm), len(samples) * 0.9)
                if min_snr is not None:
                    self.assertGreater(snr_db(samples, pcm), min_snr)
                else:
                    self.assertGreater(tone_share(pcm, self.channels, rate, 440.0), min_share)


class Example(unittest.TestCase):
    def test_wav_conversion_script(self):
        import subprocess
        import sys
        import wave
        here = os.path.dirname(os.path.abspath(__file__))
        script = os.path.join(here, "..", "examples", "wav_convert.py")
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.wav")
            with wave.open(src, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(tone(8000, 1, 0.5).tobytes())
            out = os.path.join(tmp, "out.g726")
            back = os.path.join(tmp, "back.wav")
            run = subprocess.run([sys.executable, script, src, out, "--format", "G726", "--decode", back],
                                 capture_output=True, text=True)
            if run.returncode == 3:
                self.skipTest(run.stderr.strip())
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertGreater(os.path.getsize(out), 0)
            with wave.open(back, "rb") as w:
                self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (8000, 1, 2))
                self.assertGreater(w.getnframes(), 3600)


if __name__ == "__main__":
    unittest.main()
