/*
 * Checks a byte string for well-formed UTF-8 by decoding each sequence to its code point.
 */
#include "fnd_text.h"

#include <cstdint>

namespace fnd
{

bool utf8Valid(std::string_view text)
{
    size_t i = 0, n = text.size();
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Tested before the continuation bytes are read, so a cut-off sequence never reads past
        // the end.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            uint8_t cc = static_cast<uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // A value below the minimum for its length is an overlong form: C0 80 decodes to 0, under
        // 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

} // namespace fnd
