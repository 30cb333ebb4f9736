/*
 * Turns the argument list into one filled-in job and produces the help, format and manual texts.
 * Parse picks the command by its first word and hands encode, decode, probe and lame to their own
 * parsers, which write into the shared m_job; a refusal goes through Fail, which stores the
 * message and returns false. Format options are collected first and judged afterwards, because
 * what they may hold depends on the format. The texts draw on the same format and command tables
 * as the parser, and the manual page is cut from the per-format text.
 */
#include "CommandLine.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "Help.h"

namespace qel::cli {

namespace {

// "--name=value" or "--name value": splits off the value when it is inline.
bool SplitOption(const std::string& arg, std::string& name, std::string& value, bool& inlineValue) {
    // Three characters make the shortest option ("--x"), so a bare "--" is not one.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return false;
    // The first '=' splits, so the value may hold more of them: "--lame=--abr=128" gives the name
    // "lame" and the value "--abr=128".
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
    // Points at the member that receives the value, so ParseJob can store these options with one
    // statement.
    int32_t JobArgs::*field;
};

// Built once on first use and not changed after, so the pointers FindJobOption returns stay valid.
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

// Null is no error here: ParseJob then keeps the name as a format option to be judged later.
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
// ParseJob's refusal spells these names out, so a new entry has to be added there too.
constexpr ResamplerName kResamplers[] = {{"classic", 0}, {"high", 1}, {"very-high", 2}};

std::string FormatNames() {
    std::string names;
    for (const FormatEntry& f : Formats()) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// sox's -C, given to the option of the format it stands for there: a bit
// rate in kbit/s (negative: the variable-rate quality), or its Vorbis quality
// scale of -1 to 10, which --quality takes in thousandths of 10.
bool CompressionOption(const FormatEntry& format, const std::string& text, std::string& name, std::string& value,
                       std::string& why) {
    const std::string shown = "-C " + text;
    // Quality is tried first, so a format with both options would take -C on the -1 to 10 scale.
    if (FindOption(format, "quality")) {
        double q = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, q);
        // The number has to use up the whole text, so "5x" is refused rather than read as 5.
        if (text.empty() || ec != std::errc() || ptr != end || q < -1 || q > 10) {
            why = shown + " for " + format.name + " takes a quality of -1 to 10, as sox's";
            return false;
        }
        name = "quality";
        // Rounding matters because 0.29 * 100 comes out just under 29 and a plain cast would give
        // 28; 4.5 becomes 450 and -1 becomes -100.
        value = std::to_string(static_cast<int32_t>(std::lround(q * 100)));
        return true;
    }
    if (FindOption(format, "bitrate")) {
        int32_t n = 0;
        if (!ParseInt32(text, n)) {
            why = shown + " for " + format.name + " takes a bit rate in kbit/s" +
                  (FindOption(format, "vbr-quality") ? " (or -0 to -9: a variable rate of that quality)" : "");
            return false;
        }
        // The sign is read from the text, since "-0" parses to plain 0 and would look like a bit
        // rate. "-2" becomes vbr-quality 2, while "192" stays a bit rate. How large the number may
        // be is left to the option's own range in ParseJob.
        if (text[0] == '-' && FindOption(format, "vbr-quality")) {
            name = "vbr-quality";
            value = text.substr(1);
        } else {
            name = "bitrate";
            value = text;
        }
        return true;
    }
    why = shown + ": " + format.name + " has no bit rate or quality to set";
    return false;
}

}  // namespace

bool CCommandLine::Fail(std::string message) {
    m_error = std::move(message);
    return false;
}

// On success m_job describes the whole request; on false it may be half filled, and only the
// message counts.
bool CCommandLine::Parse(const std::vector<std::string>& args) {
    // Starting from a fresh job keeps values of an earlier Parse on the same object out of this
    // one.
    m_job = JobArgs{};
    if (args.empty()) return Fail("no command given (try 'zanthe2 --help')");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        m_job.command = Command::kHelp;
        if (args.size() > 1) {
            if (!FindCommand(args[1])) return Fail("no command '" + args[1] + "' to help with (try 'zanthe2 --help')");
            m_job.helpTopic = args[1];
        }
        return true;
    }
    // COMMAND --help (or -h) anywhere among its arguments: that command's help.
    if (FindCommand(cmd)) {
        // This runs before the command's own parser, so "encode --help" works without the files
        // and the format that encoding asks for.
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--help" || args[i] == "-h") {
                m_job.command = Command::kHelp;
                m_job.helpTopic = cmd;
                return true;
            }
            // A value that happens to read "-h" (lame's) is not a help request.
            if (args[i] == "--lame" || args[i] == "--options") ++i;
        }
    }
    // The manual page, as the build writes it (not listed in the help).
    if (cmd == "--manpage") {
        m_job.command = Command::kManPage;
        return true;
    }
    if (cmd == "--version" || cmd == "version") {
        m_job.command = Command::kVersion;
        return true;
    }
    if (cmd == "formats") {
        if (args.size() > 2) return Fail("'formats' takes at most one argument, a format's name");
        m_job.command = Command::kFormats;
        if (args.size() == 2) {
            m_job.format = FindFormat(args[1]);
            if (!m_job.format) return Fail("unknown format '" + args[1] + "' (one of: " + FormatNames() + ")");
        }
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
        // Input stays empty when no library is named.
        if (args.size() == 2) m_job.input = args[1];
        return true;
    }
    if (cmd == "lame") {
        m_job.command = Command::kLame;
        return ParseLame(args, 1);
    }
    return Fail("unknown command '" + cmd + "' (try 'zanthe2 --help')");
}

