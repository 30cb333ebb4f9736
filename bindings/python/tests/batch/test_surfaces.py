"""The same job gives the same bytes on every surface: `zanthe2 encode`,
qz.Encoder with a file writer, qz.transcode and the batch, for every format,
with defaults (the coded rate and channels following the input, the
engine's converter, the MP3 tag, WAVE files for the WAV formats) and with
options."""

import os
import subprocess
import tempfile
import unittest

import numpy as np
import soundfile as sf

import qelzanthe2 as qz
from qelzanthe2._codec import WaveWriter
from qelzanthe2.batch import transcode_batch

ZANTHE2 = os.environ.get("ZANTHE2", "zanthe2")

INPUTS = {"8k1": (8000, 1), "22k1": (22050, 1), "44k2": (44100, 2), "48k2": (48000, 2)}

# format, program options, input
JOBS = [
    ("g721", {}, "8k1"),
    ("g721", {}, "44k2"),
    ("g723", {"bits": 5}, "22k1"),
    ("g726", {}, "8k1"),
    ("g726", {"bits": 2}, "48k2"),
    ("vox", {}, "8k1"),
    ("vox", {"variant": "standard"}, "22k1"),
    ("pcm", {}, "44k2"),
    ("pcm", {"bits": 8, "rate": 8000}, "22k1"),
    ("alaw", {}, "22k1"),
    ("ulaw", {}, "8k1"),
    ("ulaw", {}, "48k2"),
    ("gsm", {}, "8k1"),
    ("gsm", {}, "44k2"),
    ("adpcm", {}, "22k1"),
    ("adpcm", {}, "48k2"),
    ("dsp", {}, "8k1"),
    ("acm", {"tag": 7, "bits": 8, "block-align": 1, "avg-bytes": 8000}, "8k1"),
    ("mp2", {}, "44k2"),
    ("mp2", {"bitrate": 64}, "22k1"),
    ("mp3", {}, "22k1"),
    ("mp3", {"bitrate": 192}, "48k2"),
    ("mp3", {"vbr-quality": 4}, "8k1"),
    ("ogg", {}, "44k2"),
    ("ogg", {"quality": 300}, "22k1"),
    ("ogg", {}, "8k1"),
    ("g722", {"bitrate": 56}, "22k1"),
    ("g729", {}, "8k1"),
    ("flac", {}, "44k2"),
    ("flac", {"level": 8, "block-size": 1152}, "8k1"),
    ("opus", {"bitrate": 32}, "48k2"),
    ("opus", {"application": "voip", "frame": "10"}, "22k1"),
]


def keyword(name):
    return "coded_channels" if name == "channels" else name.replace("-", "_")


