#include "CommandLine.h"

#include <utility>

namespace qel::cli {

namespace {

// "--name=value" or "--name value": splits off the value when it is inline.
bool SplitOption(const std::string& arg, std::string& name, std::string& value, bool& inlineValue) {
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return false;
    const size_t eq = arg.find('=');
    inlineValue = eq != std::string::npos;
    name = arg.substr(2, inlineValue ? eq - 2 : std::string::npos);
    value = inlineValue ? arg.substr(eq + 1) : std::string();
    return true;
}

// The job's own options and what they accept; a format's options carry
// theirs in the format table (Formats.cpp).
struct JobOption {
    const char* name;
    ValueRange range;
    int32_t JobArgs::*field;
};

const std::vector<JobOption>& JobOptions() {
    static const std::vector<JobOption> options = {
        // Large blocks cost only what the input holds: the program reads
        // into a buffer that grows with the data.
        {"block", ValueRange::Between(1, INT32_MAX), &JobArgs::block},
        {"array-rate", EngineRates(), &JobArgs::arrayRate},
        {"array-channels", EngineChannels(), &JobArgs::arrayChannels},
    };
    return options;
}

const JobOption* FindJobOption(std::string_view name) {
    for (const JobOption& o : JobOptions())
        if (name == o.name) return &o;
    return nullptr;
}

// --resampler names and the engine's ResamplerConstants values.
struct ResamplerName {
    const char* name;
    int32_t value;
};
constexpr ResamplerName kResamplers[] = {{"classic", 0}, {"high", 1}, {"very-high", 2}};

std::string FormatNames() {
    std::string names;
    for (const FormatEntry& f : Formats()) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

}  // namespace

bool CCommandLine::Fail(std::string message) {
    m_error = std::move(message);
    return false;
}

bool CCommandLine::Parse(const std::vector<std::string>& args) {
    m_job = JobArgs{};
    if (args.empty()) return Fail("no command given (try 'zanthe2 --help')");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        m_job.command = Command::kHelp;
        return true;
    }
    if (cmd == "--version" || cmd == "version") {
        m_job.command = Command::kVersion;
        return true;
    }
    if (cmd == "formats") {
        if (args.size() > 1) return Fail("'formats' takes no arguments");
        m_job.command = Command::kFormats;
        return true;
    }
    if (cmd == "encode" || cmd == "decode") {
        m_job.command = cmd == "encode" ? Command::kEncode : Command::kDecode;
        return ParseJob(args, 1);
    }
    if (cmd == "probe") return ParseProbe(args, 1);
    if (cmd == "register" || cmd == "unregister") {
        if (args.size() > 2) return Fail("'" + cmd + "' takes at most one argument, the library");
        m_job.command = cmd == "register" ? Command::kRegister : Command::kUnregister;
        if (args.size() == 2) m_job.input = args[1];
        return true;
    }
    if (cmd == "lame") {
        m_job.command = Command::kLame;
        return ParseLame(args, 1);
    }
    return Fail("unknown command '" + cmd + "' (try 'zanthe2 --help')");
}

bool CCommandLine::ParseJob(const std::vector<std::string>& args, size_t at) {
    struct Given {
        std::string name, value;
    };
    std::vector<Given> formatOptions;
    std::vector<std::string> files;
    std::string formatName;
    for (size_t i = at; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name, value;
        bool inlineValue = false;
        if (arg == "-t") {
            if (i + 1 >= args.size()) return Fail("-t needs a type (wav, raw, flac, ...)");
            m_job.type = args[++i];
            continue;
        }
        if (arg == "-" || !SplitOption(arg, name, value, inlineValue)) {
            files.push_back(arg);
            continue;
        }
        if (name == "quiet" || name == "help") {
            if (inlineValue) return Fail("--" + name + " takes no value");
            if (name == "help") {
                m_job.command = Command::kHelp;
                return true;
            }
            m_job.quiet = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) return Fail("--" + name + " needs a value");
            value = args[++i];
        }
        if (name == "format") {
            formatName = value;
        } else if (name == "resampler") {
            const ResamplerName* found = nullptr;
            for (const ResamplerName& r : kResamplers)
                if (value == r.name) found = &r;
            if (!found) return Fail("--resampler '" + value + "' is not one of classic, high, very-high");
            m_job.resampler = found->value;
        } else if (name == "type") {
            m_job.type = value;
        } else if (const JobOption* o = FindJobOption(name)) {
            int32_t n = 0;
            if (!o->range.Accepts(value, n)) return Fail(RangeMessage(name, o->range, value));
            m_job.*(o->field) = n;
        } else {
            formatOptions.push_back({name, value});
        }
    }
    // A decode without --format (or with --format auto) tells the format
    // from the input; it then takes no format options.
    const bool automatic = m_job.command == Command::kDecode && (formatName.empty() || formatName == "auto");
    if (formatName.empty() && !automatic) return Fail("--format is missing (one of: " + FormatNames() + ")");
    m_job.format = automatic ? nullptr : FindFormat(formatName);
    if (!automatic && !m_job.format)
        return Fail("unknown format '" + formatName + "' (one of: " + FormatNames() + ")");
    if (automatic && !formatOptions.empty())
        return Fail("--" + formatOptions.front().name + " needs --format (the input's format is told from its start)");
    if (m_job.format)
        for (const FormatOption& o : m_job.format->options) m_job.values.Set(o.name, o.defaultValue);
    for (const Given& g : formatOptions) {
        const FormatOption* o = FindOption(*m_job.format, g.name);
        if (!o) {
            return Fail("unknown option --" + g.name + " for format " + m_job.format->name +
                        " (see 'zanthe2 formats')");
        }
        int32_t n = 0;
        if (!o->range.Accepts(g.value, n)) return Fail(RangeMessage(g.name, o->range, g.value, m_job.format->name));
        if (m_job.format->type == MP3 && g.name == "lame") {
            const std::string why = LameArgumentsRefusal(g.value);
            if (!why.empty()) return Fail("--lame: " + why);
        }
        m_job.values.Set(g.name, g.value);
        m_job.values.MarkGiven(g.name);
    }
    if (files.size() != 2)
        return Fail("expected INPUT and OUTPUT, got " + std::to_string(files.size()) + " name(s)");
    m_job.input = files[0];
    m_job.output = files[1];
    return true;
}

