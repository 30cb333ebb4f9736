"""python3 -m qelzanthe2.batch SOURCES... --to DIR --format F [format options]
[--scheduler ADDRESS | --workers N]

Transcodes every source (files, directories walked, @FILE lists of paths)
into DIR on a Dask cluster. Exit status: 0 when every file is transcoded or
up to date, 1 when some failed (see the report), 2 for a usage error."""

import argparse
import sys

from . import EXTENSIONS, FormatError, transcode_batch

# The format options, named as the zanthe2 program names them.
_INT_OPTIONS = ("rate", "channels", "bits", "bitrate", "min-bitrate", "max-bitrate", "quality", "preset",
                "alt-preset")
_TEXT_OPTIONS = ("lame",)


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m qelzanthe2.batch",
                                description="Transcodes sound files into DIR on a Dask cluster.",
                                epilog="formats: " + ", ".join(sorted(EXTENSIONS)) +
                                       ". Format options are those of `zanthe2 formats`, with its defaults.")
    p.add_argument("sources", nargs="+", metavar="SOURCE", help="a file, a directory (walked) or @FILE (a list)")
    p.add_argument("--to", required=True, metavar="DIR", help="the output directory")
    p.add_argument("--format", required=True, metavar="F", help="the target format")
    opts = p.add_argument_group("format options")
    for name in _INT_OPTIONS + _TEXT_OPTIONS:
        opts.add_argument("--" + name, dest="opt_" + name.replace("-", "_"), metavar="N" if name in _INT_OPTIONS
                          else "TEXT")
    src = p.add_argument_group("raw coded sources (.g721, .g723, .g726, .vox)")
    src.add_argument("--source-rate", metavar="HZ", help="their sample rate (8000)")
    src.add_argument("--source-bits", metavar="N", help="code width of .g723 (3) and .g726 (4)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--workers", type=int, metavar="N", help="worker processes of a local cluster (one a core)")
    p.add_argument("--force", action="store_true", help="redo outputs that are newer than their sources")
    p.add_argument("--csv", metavar="FILE", help="write the report as CSV")
    p.add_argument("--jsonl", metavar="FILE", help="write the report as JSON lines")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary line")
    return p


def main(argv=None):
    p = _parser()
    args = p.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        p.error("--workers takes 1 or more")
    options = {name: getattr(args, "opt_" + name.replace("-", "_")) for name in _INT_OPTIONS + _TEXT_OPTIONS}
    options = {k: v for k, v in options.items() if v is not None}
    source_options = {k: v for k, v in (("rate", args.source_rate), ("bits", args.source_bits)) if v is not None}
    try:
        report = transcode_batch(args.sources, args.to, args.format, options, source_options=source_options,
                                 scheduler=args.scheduler, workers=args.workers, force=args.force, csv=args.csv,
                                 jsonl=args.jsonl, progress=False if args.quiet else None)
    except FormatError as e:
        p.error(str(e))
    except OSError as e:
        print("qelzanthe2.batch: %s" % e, file=sys.stderr)
        return 2
    if not args.quiet:
        for row in report.failed:
            print("qelzanthe2.batch: %s: %s" % (row["source"], row["error"]), file=sys.stderr)
        print("qelzanthe2.batch: " + report.summary(), file=sys.stderr)
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
