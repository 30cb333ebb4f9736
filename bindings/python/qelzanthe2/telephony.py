"""The engine's telephony coders in audioop's style: fragments of `width`-byte
samples (1 to 4, as audioop takes them) at 8000 Hz, mono, and a state that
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
from ._codec import Decoder as _Decoder, Encoder as _Encoder

__all__ = ["CoderState", "lin2g726", "g7262lin", "lin2gsm", "gsm2lin", "lin2vox", "vox2lin"]

_RATE = 8000


class CoderState:
    """One direction of one stream of a telephony coder (see the module)."""

    def __init__(self, encode, format, width, **options):
        self.format = format
        self.options = options
        self.encoding = encode
        self._width = width
        if encode:
            self._coder = _Encoder(format, _RATE, 1, **options)
        else:
            self._coder = _Decoder(format, _RATE, 1, dtype="int16", **options)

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
