/*
 * Converts a whole UTF-8 string with a single iconv call, giving an empty string when the charset
 * is unknown or the conversion fails.
 */
#include "charset_sample_helper.h"

#include <iconv.h>

std::string encode(const std::string &utf8, const char *charset)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "";
    // Four output bytes per input byte plus 16 spare leave room for a byte-order mark even on
    // short text.
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t in_left = utf8.size();
    char *dst = out.data();
    size_t out_left = out.size();
    size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "";
    out.resize(out.size() - out_left);
    return out;
}
