"""The engine's telephony coders in audioop's style: fragments of `width`-byte
samples (1 to 4, as audioop takes them), mono, at the coder's own rate
(8000 Hz; 16000 Hz for G.722: CoderState.samplerate), and a state that
carries the stream from call to call.

    data, state = lin2g726(fragment, 2, 3, None)     # 3-bit G.726, a new stream
    more, state = lin2g726(next_fragment, 2, 3, state)
    tail = state.flush()                             # what the coder still holds

The state is the coder itself (an engine mid-stream), not a value: each call
continues from the last call made with it. Samples (or bytes) short of one
frame of the format wait in the state for the next call; flush() ends the
stream and gives them. Widths other than 1 to 4 raise audioop.error; options
the engine refuses raise SetupError.
"""

from . import audioop as _audioop
from ._capi import lib as _lib
from ._codec import Decoder as _Decoder, Encoder as _Encoder, _find

__all__ = ["CoderState", "lin2g726", "g7262lin", "lin2gsm", "gsm2lin", "lin2vox", "vox2lin", "lin2g722",
           "g7222lin", "lin2g729", "g7292lin"]


def _rate(format):
    """The coder's own rate, as the catalogue gives it: the first rate it
    codes, else its rate option's default."""
    f = _find(format)
    if f.rate_count:
        return _lib.qz_format_rate(f.index, 0)
    return next(default for keyword, _, _, default in f.options.values() if keyword == "rate")


class CoderState:
    """One direction of one stream of a telephony coder (see the module)."""

    def __init__(self, encode, format, width, **options):
        self.format = format
        self.options = options
        self.encoding = encode
        self.samplerate = _rate(format)
        self._width = width
        if encode:
            self._coder = _Encoder(format, self.samplerate, 1, **options)
        else:
            self._coder = _Decoder(format, self.samplerate, 1, dtype="int16", **options)

    def _fits(self, options):
        return self._coder is not None and options == self.options

    def _encode(self, fragment, width):
        pcm = fragment if width == 2 else _audioop.lin2lin(fragment, width, 2)
        return self._coder.encode(bytes(pcm))

    def _decode(self, data, width):
        pcm = self._coder.decode(data).tobytes()
        return pcm if width == 2 else _audioop.lin2lin(pcm, 2, width)

    def flush(self):
        """Ends the stream: coded bytes (encoding) or samples of the last
        call's width (decoding) of what the coder still held."""
        if self._coder is None:
            raise ValueError("the %s stream has ended" % self.format)
        coder, self._coder = self._coder, None
        try:
            if self.encoding:
                return coder.flush()
            pcm = coder.flush().tobytes()
            return pcm if self._width == 2 else _audioop.lin2lin(pcm, 2, self._width)
        finally:
            coder.close()

    def __repr__(self):
        opts = "".join(", %s=%r" % kv for kv in self.options.items())
        return "<%s %s state%s%s>" % ("encoding" if self.encoding else "decoding", self.format, opts,
                                      "" if self._coder is not None else ", ended")


def _state(state, encode, format, width, options):
    if state is None:
        return CoderState(encode, format, width, **options)
    if not isinstance(state, CoderState) or state.encoding != encode or state.format != format:
        raise TypeError("state must be None or the state a %s call returned" % (
            ("lin2" + format) if encode else (format + "2lin")))
    if not state._fits(options):
        raise ValueError("the state's %s stream has ended or was started with other options (%r)"
                         % (format, state.options))
    state._width = width
    return state


def _encode(format, fragment, width, state, **options):
    _audioop.lin2lin(fragment, width, width)  # audioop's checks of width and frames, with its errors
    state = _state(state, True, format, width, options)
    return state._encode(fragment, width), state


def _decode(format, fragment, width, state, **options):
    _audioop.lin2lin(b"", width, width)  # audioop's check of the width
    state = _state(state, False, format, width, options)
    return state._decode(fragment, width), state


def lin2g726(fragment, width, bits, state):
    """G.726 ADPCM of `bits` (2 to 5) a sample; returns (bytes, state)."""
    return _encode("g726", fragment, width, state, bits=bits)


def g7262lin(fragment, width, bits, state):
    """Samples of `width` bytes from G.726 of `bits` a sample; returns
    (samples, state)."""
    return _decode("g726", fragment, width, state, bits=bits)


def lin2gsm(fragment, width, state):
    """GSM 6.10 (65-byte blocks of 320 samples, as WAV files hold it);
    returns (bytes, state)."""
    return _encode("gsm", fragment, width, state)


def gsm2lin(fragment, width, state):
    """Samples of `width` bytes from GSM 6.10 blocks; returns (samples,
    state)."""
    return _decode("gsm", fragment, width, state)


def lin2vox(fragment, width, state, variant="standard"):
    """VOX (OKI/Dialogic) ADPCM, 4 bits a sample; `variant` as the engine
    names them ('standard', 'sox', 'system'); returns (bytes, state)."""
    return _encode("vox", fragment, width, state, variant=variant)


def vox2lin(fragment, width, state, variant="standard"):
    """Samples of `width` bytes from VOX ADPCM; returns (samples, state)."""
    return _decode("vox", fragment, width, state, variant=variant)


def lin2g722(fragment, width, state, bitrate=64):
    """G.722 wideband ADPCM of 16000 Hz samples at `bitrate` kbit/s (64, 56
    or 48), one byte per two samples; returns (bytes, state)."""
    return _encode("g722", fragment, width, state, bitrate=bitrate)


def g7222lin(fragment, width, state, bitrate=64):
    """16000 Hz samples of `width` bytes from G.722; returns (samples,
    state)."""
    return _decode("g722", fragment, width, state, bitrate=bitrate)


def lin2g729(fragment, width, state):
    """G.729 Annex A, 10-byte frames of 80 samples; returns (bytes, state)."""
    return _encode("g729", fragment, width, state)


def g7292lin(fragment, width, state, packets=0):
    """Samples of `width` bytes from G.729 (Annex B silence frames taken);
    packets=1 when each fragment is one RTP payload; returns (samples,
    state)."""
    return _decode("g729", fragment, width, state, packets=packets)
