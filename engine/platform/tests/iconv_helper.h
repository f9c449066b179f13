// Character-set conversion with glibc iconv, an implementation independent of
// the engine's tables, for comparing conversions with.
#pragma once

#include <string>

// The converted text, or an empty string when iconv refuses the input.
std::string iconv_convert(const char *from, const char *to, const std::string &in);
