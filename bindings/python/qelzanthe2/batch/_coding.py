"""The formats a batch writes and the raw coded streams it reads, over the
package's Encoder and Decoder. Options are named as the zanthe2 program
names them ("channels" is the coded stream's, "min-bitrate" has its dash),
so that a batch and `zanthe2 encode` given the same options code the same
bytes."""

import qelzanthe2 as qz

# Samples (16-bit values) handed to the engine per encoding call: the zanthe2
# program's default block. The rate converter's output depends on where the
# blocks are cut, so the batch cuts them where the program does.
BLOCK_SAMPLES = 4096
# Bytes of a raw coded source per decoding call, as the program reads them.
BLOCK_BYTES = 4096
# The program's rate converter (its --resampler default), for the same reason.
RESAMPLER = "high"

# The formats a batch writes and their outputs' extensions: the coded stream
# itself, or for the WAV formats a WAVE file around it.
EXTENSIONS = {"g721": ".g721", "g723": ".g723", "g726": ".g726", "vox": ".vox", "mp2": ".mp2", "mp3": ".mp3",
              "ogg": ".ogg", "pcm": ".wav", "alaw": ".wav", "ulaw": ".wav", "gsm": ".wav", "adpcm": ".wav",
              "dsp": ".wav", "acm": ".wav"}
# The formats written as WAVE files.
WAVE_FORMATS = frozenset(f for f, ext in EXTENSIONS.items() if ext == ".wav")
# Raw coded streams, known by their extension, that the batch decodes before
# encoding; everything else is read as a sound file.
RAW_SOURCES = {".g721": "g721", ".g723": "g723", ".g726": "g726", ".vox": "vox"}


class FormatError(ValueError):
    """A format or option the batch does not know, or a value it refuses."""


def find_format(name):
    name = str(name).lower()
    if name not in EXTENSIONS:
        raise FormatError("no format %r; the batch writes %s" % (name, ", ".join(sorted(EXTENSIONS))))
    return name


def _keyword(name):
    """A program option's name as Encoder and Decoder take it."""
    name = str(name).replace("-", "_")
    return "coded_channels" if name == "channels" else name


def program_name(keyword):
    return ("channels" if keyword == "coded_channels" else keyword).replace("_", "-")


def program_options(formats):
    """{program option name: default} over the given formats: the options a
    command line offers."""
    out = {}
    for fmt in formats:
        for keyword, default in qz.formats()[fmt].items():
            out.setdefault(program_name(keyword), default)
    return out


def _options(fmt, options):
    """Program-style options -> the Encoder's and Decoder's keywords, numbers
    taken from text as the command line gives them."""
    known = qz.formats()[fmt]
    out = {}
    for key, value in (options or {}).items():
        public = _keyword(key)
        if public not in known:
            program = ["--" + program_name(o) for o in known]
            raise FormatError("%s takes %s, not --%s" % (fmt, ", ".join(program) or "no options",
                                                          str(key).replace("_", "-")))
        if isinstance(known[public], str):
            out[public] = str(value)
        else:
            try:
                out[public] = value if isinstance(value, int) and not isinstance(value, bool) else int(str(value), 10)
            except ValueError:
                raise FormatError("--%s takes a whole number, not %r" % (str(key).replace("_", "-"), value)) from None
    return out


def encoder_options(fmt, options):
    """The keywords for Encoder from program-style options, checked by
    setting the format up once, so that a refused option fails the batch
    before it runs. Where the rate is left to follow each input, a refusal at
    the format's default rate says nothing of the inputs, and the files
    report it themselves."""
    kwargs = _options(fmt, options)
    check_rate(fmt, kwargs)
    try:
        qz.Encoder(fmt, None, None, **coded_options(fmt, kwargs, 0, 0)).close()
    except (qz.QelZanthe2Error, FormatError) as e:
        from .._codec import _catalogue
        info = _catalogue()[fmt][0]
        if "rate" in kwargs or info.rate_count == 1:
            raise FormatError(str(e)) from None
    except (TypeError, ValueError, OverflowError) as e:
        raise FormatError(str(e)) from None
    return kwargs


def check_rate(fmt, kwargs):
    """Refuses a given rate the format does not code (FormatError)."""
    coded_options(fmt, kwargs, 0, 0)


