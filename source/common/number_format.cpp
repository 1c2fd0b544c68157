/*
 * Writes the digits backwards from the buffer's end, lowest first, and returns where the text
 * starts.
 */
#include "common/number_format.h"

#include <clocale>

namespace platform {

const char* NumberWithCommas(uint64_t n) {
    static int comma = 0;
    // At most 20 digits, 6 separators and the terminator: 27.
    static char retbuf[30];

    // Looked up once; later locale changes have no effect.
    if (comma == 0) {
        const struct lconv* lc = std::localeconv();
        comma = (lc != nullptr && lc->thousands_sep != nullptr && *lc->thousands_sep != '\0')
                    ? *lc->thousands_sep
                    : ',';
    }

    char* p = &retbuf[sizeof(retbuf) - 1];
    *p = '\0';
    int digits = 0;
    // Tests n last, so 0 gives "0".
    do {
        if (digits != 0 && digits % 3 == 0) {
            *--p = char(comma);
        }
        *--p = char('0' + n % 10);
        n /= 10;
        ++digits;
    } while (n != 0);
    return p;
}

} // namespace platform
