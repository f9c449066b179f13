// Subtitle text samples in other charsets, made from UTF-8 with glibc iconv.
#pragma once

#include <string>

// The text in the charset; "" when iconv cannot convert it.
std::string encode(const std::string &utf8, const char *charset);
