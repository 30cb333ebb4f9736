// The coded format of an encoding job: what the user did not give follows
// the input (its rate and channels where the format takes them, else the
// format's nearest), and a given rate or bit rate that the format cannot
// code is refused with what it takes.
#pragma once

#include <cstdint>
#include <string>

#include "Formats.h"

namespace qel::cli {

// inRate/inChannels: the PCM the engine is handed; follow false (raw input,
// which has no format of its own) only checks what was given. False with
// `error` set ("mp3 takes 8000, 11025, ... Hz, not 12345").
bool ChooseCodedFormat(const FormatEntry& format, COptionValues& values, int32_t inRate, int32_t inChannels,
                       bool follow, std::string& error);

// "8000, 11025 or 16000": a list as the refusals say it.
std::string ListOf(const int32_t* values, size_t n);

}  // namespace qel::cli
