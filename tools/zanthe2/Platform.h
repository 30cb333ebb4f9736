// What the program does differently on each operating system.
#pragma once

namespace qel::cli {

// The engine library that registration loads when no file is named.
const char* DefaultEngineLibrary();
// Standard input and output carry bytes, never text with line ends changed.
void UseBinaryStandardStreams();

}  // namespace qel::cli