// Works in two passes. The first walks the arguments, takes out file names and the job's own
// options and puts the rest aside; the second, with the format known, checks those against its
// table. An option may therefore stand before or after the --format it belongs to.
bool CCommandLine::ParseJob(const std::vector<std::string>& args, size_t at) {
    struct Given {
        std::string name, value;
    };
    std::vector<Given> formatOptions;
    std::vector<std::string> files;
    std::string formatName, compression;
    // Short options are looked up among this command's own. The pointer is used below without a
    // test, so both names must stay in the command table.
    const CommandHelp* command = FindCommand(m_job.command == Command::kEncode ? "encode" : "decode");
    for (size_t i = at; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name, value;
        bool inlineValue = false;
        // A short option stands for its long one; its value is joined
        // ("-r8000") or the next argument.
        std::string expanded;
        // A lone "-" is too short to match and stays a file name. A short option's value, joined
        // or separate, is put after an '=' behind the long name, so the code below handles it like
        // a typed "--name=value". The long name has to bring its own dashes for SplitOption to
        // accept it.
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            const OptionHelp* o = FindShortOption(*command, std::string_view(arg).substr(0, 2));
            if (!o) return Fail("unknown option " + arg + " (try 'zanthe2 " + command->name + " --help')");
            if (arg.size() > 2 && !*o->arg) return Fail(std::string(o->shortName) + " takes no value");
            expanded = o->longName;
            if (arg.size() > 2) expanded += "=" + arg.substr(2);
            else if (*o->arg && i + 1 >= args.size())
                return Fail(std::string(o->shortName) + " needs a value (" + o->longName + " " + o->arg + ")");
            else if (*o->arg) expanded += "=" + args[++i];
        }
        const std::string& option = expanded.empty() ? arg : expanded;
        // Whatever does not have the form of a long option counts as a file name, a bare "--"
        // included; their number is checked at the end.
        if (option == "-" || !SplitOption(option, name, value, inlineValue)) {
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
            // The next argument is taken as it stands, dashes or not, so "--lame -h" passes "-h"
            // on as the value.
            value = args[++i];
        }
        if (name == "format") {
            formatName = value;
        } else if (name == "compression") {
            compression = value;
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
            // These ranges do not depend on the format, so the value is checked and stored at
            // once.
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
    // A null format in a decode job means that the format is to be told from the input.
    m_job.format = automatic ? nullptr : FindFormat(formatName);
    if (!automatic && !m_job.format)
        return Fail("unknown format '" + formatName + "' (one of: " + FormatNames() + ")");
    if (automatic && !formatOptions.empty())
        return Fail("--" + formatOptions.front().name + " needs --format (the input's format is told from its start)");
    // Defaults go in first and the user's values over them. Only the latter are marked as given,
    // so a later step can tell a default rate, which may follow the input, from one the user asked
    // for.
    if (m_job.format)
        for (const FormatOption& o : m_job.format->options) m_job.values.Set(o.name, o.defaultValue);
    if (!compression.empty()) {
        std::string why;
        Given g;
        if (!CompressionOption(*m_job.format, compression, g.name, g.value, why)) return Fail(why);
        formatOptions.push_back(g);
    }
    // Runs in the order typed, with the option that -C stands for at the end, so that one is set
    // after a --bitrate or --quality typed beside it.
    for (const Given& g : formatOptions) {
        const FormatOption* o = FindOption(*m_job.format, g.name);
        if (!o) {
            return Fail("unknown option --" + g.name + " for format " + m_job.format->name +
                        " (see 'zanthe2 formats')");
        }
        int32_t n = 0;
        if (!o->range.Accepts(g.value, n)) return Fail(RangeMessage(g.name, o->range, g.value, m_job.format->name));
        if (m_job.format->type == MP3 && g.name == "lame") {
            // A value that passed its range can still be turned down for the arguments in it; an
            // empty answer means no objection.
            const std::string why = LameArgumentsRefusal(g.value);
            if (!why.empty()) return Fail("--lame: " + why);
        }
        m_job.values.Set(g.name, g.value);
        m_job.values.MarkGiven(g.name);
    }
    // A stray word, such as a value after an option that takes none, shows up here as a third
    // name.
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
    // `at` is below the size by the test above, so the subtraction cannot wrap. For "probe mpeg
    // 44100 2 128" it is 5 - 1 - 1 = 3, as wanted.
    if (args.size() - at - 1 != want) {
        return Fail(what == "mpeg" ? "usage: zanthe2 probe mpeg RATE CHANNELS BITRATE"
                                   : "usage: zanthe2 probe ogg RATE CHANNELS NOMINAL MIN MAX");
    }
    for (size_t i = at + 1; i < args.size(); ++i) {
        int32_t n = 0;
        // Only the form of the number is tested here, not whether the rate or channel count makes
        // sense.
        if (!ParseInt32(args[i], n)) return Fail("'" + args[i] + "' is not a whole number");
        m_job.numbers.push_back(n);
    }
    return true;
}

// Takes options only, no file names. An empty list is accepted and leaves the three has-flags
// unset; when an option is repeated, the last value stays.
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
            // The flag tells an empty option string from none at all, as the preset flags do for
            // their numbers.
            m_job.hasOptions = true;
            m_job.lameOptions = value;
            continue;
        }
        int32_t n = 0;
        // The two kinds of preset accept different numbers, so the range is picked by name before
        // the value is read.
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

