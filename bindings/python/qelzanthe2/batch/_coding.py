"""The formats a batch writes and the raw coded streams it reads, with their
options named and defaulted as the zanthe2 program names them, so that a
batch and `zanthe2 encode` given the same options code the same bytes.

Everything that touches the engine is in this module: an encoder for a
target format and a decoder for a raw coded source."""

import qelzanthe2 as qz

# Samples (16-bit values) handed to the engine per encoding call: the zanthe2
# program's default block. The rate converter's output depends on where the
# blocks are cut, so the batch cuts them where the program does.
BLOCK_SAMPLES = 4096
# Bytes of a raw coded source per decoding call (at least 2: a one-byte
# call is the end-of-stream request).
BLOCK_BYTES = 1 << 15


class FormatError(ValueError):
    """A format or option the batch does not know, or a value it refuses."""


class _Format:
    def __init__(self, name, kind, extension, options, select, pcm):
        self.name = name
        self.kind = kind              # FormatTypeConstants for InitEncoder/InitDecoder
        self.extension = extension    # of the outputs
        self.options = options        # {name: default}; str defaults are text options
        self.select = select          # (engine, values) -> None
        self.pcm = pcm                # values -> (rate, channels) the coder runs at

    def values(self, options):
        """The options with defaults filled in; unknown names and values that
        are no whole numbers raise FormatError."""
        values = dict(self.options)
        for key, value in (options or {}).items():
            name = key.replace("_", "-")
            if name not in self.options:
                known = ", ".join("--" + o for o in self.options) or "no options"
                raise FormatError("%s takes %s, not --%s" % (self.name, known, name))
            if isinstance(self.options[name], str):
                values[name] = str(value)
            else:
                try:
                    values[name] = int(str(value), 10)
                except ValueError:
                    raise FormatError("--%s takes a whole number, not %r" % (name, value)) from None
                if not -2**31 <= values[name] < 2**31:
                    raise FormatError("--%s %s does not fit 32 bits" % (name, value))
        return values


def _mono(v):
    return v["rate"], 1


def _at(v):
    return v["rate"], v["channels"]


def _mpeg(v):
    # 1 mono, 2 stereo, 3 joint stereo, 4 dual channel: all but mono code two.
    return v["rate"], 1 if v["channels"] == 1 else 2


def _mp3_settings(v):
    """A settings object for --lame, --preset or --alt-preset, else None."""
    if not v["lame"] and not v["preset"] and not v["alt-preset"]:
        return None
    s = qz.Dispatch("QelZanthe2.Zanthe2LameEnc")
    if v["lame"]:
        s.SetParamsFromCommandLine(v["lame"])
    if v["preset"]:
        s.SetParamsFromPreset(v["preset"])
    if v["alt-preset"]:
        s.SetParamsFromAltPreset(v["alt-preset"])
    return s


def _mp3_select(e, v):
    s = _mp3_settings(v)
    if s is not None:
        e.SetFormatMP3Ex(s)
    else:
        e.SetFormatMP3(v["rate"], v["bitrate"], v["channels"])


def _mp3_pcm(v):
    s = _mp3_settings(v)
    if s is not None:
        return s.Frequency, 1 if s.Channels == 1 else 2
    return _mpeg(v)


_MPEG = {"rate": 44100, "bitrate": 128, "channels": 2}

FORMATS = {f.name: f for f in [
    _Format("g721", qz.G721, ".g721", {"rate": 8000}, lambda e, v: e.SetFormatG721(v["rate"]), _mono),
    _Format("g723", qz.G723, ".g723", {"rate": 8000, "bits": 3},
            lambda e, v: e.SetFormatG723(v["rate"], v["bits"]), _mono),
    _Format("g726", qz.G726, ".g726", {"rate": 8000, "bits": 4},
            lambda e, v: e.SetFormatG726(v["rate"], v["bits"]), _mono),
    _Format("vox", qz.VOX, ".vox", {"rate": 8000}, lambda e, v: e.SetFormatVOX(v["rate"]), _mono),
    _Format("mp2", qz.MP2, ".mp2", dict(_MPEG),
            lambda e, v: e.SetFormatMP2(v["rate"], v["bitrate"], v["channels"]), _mpeg),
    _Format("mp3", qz.MP3, ".mp3", dict(_MPEG, lame="", preset=0, **{"alt-preset": 0}), _mp3_select, _mp3_pcm),
    _Format("ogg", qz.OGG, ".ogg",
            {"rate": 44100, "channels": 2, "bitrate": 128, "min-bitrate": 0, "max-bitrate": 0, "quality": -1},
            lambda e, v: e.SetFormatOggVorbis(v["rate"], v["channels"], v["bitrate"], v["min-bitrate"],
                                              v["max-bitrate"], v["quality"]),
            _at),
]}

# Raw coded streams, known by their extension, that the batch decodes itself
# before encoding; everything else is read as a sound file.
RAW_SOURCES = {"." + name: FORMATS[name] for name in ("g721", "g723", "g726", "vox")}


def find_format(name):
    f = FORMATS.get(str(name).lower())
    if f is None:
        raise FormatError("no format %r; the batch writes %s" % (name, ", ".join(sorted(FORMATS))))
    return f


class Encoder:
    """One target format's encoder for PCM at `rate` Hz and `channels`."""

    def __init__(self, fmt, values, rate, channels):
        self._engine = qz.Dispatch("QelZanthe2.Zanthe2")
        self._engine.SetFormatArray(rate, channels)
        fmt.select(self._engine, values)
        self._engine.InitEncoder(fmt.kind)
        if not qz.encoder_ready(self._engine):
            opts = " ".join("--%s %s" % (k, values[k]) for k in fmt.options)
            raise FormatError("the engine cannot encode %s %s from PCM at %d Hz, %d channel(s)"
                              % (fmt.name, opts, rate, channels))

    def encode(self, samples):
        """Interleaved 16-bit samples (any buffer) in, bytes out."""
        return qz.encode(self._engine, samples)

    def flush(self):
        """The end of the stream: what the codec still holds."""
        return qz.encode(self._engine, b"")


class Decoder:
    """A raw coded stream's decoder; PCM at the coder's own rate and channels."""

    def __init__(self, fmt, values):
        self.rate, self.channels = fmt.pcm(values)
        self._engine = qz.Dispatch("QelZanthe2.Zanthe2")
        self._engine.SetFormatArray(self.rate, self.channels)
        fmt.select(self._engine, values)
        self._engine.InitDecoder(fmt.kind)
        if not qz.decoder_ready(self._engine):
            opts = " ".join("--%s %s" % (k, values[k]) for k in fmt.options)
            raise FormatError("the engine cannot decode %s %s" % (fmt.name, opts))

    def decode(self, data):
        return qz.decode(self._engine, data)

    def flush(self):
        return qz.decode(self._engine, b"")
