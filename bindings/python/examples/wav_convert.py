#!/usr/bin/env python3
"""Converts a 16-bit PCM WAV file to a compressed stream with the QelZanthe2
engine, and optionally decodes the stream back into a WAV file.

    wav_convert.py in.wav out.mp3 --format MP3 --bitrate 128
    wav_convert.py in.wav out.g726 --format G726 --bits 4 --decode back.wav

Exit status 3 when the library has no codec of the requested kind."""

import argparse
import sys
import wave

import qelzanthe2 as qz

BLOCK_FRAMES = 4096


def select(engine, fmt, rate, channels, args):
    if fmt == "G726":
        engine.SetFormatG726(rate, args.bits or 4)
    elif fmt == "G723":
        engine.SetFormatG723(rate, args.bits or 3)
    elif fmt == "G721":
        engine.SetFormatG721(rate)
    elif fmt == "VOX":
        engine.SetFormatVOX(rate)
    elif fmt == "MP3":
        engine.SetFormatMP3(rate, args.bitrate or 128, channels)
    elif fmt == "MP2":
        engine.SetFormatMP2(rate, args.bitrate or 192, channels)
    elif fmt == "OGG":
        engine.SetFormatOggVorbis(rate, channels, args.bitrate or 128)
    elif fmt == "ULAW":
        engine.SetFormatULAW(rate, channels)
        return qz.WAV
    elif fmt == "ALAW":
        engine.SetFormatALAW(rate, channels)
        return qz.WAV
    elif fmt == "GSM":
        engine.SetFormatGSM(rate)
        return qz.WAV
    else:
        raise SystemExit("unknown format " + fmt)
    return getattr(qz, fmt)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--format", default="G726", help="G726, G723, G721, VOX, MP3, MP2, OGG, ULAW, ALAW, GSM")
    p.add_argument("--bitrate", type=int, help="kbit/s for MP3, MP2 and Ogg Vorbis")
    p.add_argument("--bits", type=int, help="code width for G.726 and G.723")
    p.add_argument("--decode", metavar="WAV", help="decode the stream back into this file")
    args = p.parse_args()
    fmt = args.format.upper()

    with wave.open(args.input, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit("only 16-bit PCM input")
        rate, channels = w.getframerate(), w.getnchannels()
        engine = qz.Dispatch("QelZanthe2.Zanthe2")
        engine.SetFormatArray(rate, channels)
        kind = select(engine, fmt, rate, channels, args)
        engine.InitEncoder(kind)
        if not qz.encoder_ready(engine):
            print("no %s encoder for %d Hz, %d channels in this library" % (fmt, rate, channels), file=sys.stderr)
            return 3
        with open(args.output, "wb") as out:
            while True:
                frames = w.readframes(BLOCK_FRAMES)
                if not frames:
                    break
                out.write(engine.EncodeArray(frames))
            out.write(engine.EncodeArray(None))  # what the codec still holds

    if args.decode:
        decoder = qz.Dispatch("QelZanthe2.Zanthe2")
        decoder.SetFormatArray(rate, channels)
        select(decoder, fmt, rate, channels, args)
        decoder.InitDecoder(kind)
        if not qz.decoder_ready(decoder):
            print("no %s decoder in this library" % fmt, file=sys.stderr)
            return 3
        with open(args.output, "rb") as src, wave.open(args.decode, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            while True:
                data = src.read(8192)
                if not data:
                    break
                w.writeframes(decoder.DecodeArray(data).tobytes())
            w.writeframes(decoder.DecodeArray(b"").tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
