/*
 * Converts a whole string with one iconv call and trims the buffer to the bytes written.
 */
#include "iconv_helper.h"

#include <iconv.h>

std::string iconv_convert(const char *from, const char *to, const std::string &in)
{
    // iconv_open takes the target set first.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "";
    std::string out(in.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return "";
    // room now holds the bytes iconv left unused.
    out.resize(out.size() - room);
    return out;
}
