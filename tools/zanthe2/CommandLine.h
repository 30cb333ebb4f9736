// The arguments of one zanthe2 run, parsed and checked against the format
// table before anything is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Formats.h"

namespace qel::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // a read or write failed while the job ran
    kExitUsage = 2,     // unknown command, format or option, or a bad value
    kExitFile = 3,      // an input or output could not be opened
    kExitNotReady = 4,  // the engine refused the selection (InitEncoder/InitDecoder)
};

enum class Command { kHelp, kManPage, kVersion, kFormats, kEncode, kDecode, kProbeMpeg, kProbeOgg, kLame, kRegister, kUnregister };

struct JobArgs {
    Command command = Command::kHelp;
    std::string helpTopic;  // the command whose help is asked for; empty: all
    // encode, decode
    const FormatEntry* format = nullptr;  // decode: null to tell it from the input
    std::string type;                     // -t/--type: the type of '-' and of names without a known extension
    COptionValues values;
    int32_t arrayRate = 0, arrayChannels = 0;  // 0: not given
    int32_t block = 4096;
    // The engine's Resampler property (ResamplerConstants): band-limited by
    // default here, where no stored output depends on the engine's own.
    int32_t resampler = 1;
    bool quiet = false;
    std::string input, output;  // register, unregister: input is the library
    // probe
    std::vector<int32_t> numbers;
    // lame
    bool hasOptions = false, hasPreset = false, hasAltPreset = false;
    std::string lameOptions;
    int32_t preset = 0, altPreset = 0;
};

class CCommandLine {
  public:
    // False with Error() set when the arguments are not usable.
    bool Parse(const std::vector<std::string>& args);
    const JobArgs& Job() const { return m_job; }
    const std::string& Error() const { return m_error; }

    // The help of one command ("encode"), or of all when `topic` is empty.
    static std::string HelpText(const std::string& topic = {});
    // Every format, one line each; with `one`, that format in full.
    static std::string FormatsText(const FormatEntry* one = nullptr);
    // One format: names, options with what each takes and its default as it
    // applies, and what else reads and writes it.
    static std::string FormatText(const FormatEntry& format);
    // zanthe2(1) in roff.
    static std::string ManPageText(const std::string& version);

  private:
    bool ParseJob(const std::vector<std::string>& args, size_t at);
    bool ParseProbe(const std::vector<std::string>& args, size_t at);
    bool ParseLame(const std::vector<std::string>& args, size_t at);
    bool Fail(std::string message);

    JobArgs m_job;
    std::string m_error;
};

}  // namespace qel::cli
