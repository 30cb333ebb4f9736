/*
 * Reads a floating-point number with the C locale's decimal point, whatever locale the process has
 * set.
 */
#include "platform/CDecimal.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace qel {

double ReadCDecimal(const char* text, char** end) {
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    // With no locale, *end equals text, which callers see as nothing parsed.
    if (cLocale == nullptr) {
        if (end) *end = const_cast<char*>(text);
        return 0.0;
    }
    return _strtod_l(text, end, cLocale);
}

}  // namespace qel
