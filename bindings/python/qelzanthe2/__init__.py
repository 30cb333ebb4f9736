"""Python access to the QelZanthe2 audio codec engine.

By format name, numpy in and out:

    import qelzanthe2 as qz
    with qz.Encoder("g726", 8000, 1, bits=4) as enc:
        data = enc.encode(samples) + enc.flush()
    qz.transcode("speech.wav", "speech.g726", "g726", bits=4)

The engine object itself, as automation clients see it:

    engine = qz.Dispatch("QelZanthe2.Zanthe2")
    engine.SetFormatArray(8000, qz.MONO)
    engine.SetFormatG726(BitsPerSample=4)
    engine.InitEncoder(qz.G726)
    data = engine.EncodeArray(samples)   # bytes; samples: array('h'), bytes, any buffer
    data += engine.EncodeArray(None)     # the end of the stream

Methods and properties are called by name (in any case), with positional or
keyword arguments; left-out optional arguments take the design's defaults.
Sample arrays come back as array('h'), byte arrays as bytes. The library is
found through $QELZANTHE2_LIBRARY, $QELZANTHE2_PREFIX, the Python and
/usr/local prefixes, the library path, or the build tree of a checkout.
"""

# audioop needs no engine: it imports even where the engine library is missing,
# and the rest of the package then says why on first use.
from . import audioop  # noqa: E402,F401

try:
    from ._api import *  # noqa: E402,F401,F403
    from ._api import __all__  # noqa: E402
except ImportError as _e:
    if not getattr(_e, "engine_library_missing", False):
        raise
    _missing = str(_e)
    __all__ = []

    def __getattr__(name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise ImportError(_missing)


def __dir__():
    # The API only: not the modules and helpers the package is made of.
    return sorted(set(__all__) | {"audioop"} | ({"telephony"} if __all__ else set()))
