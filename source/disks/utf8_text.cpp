/*
 * Well-formed sequences are copied whole; after a bad byte the scan resumes at the very next one,
 * so valid text following it survives.
 */
#include "disks/utf8_text.h"

#include <cstddef>

#include "common/utf8_text.h"

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}