def coded_options(fmt, kwargs, rate, channels):
    """The keywords the program codes an input of `rate` Hz and `channels`
    with: the given ones, and the rest chosen for the input as the engine's
    catalogue chooses them. Raises FormatError where the format cannot take
    what was given."""
    from .._codec import _catalogue, _choose
    given = {program_name(k): v for k, v in kwargs.items() if program_name(k) in
             {name for name, *_ in _catalogue()[fmt][1]}}
    try:
        chosen = _choose(fmt, rate, channels, given)
    except ValueError as e:
        raise FormatError(str(e)) from None
    out = dict(kwargs)
    for name, numeric, role, _ in _catalogue()[fmt][1]:
        # The rate, channels and bit rate are those that follow the input.
        if role in (1, 2, 3) and numeric:
            value = int(chosen[name])
            if _keyword(name) in out or value != int(dict((n, d) for n, _, _, d in _catalogue()[fmt][1])[name]) \
                    or rate > 0:
                out[_keyword(name)] = value
    return out


def encoder(fmt, kwargs, rate, channels):
    """An Encoder for PCM at `rate` Hz, `channels`; None for both: the
    format's own. MP3 files carry the LAME/Info tag unless info_tag=0 is
    given, as the program writes them."""
    if fmt == "mp3" and "info_tag" in qz.formats()["mp3"] and "info_tag" not in kwargs:
        kwargs = dict(kwargs, info_tag=1)
    return qz.Encoder(fmt, rate, channels, resampler=RESAMPLER, **kwargs)


def raw_decoder(ext, source_options):
    """The Decoder of a raw coded source, at its stream's own rate and
    channels; of source_options (program names) it takes those it knows."""
    fmt = RAW_SOURCES[ext]
    known = qz.formats()[fmt]
    return qz.Decoder(fmt, resampler=RESAMPLER,
                      **_options(fmt, {k: v for k, v in source_options.items() if _keyword(k) in known}))


def wave_record(encoder):
    """The WAV format record (format chunk bytes) of an Encoder of a WAV format."""
    import ctypes
    from .._capi import lib
    out = ctypes.c_void_p()
    count = ctypes.c_int64()
    hr = lib.qz_wave_format(encoder._handle, ctypes.byref(out), ctypes.byref(count))
    try:
        if hr < 0:
            raise qz.QelZanthe2Error(hr, "wave format")
        return ctypes.string_at(out.value, count.value)
    finally:
        lib.qz_free(out)


class WaveWriter:
    """A WAVE file of a WAV format's coded stream, laid out as the program
    writes it: the format chunk (16 bytes for PCM, else the record with its
    extra bytes), a fact chunk of coded frames for compressed formats, the
    data chunk; sizes patched at the end."""

    def __init__(self, out, record):
        import struct
        self._out, self._struct = out, struct
        record = bytearray(record[:180])
        tag, _, rate, avg, align = struct.unpack_from("<HHIIH", record)
        extra = struct.unpack_from("<H", record, 16)[0] if len(record) >= 18 else 0
        # A record without its average byte rate gets the one its blocks give.
        if avg == 0 and align > 0 and extra >= 2 and len(record) >= 20:
            per_block = struct.unpack_from("<H", record, 18)[0]
            if per_block:
                struct.pack_into("<I", record, 8, (rate * align + per_block // 2) // per_block)
        self.rate = rate
        fmt_bytes = 16 if tag == 1 else 18 + min(extra, 162)
        body = bytes(record[:fmt_bytes]).ljust(fmt_bytes, b"\0")
        head = b"RIFF\0\0\0\0WAVEfmt " + struct.pack("<I", fmt_bytes) + body + (b"\0" if fmt_bytes % 2 else b"")
        self._fact_at = None
        if tag != 1:
            self._fact_at = len(head) + 8
            head += b"fact" + struct.pack("<II", 4, 0)
        head += b"data\0\0\0\0"
        self._data_at = len(head)
        self._data = 0
        out.write(head)

    def write(self, data):
        self._data += len(data)
        return self._out.write(data)

    def finish(self, frames, array_rate):
        """frames: PCM frames encoded, at the PCM side's rate."""
        pack = self._struct.pack
        if self._data % 2:
            self._out.write(b"\0")
        coded = (frames * self.rate + array_rate // 2) // array_rate if self.rate > 0 and array_rate > 0 else frames
        for at, value in ((4, self._data_at - 8 + self._data + self._data % 2), (self._data_at - 4, self._data),
                          (self._fact_at, coded)):
            if at is not None:
                self._out.seek(at)
                self._out.write(pack("<I", min(value, 0xFFFFFFFF)))
        self._out.seek(0, 2)
