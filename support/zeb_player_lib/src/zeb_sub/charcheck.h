// Charset detection of subtitle files before their conversion to UTF-8: a
// thin layer over the universal charset detector that reports the
// detector's findings under fixed names and maps them to charset types.
#pragma once

#include <cstddef>

struct charcheck;

// Charset types the subtitle code switches on.
enum : int {
    CHARSET_TYPE_OTHER = 0,
    CHARSET_TYPE_UTF8 = 1,
    CHARSET_TYPE_BIG5 = 2,
    CHARSET_TYPE_GB18030 = 3, // also HZ-GB-2312
    CHARSET_TYPE_ISO2022 = 4, // CN, JP and KR
    CHARSET_TYPE_UTF16 = 5,
    CHARSET_TYPE_EUC_JP = 6,
    CHARSET_TYPE_EUC_KR = 7,
    CHARSET_TYPE_EUC_TW = 8,
    CHARSET_TYPE_WINDOWS_1255 = 9,
    CHARSET_TYPE_ISO_8859_8 = 10,
    CHARSET_TYPE_WINDOWS_1252 = 11,
    CHARSET_TYPE_SHIFT_JIS = 12,
};

// Null when out of memory.
charcheck *charcheck_new(void);
// 0, or 1 when the detector ran out of memory. Data after a decision is
// ignored (and gives 0), so 0 does not mean "decided".
int charcheck_handle_data(charcheck *check, const char *data, size_t length);
// Ends the input: the detector settles on its best guess.
void charcheck_data_end(charcheck *check);
// The detected charset's name; "" for plain ASCII or when nothing was found.
const char *charcheck_get_charset(charcheck *check);
// Exact, case-sensitive mapping of a name to its type; 0 for any other name.
int charcheck_get_charsettype(const char *name);
void charcheck_delete(charcheck *check);
