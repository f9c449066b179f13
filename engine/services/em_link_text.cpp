// Human-written file sizes and the small in-place text repairs of links.
#include "em_link.h"
#include "ov_string.h"

namespace
{

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

uint64_t unit_of(char letter)
{
    switch (letter) {
    case 'G':
    case 'g':
        return 1ULL << 30;
    case 'M':
    case 'm':
        return 1ULL << 20;
    case 'K':
    case 'k':
        return 1024;
    default:
        return 1; // a digit (a plain byte count) or an unknown letter
    }
}

} // namespace

uint64_t em_filesize_str_to_u64(const char *text)
{
    if (text == nullptr)
        return 0;
    // One pass over the text as if its commas were gone: the leading digits,
    // and the last two characters for the unit.
    uint64_t number = 0;
    bool leading = true;
    char last = 0, before_last = 0;
    for (const char *p = text; *p != 0; ++p) {
        if (*p == ',')
            continue;
        if (leading && is_digit(*p))
            number = number * 10 + static_cast<uint64_t>(*p - '0');
        else
            leading = false;
        before_last = last;
        last = *p;
    }
    char unit = last == 'B' || last == 'b' ? before_last : last;
    return number * unit_of(unit);
}

int32_t em_clear_commas(char *text)
{
    if (text != nullptr)
        ov_replace_str(text, ov_strlen(text) + 1, ",", "");
    return 0;
}

int32_t em_replace_7c(char *text)
{
    if (text != nullptr)
        ov_replace_7c(text);
    return 0;
}