bool CCommandLine::ParseProbe(const std::vector<std::string>& args, size_t at) {
    if (at >= args.size()) return Fail("probe needs 'mpeg' or 'ogg'");
    const std::string& what = args[at];
    size_t want = 0;
    if (what == "mpeg") {
        m_job.command = Command::kProbeMpeg;
        want = 3;
    } else if (what == "ogg") {
        m_job.command = Command::kProbeOgg;
        want = 5;
    } else {
        return Fail("unknown probe '" + what + "' (mpeg or ogg)");
    }
    if (args.size() - at - 1 != want) {
        return Fail(what == "mpeg" ? "usage: zanthe2 probe mpeg RATE CHANNELS BITRATE"
                                   : "usage: zanthe2 probe ogg RATE CHANNELS NOMINAL MIN MAX");
    }
    for (size_t i = at + 1; i < args.size(); ++i) {
        int32_t n = 0;
        if (!ParseInt32(args[i], n)) return Fail("'" + args[i] + "' is not a whole number");
        m_job.numbers.push_back(n);
    }
    return true;
}

bool CCommandLine::ParseLame(const std::vector<std::string>& args, size_t at) {
    for (size_t i = at; i < args.size(); ++i) {
        std::string name, value;
        bool inlineValue = false;
        if (!SplitOption(args[i], name, value, inlineValue))
            return Fail("unexpected argument '" + args[i] + "'");
        if (name != "options" && name != "preset" && name != "alt-preset")
            return Fail("unknown option --" + name + " for lame (--options, --preset, --alt-preset)");
        if (!inlineValue) {
            if (i + 1 >= args.size()) return Fail("--" + name + " needs a value");
            value = args[++i];
        }
        if (name == "options") {
            m_job.hasOptions = true;
            m_job.lameOptions = value;
            continue;
        }
        int32_t n = 0;
        const ValueRange range = name == "preset" ? PresetRange() : AltPresetRange();
        if (!range.Accepts(value, n)) return Fail(RangeMessage(name, range, value));
        if (name == "preset") {
            m_job.hasPreset = true;
            m_job.preset = n;
        } else {
            m_job.hasAltPreset = true;
            m_job.altPreset = n;
        }
    }
    return true;
}

