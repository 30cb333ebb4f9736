// What each command and option of the program is for: one description that
// the command line reads its short options from, and that --help, COMMAND
// --help and the zanthe2(1) manual page are printed from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

struct OptionHelp {
    const char* shortName;  // "-r", or "" when there is none
    const char* longName;   // "--rate"
    const char* arg;        // "HZ", or "" for a flag
    const char* text;
};

struct CommandHelp {
    const char* name;
    std::vector<const char*> synopsis;  // after "zanthe2 "
    const char* summary;
    std::vector<OptionHelp> options;
    const char* more;  // paragraphs after the options, or ""
};

const std::vector<CommandHelp>& Commands();
const CommandHelp* FindCommand(std::string_view name);
// The long name of a command's short option ("-r" -> "--rate"); null if none.
const OptionHelp* FindShortOption(const CommandHelp& command, std::string_view shortName);

// zanthe2 --help; zanthe2 COMMAND --help.
std::string UsageText();
std::string CommandText(const CommandHelp& command);
// Text as roff reads it literally (hyphens as minus signs).
std::string RoffText(std::string_view text);
// The zanthe2(1) manual page in roff, with the format list given.
std::string ManPage(const std::string& version, const std::string& formatsSection);

}  // namespace qel::cli
