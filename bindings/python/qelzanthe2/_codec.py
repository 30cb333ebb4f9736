"""Encoders and decoders by format name, numpy in and out, and files.

    import qelzanthe2 as qz
    with qz.Encoder("g726", 8000, 1, bits=3) as enc:
        data = enc.encode(samples) + enc.flush()        # bytes
    with qz.Decoder("g726", bits=3) as dec:
        pcm = numpy.concatenate([dec.decode(data), dec.flush()])

Formats and their options are those of the zanthe2 program (`zanthe2
formats`); option names with a dash take an underscore (min_bitrate), and
the format's own `channels` option is `coded_channels`, since `channels`
(like `samplerate`) names the PCM side, as soundfile does.
"""

import array
import ctypes
import os

from . import Dispatch, QelZanthe2Error, FormatTypeConstants as _T
from ._capi import lib as _lib
from . import _engine

_engine.bind(*(ctypes.cast(getattr(_lib, name), ctypes.c_void_p).value
               for name in ("qz_encode_into", "qz_decode_into", "qz_take_result")))

try:
    import numpy as _np
except ImportError:  # numpy is optional: without it, PCM comes back as array('h')
    _np = None

__all__ = ["Encoder", "Decoder", "transcode", "SetupError", "DecodeError", "formats"]


class SetupError(QelZanthe2Error, ValueError):
    """The engine refused a set-up. .format, .option and .value name what it
    refused (option and value are None when no single one is to blame)."""

    def __init__(self, format, direction, option, value, detail):
        self.hresult = 0x80004005
        self.arg = None
        self.format = format
        self.option = option
        self.value = value
        what = "" if option is None else ": %s=%r is refused" % (option, value)
        Exception.__init__(self, "cannot %s %s%s (%s)" % (direction, format, what, detail))


class DecodeError(QelZanthe2Error, ValueError):
    """A stream ended without any audio from the bytes it was given: not
    the format's, or cut before its first whole frame. .format names the
    format, .expected what it expected, .size the bytes given."""

    def __init__(self, format, size, expected, reason=None):
        self.hresult = 0x80004005
        self.arg = None
        self.format = format
        self.size = size
        self.expected = expected
        why = "" if reason is None else " (%s)" % reason
        Exception.__init__(self, "cannot decode %s: %d byte(s) gave no audio; expected %s%s"
                           % (format, size, expected, why))


# --- The formats, as the zanthe2 program names them --------------------------------

class _Format:
    def __init__(self, name, help, type, options, select, codec):
        self.name = name
        self.help = help
        self.type = type
        self.options = options  # name -> default, in the program's order
        self.select = select    # (engine, values) -> None
        self.codec = codec      # values -> (rate, channels) of the coded stream


def _acm(e, v):
    extra = v["extra"]
    if isinstance(extra, str):
        try:
            extra = bytes.fromhex(extra)
        except ValueError:
            raise SetupError("acm", "select", "extra", v["extra"], "extra bytes are pairs of hex digits") from None
    e.SetFormatACM({"wFormatTag": v["tag"], "nChannels": v["channels"], "nSamplesPerSec": v["rate"],
                    "wBitsPerSample": v["bits"], "nBlockAlign": v["block_align"],
                    "nAvgBytesPerSec": v["avg_bytes"], "cbSize": len(extra)})
    if extra:
        e.SetFormatACM_cbArray(bytes(extra))


# The VOX dialects by name, as SetFormatVOX numbers them.
_VOX_VARIANTS = {"system": 0, "standard": 1, "sox": 2}


def _vox(e, v):
    variant = _VOX_VARIANTS.get(v["variant"]) if isinstance(v["variant"], str) else None
    if variant is None:
        raise SetupError("vox", "select", "variant", v["variant"], "variant is 'system', 'standard' or 'sox'")
    e.SetFormatVOX(v["rate"], variant)


