// Decimal numbers as text in the "C" locale's notation ('22.05'), whatever
// locale the host process runs under.
#pragma once

namespace qel {

// As strtod; 0 with *end == text when the text holds no number or the
// locale cannot be had.
double ReadCDecimal(const char* text, char** end);

}  // namespace qel