std::string CCommandLine::HelpText() {
    return "usage:\n"
           "  zanthe2 encode --format F [format options] [job options] INPUT OUTPUT\n"
           "  zanthe2 decode [--format F [format options]] [job options] INPUT OUTPUT\n"
           "                                       without --format (or --format auto): a WAVE file,\n"
           "                                       Ogg Vorbis or MPEG audio, told from its first bytes\n"
           "  zanthe2 formats                      list the formats, their options and defaults\n"
           "  zanthe2 probe mpeg RATE CHANNELS BITRATE\n"
           "  zanthe2 probe ogg RATE CHANNELS NOMINAL MIN MAX\n"
           "                                       print whether the engine accepts the combination\n"
           "  zanthe2 lame [--options \"...\"] [--preset N] [--alt-preset N]\n"
           "                                       apply them (in that order) to new MP3 settings and\n"
           "                                       print every property as Name=value\n"
           "  zanthe2 register [LIBRARY]           write the registry entries of the engine library\n"
           "  zanthe2 unregister [LIBRARY]         remove them (LIBRARY: default libqelzanthe2.so.2,\n"
           "                                       found on the library path)\n"
           "  zanthe2 --help | --version\n"
           "\n"
           "The PCM side (INPUT of encode, OUTPUT of decode) is a sound file (WAV, AIFF, FLAC, ...;\n"
           "float is scaled, more than 2 channels are mixed down to stereo) or raw 16-bit little-endian\n"
           "PCM (.raw). An output's extension decides its type; '-' is raw, or a WAVE stream when stdin\n"
           "starts with one. The compressed side is the raw byte stream, or for the WAV formats a WAVE\n"
           "file when its name ends in .wav. '-' is stdin or stdout.\n"
           "Encoding codes at the input's rate and channels where the format takes them (else at the\n"
           "nearest it takes); decoding writes the stream's own unless --array-rate/--array-channels.\n"
           "\n"
           "job options:\n"
           "  -t, --type TYPE       type of '-' and of names without a known extension: wav, raw,\n"
           "                        or another sound file type (flac, aiff, au, ...)\n"
           "  --array-rate HZ       rate of the PCM side (encode: the input file's; decode: the\n"
           "                        stream's; raw input: the format's rate)\n"
           "  --array-channels N    channels of the PCM side (1 or 2; same defaults)\n"
           "  --block N             samples (encode) or bytes (decode) per engine call;\n"
           "                        default 4096\n"
           "  --resampler R         how the rate is changed between the PCM side and the format:\n"
           "                        classic (the engine's own converter), high (band-limited,\n"
           "                        the default) or very-high\n"
           "  --quiet               no progress bar and no summary\n"
           "\n"
           "formats: " +
           FormatNames() +
           " (options: zanthe2 formats)\n"
           "\n"
           "exit status: 0 done, 1 a read or write failed, or the input is damaged or held no audio\n"
           "of the format, 2 bad arguments (or an output that is the input), 3 a file could not be\n"
           "opened or is not a file (a FIFO, a device, a directory), 4 the engine refused the format\n"
           "(not ready after InitEncoder/InitDecoder)\n";
}

std::string CCommandLine::FormatsText() {
    // The rate and channel defaults are the selection methods'; encoding
    // replaces them with the input's where they are not given.
    std::string text =
        "(encoding: --rate and --channels not given follow the input where the format takes them)\n";
    for (const FormatEntry& f : Formats()) {
        text += std::string(f.name) + "  " + f.summary + "\n";
        for (const FormatOption& o : f.options)
            text += "    --" + std::string(o.name) + " (default " + o.defaultValue + ")  " + o.help + "\n";
    }
    return text;
}

}  // namespace qel::cli