def _lame(v):
    if not v["lame"] and not v["preset"] and not v["alt_preset"]:
        return None
    s = Dispatch("QelZanthe2.Zanthe2LameEnc")
    if v["lame"]:
        s.SetParamsFromCommandLine(v["lame"])
    if v["preset"]:
        s.SetParamsFromPreset(v["preset"])
    if v["alt_preset"]:
        s.SetParamsFromAltPreset(v["alt_preset"])
    return s


def _mp3(e, v):
    _lib.qz_set_mp3_info_tag(e._handle, 1 if v["info_tag"] else 0)
    s = _lame(v)
    if s is not None:
        e.SetFormatMP3Ex(s)
    else:
        e.SetFormatMP3(v["rate"], v["bitrate"], v["channels"])


def _mp3_codec(v):
    s = _lame(v)
    if s is not None:
        return s.Frequency, 1 if s.Channels == 1 else 2
    return _mpeg_codec(v)


def _mpeg_codec(v):
    return v["rate"], 1 if v["channels"] == 1 else 2


def _mono(v):
    return v["rate"], 1


def _both(v):
    return v["rate"], v["channels"]


_MPEG = {"rate": 44100, "bitrate": 128, "channels": 2}
_FORMATS = {f.name: f for f in [
    _Format("g721", "G.721 ADPCM, 4-bit codes", _T.G721, {"rate": 8000},
            lambda e, v: e.SetFormatG721(v["rate"]), _mono),
    _Format("g723", "G.723 ADPCM, 3- or 5-bit codes", _T.G723, {"rate": 8000, "bits": 3},
            lambda e, v: e.SetFormatG723(v["rate"], v["bits"]), _mono),
    _Format("g726", "G.726 ADPCM, 2- to 5-bit codes", _T.G726, {"rate": 8000, "bits": 4},
            lambda e, v: e.SetFormatG726(v["rate"], v["bits"]), _mono),
    _Format("vox", "VOX (Dialogic) ADPCM; variant 'standard' is OKI/Dialogic ADPCM, 'sox' the same"
            " as sox rounds it, 'system' this engine's own",
            _T.VOX, {"rate": 8000, "variant": "system"}, _vox, _mono),
    _Format("pcm", "linear PCM of 8, 16, 24 or 32 bits", _T.WAV, {"rate": 8000, "channels": 1, "bits": 16},
            lambda e, v: e.SetFormatPCM(v["rate"], v["channels"], v["bits"]), _both),
    _Format("alaw", "G.711 A-law", _T.WAV, {"rate": 8000, "channels": 1},
            lambda e, v: e.SetFormatALAW(v["rate"], v["channels"]), _both),
    _Format("ulaw", "G.711 u-law", _T.WAV, {"rate": 8000, "channels": 1},
            lambda e, v: e.SetFormatULAW(v["rate"], v["channels"]), _both),
    _Format("gsm", "GSM 6.10, 65-byte blocks of 320 samples", _T.WAV, {"rate": 8000},
            lambda e, v: e.SetFormatGSM(v["rate"]), _mono),
    _Format("adpcm", "Microsoft ADPCM", _T.WAV, {"rate": 44100, "channels": 2},
            lambda e, v: e.SetFormatADPCM(v["rate"], v["channels"]), _both),
    _Format("dsp", "DSP Group TrueSpeech at 8000 Hz", _T.WAV, {},
            lambda e, v: e.SetFormatDSP(), lambda v: (8000, 1)),
    _Format("acm", "any WAV format record: the fields and extra bytes as given", _T.WAV,
            {"tag": 1, "rate": 8000, "channels": 1, "bits": 16, "block_align": 2, "avg_bytes": 16000,
             "extra": ""},
            _acm, lambda v: (v["rate"], min(v["channels"], 2))),
    _Format("mp2", "MPEG-1/2 Audio Layer II; decodes any MPEG audio", _T.MP2, dict(_MPEG),
            lambda e, v: e.SetFormatMP2(v["rate"], v["bitrate"], v["channels"]), _mpeg_codec),
    _Format("mp3", "MPEG Audio Layer III; decodes any MPEG audio; info_tag=1 keeps the first frame for the "
            "LAME/Info tag (Encoder.info_tag())", _T.MP3,
            dict(_MPEG, lame="", preset=0, alt_preset=0, info_tag=0), _mp3, _mp3_codec),
    _Format("ogg", "Ogg Vorbis, managed bit rate or quality", _T.OGG,
            {"rate": 44100, "channels": 2, "bitrate": 128, "min_bitrate": 0, "max_bitrate": 0, "quality": -1},
            lambda e, v: e.SetFormatOggVorbis(v["rate"], v["channels"], v["bitrate"], v["min_bitrate"],
                                              v["max_bitrate"], v["quality"]), _both),
]}
_TEXT_OPTIONS = {"lame", "extra", "variant"}


