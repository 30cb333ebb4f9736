// The formats the program selects are the engine's catalogue
// (qelzanthe2/Catalogue.h): the command line, `zanthe2 formats`, the coded
// format's choice and detection all read it.
#pragma once

#include "qelzanthe2/Catalogue.h"

namespace qel::cli {

using qel::AltPresetRange;
using qel::EngineChannels;
using qel::EngineRates;
using qel::FormatContainer;
using qel::ListOf;
using qel::FormatOption;
using qel::LameArgumentsRefusal;
using qel::Mp3InfoTagWanted;
using qel::PresetRange;
using qel::RangeMessage;
using qel::ValueRange;
using FormatEntry = qel::FormatDescriptor;
using COptionValues = qel::FormatValues;
using PcmFormat = qel::CodedPcm;

inline const std::vector<FormatEntry>& Formats() { return qel::FormatCatalogue(); }
inline const FormatEntry* FindFormat(std::string_view name) { return qel::FindFormat(name); }
inline const FormatOption* FindOption(const FormatEntry& format, std::string_view name) { return format.Option(name); }

// Parses a whole decimal 32-bit integer.
bool ParseInt32(std::string_view text, int32_t& value);

}  // namespace qel::cli
