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

# The formats whose outputs are the coded stream itself, and their
# extensions. The WAV formats (pcm, alaw, gsm ...) need a WAVE container
# around the stream, which only the program writes today.
EXTENSIONS = {"g721": ".g721", "g723": ".g723", "g726": ".g726", "vox": ".vox", "mp2": ".mp2", "mp3": ".mp3",
              "ogg": ".ogg"}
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
    """The keywords for Encoder, checked by setting the format up once at its
    own rate and channels: a refused option fails the batch before it runs."""
    kwargs = _options(fmt, options)
    try:
        qz.Encoder(fmt, None, None, **kwargs).close()
    except (qz.QelZanthe2Error, TypeError, ValueError, OverflowError) as e:
        raise FormatError(str(e)) from None
    return kwargs


def encoder(fmt, kwargs, rate, channels):
    """An Encoder for PCM at `rate` Hz, `channels`; None for both: the
    format's own."""
    return qz.Encoder(fmt, rate, channels, **kwargs)


def raw_decoder(ext, source_options):
    """The Decoder of a raw coded source, at its stream's own rate and
    channels; of source_options (program names) it takes those it knows."""
    fmt = RAW_SOURCES[ext]
    known = qz.formats()[fmt]
    return qz.Decoder(fmt, **_options(fmt, {k: v for k, v in source_options.items() if _keyword(k) in known}))