def _public(options):
    return ["coded_channels" if name == "channels" else name for name in options]


def formats():
    """{format name: {option: default}} of every format, as Encoder and
    Decoder take the options."""
    return {name: dict(zip(_public(f.options), f.options.values())) for name, f in _FORMATS.items()}


def _lookup(format, direction, options):
    f = _FORMATS.get(format) if isinstance(format, str) else None
    if f is None:
        raise ValueError("cannot %s %r: no such format (formats: %s)" % (direction, format, ", ".join(_FORMATS)))
    values = dict(f.options)
    given = []
    for key, value in options.items():
        name = key.replace("-", "_")
        name = "channels" if name == "coded_channels" else "coded_channels" if name == "channels" else name
        if name not in f.options:
            raise TypeError("%s has no option %r (options: %s)" % (format, key, ", ".join(_public(f.options)) or "none"))
        if name in _TEXT_OPTIONS:
            if not isinstance(value, (str, bytes, bytearray)) or (name != "extra" and not isinstance(value, str)):
                raise TypeError("%s: option %s takes text, not %s" % (format, name, type(value).__name__))
        else:
            if name == "info_tag" and isinstance(value, bool):
                value = int(value)
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError("%s: option %s takes an integer, not %r" % (format, name, value))
            limit = 1 << 15 if name == "quality" else 1 << 31
            if not -limit <= value < limit:
                raise OverflowError("%s: option %s=%d does not fit its %d-bit parameter"
                                    % (format, name, value, 16 if name == "quality" else 32))
        values[name] = value
        if value != f.options[name]:
            given.append(name)
    return f, values, given


def _check_pcm(format, direction, samplerate, channels):
    for name, value in (("samplerate", samplerate), ("channels", channels)):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("%s: %s takes an integer, not %r" % (format, name, value))
        if not -(1 << 31) <= value < (1 << 31):
            raise OverflowError("%s: %s=%d does not fit a 32-bit integer" % (format, name, value))


# The engine's rate converters (its Resampler property) by the zanthe2
# program's names.
_RESAMPLERS = {"classic": 0, "high": 1, "very-high": 2}


def _resampler(value):
    if isinstance(value, str) and value in _RESAMPLERS:
        return _RESAMPLERS[value]
    if isinstance(value, int) and not isinstance(value, bool) and value in _RESAMPLERS.values():
        return value
    raise ValueError("resampler %r: one of %s (or RS_CLASSIC, RS_HIGH, RS_VERY_HIGH)"
                     % (value, ", ".join(_RESAMPLERS)))


def _try(f, encode, samplerate, channels, values, resampler=0):
    """A set-up engine, or None when the engine refuses it."""
    engine = Dispatch("QelZanthe2.Zanthe2")
    engine.SetFormatArray(samplerate, channels)
    engine.Resampler = resampler
    f.select(engine, values)
    if encode:
        engine.InitEncoder(f.type)
        ready = _lib.qz_encoder_ready(engine._handle) == 1
    else:
        engine.InitDecoder(f.type)
        ready = _lib.qz_decoder_ready(engine._handle) == 1
    return engine if ready else None