// A topic that is no command, the empty one included, falls through to the general usage text.
std::string CCommandLine::HelpText(const std::string& topic) {
    if (const CommandHelp* c = FindCommand(topic)) {
        std::string text = CommandText(*c);
        if (topic == "encode" || topic == "decode") text += "\nformats: " + FormatNames() + "\n";
        return text;
    }
    return UsageText() + "\nformats: " + FormatNames() + " ('zanthe2 formats FORMAT' for one)\n";
}

namespace {

// What an option's default is as a job meets it: where the coded format
// follows the input, the input's.
std::string DefaultAsItApplies(const FormatEntry& f, const FormatOption& o) {
    // An empty default is shown as "none", so the help line does not end in a blank.
    const std::string plain = *o.defaultValue ? o.defaultValue : "none";
    if (!f.Encodes()) return plain;
    // The single-rate case must come first: such a format has no nearest rate to choose, so its
    // one rate is named. With several rates and a default of 8000, the text reads "the input's
    // rate when encoding (the nearest of those it codes); 8000 for raw PCM input", plus "and for
    // decoding" where the stream does not tell its rate.
    if (o.role == qel::OptionRole::kRate && (!f.rates.empty() || f.followsChannels)) {
        if (f.rates.size() == 1) return std::to_string(f.rates[0]) + " (what it codes; --rate asks for others)";
        return std::string("the input's rate when encoding") +
               (f.rates.empty() ? "" : " (the nearest of those it codes)") + "; " + plain + " for raw PCM input" +
               (f.Decodes() && f.container != FormatContainer::kSelfDescribing ? " and for decoding" : "");
    }
    if (o.role == qel::OptionRole::kChannels && f.followsChannels)
        return "the input's channels (1 or 2) when encoding; " + plain + " for raw PCM input";
    return plain;
}

const char* ContainerWords(FormatContainer c) {
    // The last arm takes in whatever is neither raw nor WAVE, so a new container kind would be
    // described as self-describing until it gets its own case.
    switch (c) {
        case FormatContainer::kRaw: return "a raw stream (nothing in it tells the rate)";
        case FormatContainer::kWave: return "a WAVE file when the name ends in .wav, else the raw data";
        default: return "a stream whose headers tell its rate and channels";
    }
}

}  // namespace

