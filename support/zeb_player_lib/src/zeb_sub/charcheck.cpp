/*
 * Feeds subtitle bytes to the uchardet detector and turns its verdict into a spelling and a number
 * that callers can compare. A charcheck is created, given chunks of data, told that the input has
 * ended, and only then asked for the name. The type lookup needs no charcheck; it works on a name
 * and expects the spelling that kSpellings produces, so "Big5" matches and "BIG5" does not.
 */
#include "charcheck.h"

#include <strings.h>
#include <uchardet/uchardet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct charcheck {
    uchardet_t detector;
    // Zeroed at creation, so it reads as "" until charcheck_data_end fills it.
    char charset[100];
};

namespace
{

// The detector writes every name in upper case and calls 7-bit text
// "ASCII"; the subtitle code knows the usual spellings, and an empty name
// for text that needs no conversion.
struct name_spelling {
    const char *detector;
    const char *name;
};

// A name not listed here is passed on just as the detector wrote it.
constexpr name_spelling kSpellings[] = {
    {"ASCII", ""},
    {"BIG5", "Big5"},
    {"EUC-TW", "x-euc-tw"},
    {"SHIFT_JIS", "Shift_JIS"},
    {"MAC-CYRILLIC", "x-mac-cyrillic"},
    {"WINDOWS-1251", "windows-1251"},
    {"WINDOWS-1252", "windows-1252"},
    {"WINDOWS-1253", "windows-1253"},
    {"WINDOWS-1255", "windows-1255"},
};

struct name_type {
    const char *name;
    int type;
};

// Compared by exact case, hence both spellings of GB18030. A name without an entry, such as
// "windows-1251", ends up as CHARSET_TYPE_OTHER.
constexpr name_type kTypes[] = {
    {"UTF-8", CHARSET_TYPE_UTF8},
    {"Big5", CHARSET_TYPE_BIG5},
    {"gb18030", CHARSET_TYPE_GB18030},
    {"GB18030", CHARSET_TYPE_GB18030},
    {"HZ-GB-2312", CHARSET_TYPE_GB18030},
    {"ISO-2022-CN", CHARSET_TYPE_ISO2022},
    {"ISO-2022-JP", CHARSET_TYPE_ISO2022},
    {"ISO-2022-KR", CHARSET_TYPE_ISO2022},
    {"UTF-16", CHARSET_TYPE_UTF16},
    {"EUC-JP", CHARSET_TYPE_EUC_JP},
    {"EUC-KR", CHARSET_TYPE_EUC_KR},
    {"x-euc-tw", CHARSET_TYPE_EUC_TW},
    {"windows-1255", CHARSET_TYPE_WINDOWS_1255},
    {"ISO-8859-8", CHARSET_TYPE_ISO_8859_8},
    {"windows-1252", CHARSET_TYPE_WINDOWS_1252},
    {"Shift_JIS", CHARSET_TYPE_SHIFT_JIS},
};

} // namespace

charcheck *charcheck_new(void)
{
    charcheck *check = static_cast<charcheck *>(calloc(1, sizeof(charcheck)));
    if (check == nullptr)
        return nullptr;
    check->detector = uchardet_new();
    // Giving up here means a non-null charcheck always has a detector, which the calls below rely
    // on without checking.
    if (check->detector == nullptr) {
        free(check);
        return nullptr;
    }
    return check;
}

int charcheck_handle_data(charcheck *check, const char *data, size_t length)
{
    return uchardet_handle_data(check->detector, data, length) == 0 ? 0 : 1;
}

void charcheck_data_end(charcheck *check)
{
    uchardet_data_end(check->detector);
    const char *found = uchardet_get_charset(check->detector);
    if (found == nullptr)
        found = "";
    for (const name_spelling &spelling : kSpellings) {
        if (strcasecmp(found, spelling.detector) == 0) {
            found = spelling.name;
            break;
        }
    }
    // Copied because the string found by uchardet belongs to the detector.
    snprintf(check->charset, sizeof(check->charset), "%s", found);
}

const char *charcheck_get_charset(charcheck *check)
{
    return check->charset;
}

int charcheck_get_charsettype(const char *name)
{
    if (name == nullptr)
        return CHARSET_TYPE_OTHER;
    for (const name_type &entry : kTypes) {
        if (strcmp(name, entry.name) == 0)
            return entry.type;
    }
    return CHARSET_TYPE_OTHER;
}

void charcheck_delete(charcheck *check)
{
    if (check == nullptr)
        return;
    uchardet_delete(check->detector);
    free(check);
}