def _open(format, encode, samplerate, channels, options, resampler):
    direction = "encode" if encode else "decode"
    resampler = _resampler(resampler)
    f, values, given = _lookup(format, direction, options)
    if samplerate is None or channels is None:
        rate, ch = f.codec(values)
        samplerate = rate if samplerate is None else samplerate
        channels = ch if channels is None else channels
    _check_pcm(format, direction, samplerate, channels)
    engine = _try(f, encode, samplerate, channels, values, resampler)
    if engine is not None:
        return engine, samplerate, channels
    # Find what to blame: an option the set-up takes at its default, else
    # the PCM side's rate or channels, else the combination.
    for name in given:
        trial = dict(values)
        trial[name] = f.options[name]
        if _try(f, encode, samplerate, channels, trial, resampler) is not None:
            raise SetupError(format, direction, _public([name])[0], values[name], "with the other settings as given")
    rate, ch = f.codec(values)
    if samplerate != rate and _try(f, encode, rate, channels, values, resampler) is not None:
        raise SetupError(format, direction, "samplerate", samplerate, "of the PCM side")
    if channels != ch and _try(f, encode, samplerate, ch, values, resampler) is not None:
        raise SetupError(format, direction, "channels", channels, "of the PCM side")
    settings = ", ".join("%s=%r" % kv for kv in zip(_public(values), values.values()))
    detail = "samplerate=%r, channels=%r, %s" % (samplerate, channels, settings or "no options")
    if format == "mp3" and encode:
        detail += "; the MP3 encoder library may be missing: " + _mp3_library_reason()
    raise SetupError(format, direction, None, None, detail)


def _mp3_library_reason():
    return _lib.qz_mp3_library_status().decode("utf-8", "replace")


# --- Samples in -------------------------------------------------------------------

def _floats_to_int16(a):
    # As soundfile writes float data to 16-bit PCM: scaled by 32768, rounded
    # down, clipped; NaN is silence, as the zanthe2 program reads it.
    with _np.errstate(invalid="ignore"):
        v = _np.floor(a.astype(_np.float64, copy=False) * 32768.0)
        v = _np.where(_np.isnan(v), 0.0, v)
    return _np.clip(v, -32768, 32767).astype(_np.int16)


def _sample_bytes(samples, channels):
    """(bytes of native 16-bit samples, sample count) of what encode() takes."""
    if samples is None:
        return None, 0
    if type(samples) is bytes:
        if len(samples) % 2:
            raise ValueError("a buffer of 16-bit samples has an even number of bytes")
        return samples, len(samples) >> 1
    if _np is not None and isinstance(samples, _np.ndarray):
        if samples.ndim == 2:
            if samples.shape[1] != channels:
                raise ValueError("samples of shape %s for %d channel(s): frames are rows of one value per "
                                 "channel" % (samples.shape, channels))
        elif samples.ndim > 2:
            raise ValueError("samples have %d dimensions; 1 (interleaved) or 2 (frames, channels)" % samples.ndim)
        kind = samples.dtype.kind
        if kind == "i" and samples.dtype.itemsize == 2:
            if not samples.dtype.isnative:
                samples = samples.astype(_np.int16)
        elif kind == "f":
            samples = _floats_to_int16(samples)
        else:
            raise TypeError("samples of dtype %s: int16 (any byte order), float32 or float64" % samples.dtype)
        return samples.tobytes(), samples.size
    if isinstance(samples, (list, tuple)):
        samples = array.array("h", samples)
    try:
        view = memoryview(samples)
    except TypeError:
        raise TypeError("samples must be a numpy array, array('h') or a buffer of 16-bit values, not %s"
                        % type(samples).__name__) from None
    if view.format not in ("h", "<h", "=h", "@h", "B", "b", "c"):
        raise TypeError("samples of buffer format %r: 16-bit signed values ('h') or raw bytes" % view.format)
    data = view.tobytes()
    if len(data) % 2:
        raise ValueError("a buffer of 16-bit samples has an even number of bytes")
    return data, len(data) >> 1