def signal(rate, channels, seconds=0.7, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    x = 0.4 * np.sin(2 * np.pi * 523 * t) + 0.3 * np.sin(2 * np.pi * 3100 * t) + 0.02 * rng.standard_normal(t.size)
    return (np.stack([x * (0.7 + 0.3 * c) for c in range(channels)], axis=1) * 32767).astype(np.int16)


def encoder_and_writer(src, dst, fmt, options, rate, channels):
    """qz.Encoder fed as the program feeds its engine (4096 values a call),
    written as the program writes its files."""
    x = sf.read(src, dtype="int16", always_2d=True)[0]
    kwargs = {keyword(k): v for k, v in options.items()}
    if fmt == "mp3":
        kwargs["info_tag"] = 1
    with qz.Encoder(fmt, rate, channels, **kwargs) as enc, open(dst, "wb") as out:
        wav = WaveWriter(out, enc.wave_record()) if dst.endswith(".wav") else None
        sink = wav or out
        step = 4096 // channels
        for i in range(0, len(x), step):
            sink.write(enc.encode(x[i:i + step]))
        sink.write(enc.flush())
        if wav:
            wav.finish(len(x), rate)
        if enc.info_tag():
            out.seek(0)
            out.write(enc.info_tag())


class SameBytesOnEverySurface(unittest.TestCase):
    def test_every_format_with_defaults_and_options(self):
        self.assertGreaterEqual(len(JOBS), 20)
        # A build without a codec's library lacks its format, and its rows.
        built = set(qz.formats())
        self.assertEqual({f for f, _, _ in JOBS} & built, {f for f in built if f != "wav"})
        with tempfile.TemporaryDirectory() as d:
            sources = {}
            for name, (rate, channels) in INPUTS.items():
                sources[name] = os.path.join(d, name + ".wav")
                sf.write(sources[name], signal(rate, channels), rate, subtype="PCM_16")
            for n, (fmt, options, source) in enumerate(JOBS):
                if fmt not in built:
                    continue
                with self.subTest(format=fmt, options=options, input=source):
                    rate, channels = INPUTS[source]
                    ext = qz.batch.EXTENSIONS[fmt]
                    job = os.path.join(d, "job%d" % n)
                    os.makedirs(job)
                    program = os.path.join(job, "program" + ext)
                    args = [a for k, v in options.items() for a in ("--" + k, str(v))]
                    subprocess.run([ZANTHE2, "encode", "--quiet", "--format", fmt] + args +
                                   [sources[source], program], check=True)
                    writer = os.path.join(job, "encoder" + ext)
                    encoder_and_writer(sources[source], writer, fmt, options, rate, channels)
                    transcoded = os.path.join(job, "transcode" + ext)
                    qz.transcode(sources[source], transcoded, fmt, direction="encode",
                                 **{keyword(k): v for k, v in options.items()})
                    transcode_batch([sources[source]], os.path.join(job, "batch"), fmt, options, workers=1)
                    batch = os.path.join(job, "batch", source + ext)
                    outputs = {}
                    for what, path in (("program", program), ("Encoder", writer), ("transcode", transcoded),
                                       ("batch", batch)):
                        with open(path, "rb") as f:
                            outputs[what] = f.read()
                    self.assertGreater(len(outputs["program"]), 100)
                    for what in ("Encoder", "transcode", "batch"):
                        self.assertEqual(outputs[what], outputs["program"], what)


class TranscodeFindsItsWay(unittest.TestCase):
    def test_streams_decode_at_their_own_rate_and_pcm_wav_becomes_coded_wav(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in.wav")
            sf.write(src, signal(22050, 1), 22050, subtype="PCM_16")
            for fmt, options, want in (("mp3", {}, (22050, 1)), ("mp2", {"coded_channels": 2}, (22050, 2)),
                                       ("ogg", {}, (22050, 1))):
                with self.subTest(format=fmt):
                    coded = os.path.join(d, "x." + fmt)
                    qz.transcode(src, coded, fmt, **options)
                    back = os.path.join(d, "back_%s.wav" % fmt)
                    frames = qz.transcode(coded, back, fmt)
                    info = sf.info(back)
                    self.assertEqual((info.samplerate, info.channels), want)
                    self.assertEqual(info.frames, frames)
                    self.assertGreater(frames, 0.9 * 22050 * 0.7)
            # PCM WAV to the WAV formats and back, no direction given: the
            # outputs are WAVE files soundfile reads, and the coded side is
            # told by its format tag.
            for fmt, subtype in (("ulaw", "ULAW"), ("alaw", "ALAW"), ("gsm", "GSM610"), ("adpcm", "MS_ADPCM")):
                with self.subTest(format=fmt):
                    coded = os.path.join(d, "coded_%s.wav" % fmt)
                    qz.transcode(src, coded, fmt)
                    info = sf.info(coded)
                    self.assertEqual(info.subtype, subtype)
                    back = os.path.join(d, "plain_%s.wav" % fmt)
                    qz.transcode(coded, back, fmt)
                    self.assertEqual(sf.info(back).subtype, "PCM_16")
                    # Decoder("ulaw") given the WAVE file reads its header,
                    # not decodes it as samples.
                    with open(coded, "rb") as f:
                        data = f.read()
                    with qz.Decoder(fmt) as dec:
                        pcm = np.concatenate([dec.decode(data), dec.flush()])
                    self.assertEqual(dec.samplerate, sf.info(coded).samplerate)
                    np.testing.assert_array_equal(pcm.reshape(-1), sf.read(back, dtype="int16")[0].reshape(-1))
                    # "wav" takes whatever record the file has.
                    with qz.Decoder("wav") as dec:
                        np.testing.assert_array_equal(np.concatenate([dec.decode(data), dec.flush()]), pcm)
            with self.assertRaisesRegex(qz.SetupError, "not a WAVE file"):
                qz.Decoder("wav").decode(b"no WAVE file at all")


if __name__ == "__main__":
    unittest.main()
