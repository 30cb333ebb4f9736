"""Operations on sound fragments, for code written against the standard
library's audioop (removed in Python 3.13): the same functions, arguments,
results, states and errors, so `from qelzanthe2 import audioop` is all a port
needs.

A fragment is a bytes-like object of signed samples of `width` bytes (1, 2,
3 or 4) in native byte order (3-byte samples little-endian), channels
interleaved. Bad fragments, widths and states raise `audioop.error` (or the
TypeError/ValueError the standard module raised for the same call). The
ADPCM coder is 4-bit IMA ADPCM without a header, its state
(predicted value, step index); ratecv's state is (phase, ((previous, current),
...) per channel).
"""

from ._audioop import (add, adpcm2lin, alaw2lin, avg, avgpp, bias, byteswap, cross, error, findfactor,  # noqa: F401
                       findfit, findmax, getsample, lin2adpcm, lin2alaw, lin2lin, lin2ulaw, max, maxpp, minmax, mul,
                       ratecv, reverse, rms, tomono, tostereo, ulaw2lin)

__all__ = ["add", "adpcm2lin", "alaw2lin", "avg", "avgpp", "bias", "byteswap", "cross", "error", "findfactor",
           "findfit", "findmax", "getsample", "lin2adpcm", "lin2alaw", "lin2lin", "lin2ulaw", "max", "maxpp",
           "minmax", "mul", "ratecv", "reverse", "rms", "tomono", "tostereo", "ulaw2lin"]