def _byte_input(data):
    if type(data) is bytes:
        return data
    if data is None:
        return b""
    try:
        return memoryview(data).tobytes()
    except TypeError:
        raise TypeError("data must be bytes or a buffer, not %s" % type(data).__name__) from None


# --- Objects ----------------------------------------------------------------------

class _Stream(_engine.Stream):
    # The data calls (encode, _encode_end, _decode_bytes) are compiled; this
    # side sets the engine up, converts what is not plain 16-bit samples and
    # raises the package's errors.

    def _bind(self, engine, type):
        self._type = type
        self._restart = False
        self._engine = engine
        self._handle = engine._handle
        self._set_handle(engine._handle, getattr(self, "channels", None) or 0)

    def _fail(self, hr):
        raise QelZanthe2Error(hr, "%s %s" % (self._verb, self.format))

    def close(self):
        """Releases the engine; the object takes no more calls."""
        self._set_handle(0, 0)
        self._engine = None
        self._handle = None

    def _closed(self):
        raise ValueError("%s of %s is closed" % (type(self).__name__, self.format))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        opts = "".join(", %s=%r" % kv for kv in self.options.items())
        return "%s(%r, samplerate=%r, channels=%r%s)" % (type(self).__name__, self.format, self.samplerate,
                                                        self.channels, opts)


class Encoder(_Stream):
    """Encodes 16-bit PCM of `samplerate` Hz and `channels` channels to
    `format` (a name of `formats()`), with that format's options.

    A set-up the engine refuses raises SetupError naming the format, the
    option and its value; an unknown option raises TypeError.

    `resampler` chooses how the rate is changed when the format's differs
    from `samplerate`: "high" (band-limited, the engine's default),
    "very-high" (band-limited, a longer filter) or "classic" (the engine's
    own linear interpolation), as the zanthe2 program names them."""

    _verb = "encode"

    def __init__(self, format, samplerate, channels, *, resampler="high", **options):
        engine, self.samplerate, self.channels = _open(format, True, samplerate, channels, options, resampler)
        self.format = format
        self.options = options
        self._bind(engine, _FORMATS[format].type)

    # encode(samples) is the compiled one; what it cannot take as it is
    # comes here.
    def _samples(self, samples):
        return _sample_bytes(samples, self.channels)[0] or b""

    def _reopen(self):
        self._engine.InitEncoder(self._type)

    def flush(self):
        """Ends the stream: the bytes of everything still held. The encoder
        then takes a new stream."""
        if self._handle is None:
            self._closed()
        out = self._encode_end()
        if self.format == "mp3":
            self._tag = self._read_tag()
        # The next stream starts from a fresh codec.
        self._restart = True
        return out


    def _read_tag(self):
        out = ctypes.c_void_p()
        count = ctypes.c_int64()
        hr = _lib.qz_mp3_info_tag(self._handle, ctypes.byref(out), ctypes.byref(count))
        try:
            if hr < 0:
                raise QelZanthe2Error(hr, "mp3 info tag")
            return ctypes.string_at(out.value, count.value) if count.value else b""
        finally:
            _lib.qz_free(out)

    def info_tag(self):
        """MP3 with info_tag=1: after flush(), the finished LAME/Info tag
        frame, to be written over the stream's first frame (which was kept
        blank for it); b"" when none was asked for or the frames are too
        small to hold one."""
        return getattr(self, "_tag", b"")


_SELF_DESCRIBING = {"mp2", "mp3", "ogg"}


