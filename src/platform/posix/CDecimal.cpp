/*
 * Parses numbers under a private "C" locale, so "1.5" reads as 1.5 whatever setlocale chose.
 */
#include "platform/CDecimal.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace qel {

double ReadCDecimal(const char* text, char** end) {
    // Created once, on the first call, and kept for later ones; a failure is kept too.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) {
        // An end equal to text means nothing was read, as with strtod.
        if (end) *end = const_cast<char*>(text);
        return 0.0;
    }
    return strtod_l(text, end, cLocale);
}

}  // namespace qel