// ManPageText takes this text apart again: it relies on the first line reading "name: summary" and
// on each later line standing on its own. A change to that layout has to be made in both.
std::string CCommandLine::FormatText(const FormatEntry& f) {
    std::string text = std::string(f.name) + ": " + f.summary + "\n";
    std::string names = f.name;
    for (const char* a : f.aliases) names += ", " + std::string(a);
    text += "  names: " + names + "\n";
    // A format that does not encode is described as decoding, so an entry is expected to do at
    // least one of the two.
    text += std::string("  ") + (f.Encodes() && f.Decodes() ? "encodes and decodes" : f.Encodes() ? "encodes" : "decodes") +
            "; " + ContainerWords(f.container) + (*f.extension ? std::string(" (.") + f.extension + ")" : "") + "\n";
    // Rates are listed only for formats that encode, as they say what can be coded.
    if (!f.rates.empty() && f.Encodes())
        text += "  codes " + ListOf(f.rates.data(), f.rates.size()) + " Hz" +
                (f.strictRates ? "" : " (others when --rate asks)") + "\n";
    if (f.options.empty()) text += "  no options\n";
    for (const FormatOption& o : f.options) {
        text += "  --" + std::string(o.name) + "  " + o.help + "\n";
        text += "      takes " + o.range.Describe() + "; default: " + DefaultAsItApplies(f, o) + "\n";
    }
    if (*f.elsewhere) text += "  elsewhere: " + std::string(f.elsewhere) + "\n";
    return text;
}

std::string CCommandLine::ManPageText(const std::string& version) {
    // This paragraph is already roff, with its dashes escaped by hand; the per-format lines below
    // go through RoffText instead.
    std::string formats = "Encoding codes at the input's rate and channels where the format codes them; "
                          "\\-\\-rate and \\-\\-channels given win. 'zanthe2 formats FORMAT' prints the same.\n";
    for (const FormatEntry& f : Formats()) {
        formats += ".TP\n.B " + RoffText(f.name) + "\n";
        bool first = true;
        std::string text = FormatText(f);
        // Walks the text line by line. FormatText ends with a newline, so the last step sets `at`
        // to the size and ends the loop without an empty extra line; a text without that newline
        // would end through the npos branch.
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (first) {
                // The .TP tag above already shows the name, so "mp3: summary" is cut to "summary".
                line = line.substr(line.find(": ") + 2);
                first = false;
            } else {
                // Without a break request, roff would fill these lines into one paragraph.
                formats += ".br\n";
            }
            while (!line.empty() && line[0] == ' ') line.erase(0, 1);
            formats += RoffText(line) + "\n";
        }
    }
    return ManPage(version, formats);
}

std::string CCommandLine::FormatsText(const FormatEntry* one) {
    if (one) return FormatText(*one);
    std::string text;
    for (const FormatEntry& f : Formats()) {
        std::string line = std::string(f.name);
        // Pads the name to a column of 8 but keeps at least two spaces: "mp3" is filled up to 8
        // characters, a name of 7 letters to 9.
        line.resize(std::max<size_t>(line.size() + 2, 8), ' ');
        text += line + f.summary;
        if (!f.aliases.empty()) {
            std::string also;
            for (const char* a : f.aliases) also += (also.empty() ? "" : ", ") + std::string(a);
            text += " (also " + also + ")";
        }
        text += "\n";
    }
    text += "\n'zanthe2 formats FORMAT': its options, the values each takes, its defaults and what else reads it.\n";
    return text;
}

}  // namespace qel::cli