class Decoder(_Stream):
    """Decodes `format` to 16-bit PCM of `samplerate` Hz and `channels`
    channels. Left out, they are the coded stream's own: for mp2, mp3 and
    ogg as the stream's first header tells them (until then samplerate and
    channels are None, and decode() holds the bytes and returns an empty
    one-dimensional array; the call that completes the header returns all
    held so far; pass `channels` to have every result shaped alike from the
    first),
    for the other formats as their options give them (rate, coded_channels).
    `resampler` as for Encoder.

    decode() returns numpy arrays of `dtype` (int16, or float32/float64
    scaled by 1/32768 as soundfile reads them), shape (frames,) for one
    channel and (frames, channels) for more; without numpy, array('h').
    A stream the engine refuses (a header outside its rates) raises
    SetupError with the engine's reason as soon as it is refused; a stream
    that ends (flush()) with no audio from non-empty input (garbage, a
    stream of another format, one cut before its first frame) raises
    DecodeError naming what the format expected."""

    _verb = "decode"
    # The compiled decode() takes the common case (int16 results of a
    # stream whose channels are known); _decode_slow the rest.
    decode = _engine.Stream._decode

    def __init__(self, format, samplerate=None, channels=None, *, dtype="int16", resampler="high", **options):
        if _np is not None:
            self.dtype = _np.dtype(dtype)
            if self.dtype not in (_np.int16, _np.float32, _np.float64):
                raise TypeError("Decoder dtype %s: int16, float32 or float64" % self.dtype)
        elif dtype != "int16":
            raise TypeError("Decoder dtype %s needs numpy" % dtype)
        engine, rate, ch = _open(format, False, samplerate, channels, options, resampler)
        self.format = format
        self.options = options
        self._resampler = resampler
        self._bind(engine, _FORMATS[format].type)
        # A self-describing stream is first read by this engine, set up for
        # any PCM, until its header tells the stream's rate and channels.
        self._asked = (samplerate, channels)
        self._held = [] if format in _SELF_DESCRIBING and None in self._asked else None
        self.samplerate, self.channels = (None, None) if self._held is not None else (rate, ch)
        self._configure_output()

    def _configure_output(self):
        fast = _np is not None and self.dtype == _np.int16 and self._held is None
        self._set_handle(self._handle or 0, self.channels or 0)
        self._set_output(_np.frombuffer if _np is not None else None, self.dtype if _np is not None else None,
                         not fast)

    def _reopen(self):
        self._engine.InitDecoder(self._type)

    @property
    def stream_samplerate(self):
        """The rate of the stream being decoded, once it has told it (else 0)."""
        return _lib.qz_stream_frequency(self._handle) if self._handle is not None else 0

    @property
    def stream_channels(self):
        """The channel count of the stream being decoded, once told (else 0)."""
        return _lib.qz_stream_channels(self._handle) if self._handle is not None else 0

    def _out(self, raw):
        if _np is None:
            out = array.array("h")
            out.frombytes(raw)
            return out
        out = _np.frombuffer(raw, dtype=_np.int16)
        if self.dtype != _np.int16:
            out = out.astype(self.dtype) / self.dtype.type(32768)
        if (self.channels or 1) > 1:
            out = out.reshape(-1, self.channels)
        return out

    def _refused(self):
        reason = _lib.qz_decoder_refusal(self._handle)
        if reason:
            raise SetupError(self.format, "decode", None, None, reason.decode("utf-8", "replace"))

    def _start(self, rate, channels):
        """The engine for the stream's own rate and channels, where asked."""
        samplerate = self._asked[0] if self._asked[0] is not None else rate
        channels = self._asked[1] if self._asked[1] is not None else min(max(channels, 1), 2)
        engine, self.samplerate, self.channels = _open(self.format, False, samplerate, channels, self.options,
                                                       self._resampler)
        self._bind(engine, self._type)
        held, self._held = b"".join(self._held), None
        self._count(0, 0)  # what the probing engine took and made is not this stream's
        self._configure_output()
        return held

    def _probe(self, data):
        """Bytes to decode now, or None while the stream has not told its
        format (the bytes are held)."""
        self._held.append(data)
        if data:
            self._decode_bytes(data)
            self._refused()
        rate, ch = self.stream_samplerate, self.stream_channels
        return self._start(rate, ch) if rate > 0 and ch > 0 else None

    def _empty(self):
        self._refused()
        return self._out(b"")

    def _decode_slow(self, data):
        if self._handle is None:
            self._closed()
        data = _byte_input(data)
        if self._held is not None:
            data = self._probe(data)
            if data is None:
                return self._out(b"")
        if not data:
            # An empty block would end the stream.
            return self._out(b"")
        out = self._decode_bytes(data)
        if not out:
            self._refused()
        return self._out(out)

    def flush(self):
        """Ends the stream: the samples of everything still held. The decoder
        then takes a new stream."""
        if self._handle is None:
            self._closed()
        if self._held is not None:
            if not any(self._held):
                # No stream at all: nothing to tell, nothing to decode.
                self._held = []
                return self._out(b"")
            # A stream too short to tell its format: the format's defaults.
            rate, ch = _FORMATS[self.format].codec(_lookup(self.format, "decode", self.options)[1])
            held = self._start(rate, ch)
            if held:
                return _concat(self.decode(held), self.flush())
        out = self._out(self._decode_bytes(None))
        fed, made = self._count(0, 0)
        self._restart = True
        self._refused()
        if fed and not made:
            raise DecodeError(self.format, fed, _FORMATS[self.format].help.split(";")[0])
        return out


