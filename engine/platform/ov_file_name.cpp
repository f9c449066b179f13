// Local file names derived from URLs.
#include "ov_file_name.h"

#include "ov_disk.h"
#include "ov_string.h"
#include "ov_url.h"
#include "ov_url_code.h"

namespace
{

enum : uint32_t { NAME_MAX_LENGTH = OV_FILE_NAME_SIZE - 1 };

// "." and ".." name folders, and a name of more dots is no better.
bool is_empty_or_dots(const char *name)
{
    for (const char *p = name; *p != 0; ++p)
        if (*p != '.')
            return false;
    return true;
}

// Whether the name's last "."-part equals the suffix, ignoring case.
bool ends_in_suffix(const char *name, const char *suffix)
{
    const char *dot = ov_strrchr(name, '.');
    return dot != nullptr && ov_stricmp(dot, suffix) == 0;
}

// Appends the suffix, first shortening the name on a UTF-8 character
// boundary when both would not fit the buffer.
void append_suffix(char *name, const char *suffix)
{
    uint32_t suffix_len = ov_strlen(suffix);
    if (suffix_len > NAME_MAX_LENGTH)
        suffix_len = NAME_MAX_LENGTH;
    uint32_t keep = ov_get_sub_utf8_str_len(name, NAME_MAX_LENGTH - suffix_len);
    name[keep] = 0;
    ov_strcat(name, suffix, suffix_len);
}

void set_unknown(char *name)
{
    ov_strncpy(name, OV_UNKNOWN_FILE_NAME, OV_FILE_NAME_SIZE);
}

// Puts the suffix on when wanted; a name that is left empty or only dots
// becomes the unknown-file name.
void finish_name(char *name, const char *suffix, bool (*wants_suffix)(const char *, const char *))
{
    if (is_empty_or_dots(name) && *name != 0)
        set_unknown(name);
    if (wants_suffix(name, suffix))
        append_suffix(name, suffix);
    if (is_empty_or_dots(name))
        set_unknown(name);
}

bool decoded_name_wants_suffix(const char *name, const char *suffix)
{
    const char *dot = *name != 0 ? ov_strchr(name, '.', 1) : nullptr;
    if (dot == nullptr)
        return true;
    const char *last = ov_strrchr(name, '.');
    return ov_strlen(last) < 3 || !ends_in_suffix(name, suffix);
}

bool valid_name_wants_suffix(const char *name, const char *suffix)
{
    if (ov_strchr(name, '.', 0) == nullptr)
        return ov_strlen(suffix) >= 2;
    return !ends_in_suffix(name, suffix);
}

// Replaces every character a file name may not hold by "_".
void replace_forbidden(char *text)
{
    for (char *p = text; *p != 0; ++p) {
        char one[2] = {*p, 0};
        if (!ov_is_file_name_valid(one))
            *p = '_';
    }
}

} // namespace

int32_t ov_decode_file_name(char *name, const char *suffix)
{
    if (name == nullptr || *name == 0)
        return 0;
    char decoded[OV_FILE_NAME_SIZE];
    if (url_object_decode_ex(name, decoded, sizeof decoded) < 0)
        return 0;
    const char *start = decoded;
    const char *slash = ov_strrchr(decoded, '/');
    if (slash != nullptr && ov_strlen(slash) >= 3)
        start = slash + 1;
    ov_memmove(name, start, ov_strlen(start) + 1);
    char *semicolon = ov_strchr(name, ';', 0);
    if (semicolon != nullptr)
        *semicolon = 0;
    finish_name(name, suffix != nullptr ? suffix : "", decoded_name_wants_suffix);
    return 1;
}

int32_t ov_get_valid_name(char *name, const char *suffix)
{
    if (name == nullptr)
        return -1;
    char clean_suffix[OV_FILE_NAME_SIZE] = {};
    if (suffix != nullptr)
        ov_strncpy(clean_suffix, suffix, NAME_MAX_LENGTH);
    replace_forbidden(clean_suffix);
    replace_forbidden(name);
    finish_name(name, clean_suffix, valid_name_wants_suffix);
    return 0;
}

int32_t ov_get_file_name_from_url(const char *text, uint32_t length, char *name)
{
    if (text == nullptr || name == nullptr || length == 0 || length > URL_MAX_LENGTH + 1)
        return -1;
    for (uint32_t i = 0; i < length; ++i)
        if (text[i] == 0)
            return -1; // shorter than length
    URL_OBJECT url;
    if (ov_url_to_object(text, length, &url) != 0)
        return -1;
    char host[URL_HOST_SIZE];
    // Without a file name, a URL embedded further on may have one.
    for (uint32_t skip = 4; url.file_name == nullptr; skip += 4) {
        ov_strncpy(host, url.host, sizeof host);
        if (skip >= length || ov_url_to_object(text + skip, length - skip, &url) != 0) {
            ov_memset(name, 0, OV_FILE_NAME_SIZE);
            ov_strncpy(name, host, NAME_MAX_LENGTH);
            ov_strcat(name, ".html", 5);
            return 0;
        }
    }
    uint32_t n = url.file_name_len < NAME_MAX_LENGTH ? url.file_name_len : NAME_MAX_LENGTH;
    ov_memcpy(name, url.file_name, n);
    name[n] = 0;
    if (!ov_decode_file_name(name, url.suffix) || !ov_is_file_name_valid(name))
        ov_get_valid_name(name, url.suffix);
    return 0;
}
