/*
 * Turns numeric error codes into fixed English texts, in UTF-16 or UTF-8, through one shared
 * mapping from code to table index.
 */
#include "qelzanthe2/Constants.h"

namespace qel {

const char16_t* const kErrorTexts[kErrorTextCount] = {
    u"Unexpected error.",
    u"Busy error.",
    u"Exceeded available memory.",
    u"FormatFile error.",
    u"Format is not supported.",
    u"Output Driver error.",
    u"Input Driver error.",
    u"Mixer Driver error.",
    u"ACM Driver error.",
    u"File Access error.",
    u"Invalid operation.",
    u"Invalid parameter(argument).",
    u"Aspi Driver error.",
    u"Control(object) isn't installed.",
    u"Index is out of range.",
    u"The stream is closed or unavailable.",
};

namespace {
// Must keep the order of kErrorTexts, since one index from ErrorIndex serves both tables.
const char* const kErrorTextsUtf8[kErrorTextCount] = {
    "Unexpected error.",
    "Busy error.",
    "Exceeded available memory.",
    "FormatFile error.",
    "Format is not supported.",
    "Output Driver error.",
    "Input Driver error.",
    "Mixer Driver error.",
    "ACM Driver error.",
    "File Access error.",
    "Invalid operation.",
    "Invalid parameter(argument).",
    "Aspi Driver error.",
    "Control(object) isn't installed.",
    "Index is out of range.",
    "The stream is closed or unavailable.",
};

int ErrorIndex(int32_t code) {
    if (code == UNEXPECTED) return 0;
    // Slot 0 belongs to UNEXPECTED, so this range fills slots 1 to 15: -10 gives 10 - 9 = 1 and
    // -24 gives 24 - 9 = 15.
    if (code <= -10 && code >= -24) return -code - 9;
    return -1;
}
}  // namespace

// Yields nullptr, not an empty text, for a code outside the mapping, so callers must test the
// result.
const char16_t* ErrorText(int32_t code) {
    const int i = ErrorIndex(code);
    return i < 0 ? nullptr : kErrorTexts[i];
}

const char* ErrorTextUtf8(int32_t code) {
    const int i = ErrorIndex(code);
    return i < 0 ? nullptr : kErrorTextsUtf8[i];
}

}  // namespace qel