def _concat(a, b):
    if _np is None:
        return a + b
    return _np.concatenate([a, b])


# --- Files ------------------------------------------------------------------------

def _is_sound_file(path):
    import soundfile
    ext = os.path.splitext(str(path))[1][1:].upper()
    return ext in soundfile.available_formats()


def transcode(src, dst, format, *, direction=None, samplerate=None, channels=None, blocksize=16384,
              subtype="PCM_16", resampler="high", **options):
    """Encodes the sound file `src` to the byte stream `dst`, or decodes the
    byte stream `src` to the sound file `dst`, in `format` with its options.

    `direction` ("encode" or "decode") is found from the names when left
    out: the side whose suffix is the format's name is the coded side, else
    the side whose suffix soundfile knows (.wav, .flac ...) is the PCM side.
    With the mp3 option info_tag=1 the finished tag frame is written over
    the first frame. Encoding takes the file's rate and channels unless `samplerate`
    and `channels` say otherwise (the file must then have them); decoding
    writes `subtype` samples at the Decoder's rate and channels. Returns the
    number of bytes (encode) or frames (decode) written."""
    import soundfile
    if direction is None:
        # The side named after the format is the coded one (a.mp3 for mp3);
        # else the side soundfile knows is the PCM one.
        suffix = lambda p: os.path.splitext(str(p))[1][1:].lower()
        s, d = suffix(src) != format, suffix(dst) != format
        if s == d:
            s, d = _is_sound_file(src), _is_sound_file(dst)
        if s == d:
            raise ValueError("transcode cannot tell the PCM side of %r and %r: pass direction='encode' or "
                             "'decode'" % (str(src), str(dst)))
        direction = "encode" if s else "decode"
    if direction == "encode":
        with soundfile.SoundFile(src) as f:
            rate = f.samplerate if samplerate is None else samplerate
            ch = f.channels if channels is None else channels
            if (rate, ch) != (f.samplerate, f.channels):
                raise ValueError("%s holds %d Hz, %d channel(s), not %d Hz, %d channel(s)"
                                 % (src, f.samplerate, f.channels, rate, ch))
            written = 0
            with Encoder(format, rate, ch, resampler=resampler, **options) as enc, open(dst, "wb") as out:
                for block in f.blocks(blocksize, dtype="int16", always_2d=True):
                    written += out.write(enc.encode(block))
                written += out.write(enc.flush())
                tag = enc.info_tag()
                if tag:
                    out.seek(0)
                    out.write(tag)
            return written
    if direction != "decode":
        raise ValueError("direction is 'encode' or 'decode', not %r" % (direction,))
    with Decoder(format, samplerate, channels, resampler=resampler, **options) as dec, open(src, "rb") as f, \
            soundfile.SoundFile(dst, "w", dec.samplerate, dec.channels, subtype) as out:
        frames = 0
        while True:
            block = f.read(blocksize)
            pcm = dec.decode(block) if block else dec.flush()
            out.write(pcm)
            frames += len(pcm)
            if not block:
                return frames
