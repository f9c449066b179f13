// The engine's own memory and string routines. Engine code calls these instead
// of the system library: several have contracts of their own (search offsets,
// truncating copies, in-place replacement bounded by the caller's buffer).
#pragma once

#include <cstdint>

struct LIST;

// Memory.
int ov_memset(void *target, int byte, uint32_t length);
// 0 for length 0; OV_ERR_INVALID_ARGUMENT when a pointer is null. The areas
// must not overlap (ov_memmove handles overlapping areas).
int ov_memcpy(void *target, const void *source, uint32_t length);
int ov_memmove(void *target, const void *source, uint32_t length);
// 0 when equal, else a[i] - b[i] of the first differing bytes taken as signed
// 8-bit values.
int ov_memcmp(const void *a, const void *b, uint32_t length);
// 1 when the first length bytes agree, else 0.
int ov_data_cmp(const void *a, const void *b, uint32_t length);

// Strings (zero-terminated).
uint32_t ov_strlen(const char *text); // 0 for null
// Copies at most n bytes, stopping after the terminating zero: a source of n
// or more characters leaves the target unterminated.
char *ov_strncpy(char *target, const char *source, uint32_t n);
// Appends at most n characters of source, then a terminating zero.
char *ov_strcat(char *target, const char *source, uint32_t n);
int ov_strcmp(const char *a, const char *b);
int ov_strncmp(const char *a, const char *b, uint32_t n);
int ov_stricmp(const char *a, const char *b); // ASCII case-insensitive
int ov_strnicmp(const char *a, const char *b, uint32_t n);
// Searches from text + offset; null when absent.
const char *ov_strchr(const char *text, int character, uint32_t offset);
const char *ov_strstr(const char *text, const char *pattern, uint32_t offset);
const char *ov_strrchr(const char *text, int character);
inline char *ov_strchr(char *text, int character, uint32_t offset)
{
    return const_cast<char *>(ov_strchr(static_cast<const char *>(text), character, offset));
}
inline char *ov_strstr(char *text, const char *pattern, uint32_t offset)
{
    return const_cast<char *>(ov_strstr(static_cast<const char *>(text), pattern, offset));
}
inline char *ov_strrchr(char *text, int character)
{
    return const_cast<char *>(ov_strrchr(static_cast<const char *>(text), character));
}

int ov_toupper(int character);
char *ov_strtolower(char *text);         // in place, the system library's mapping
char *ov_string_to_low_case(char *text); // in place, only A to Z

// Remove leading or trailing white space (space, tab, CR, LF) in place; 0.
int ov_trim_prefix_lws(char *text);
int ov_trim_postfix_lws(char *text);

// Replaces every occurrence of pattern in text, in place, scanning on after
// each inserted replacement (a replacement containing the pattern is not
// replaced again). size is the size of the buffer that holds text: when the
// result (with its terminating zero) would not fit, -1 and nothing changes.
// 0 also when nothing matched or the pattern is empty.
int ov_replace_str(char *text, uint32_t size, const char *pattern, const char *replacement);
// Replaces "%7C" and then "%7c" by "|".
int ov_replace_7c(char *text);

// The largest byte count up to limit (and up to the text's length) that ends
// on a UTF-8 character boundary. A lead byte with n >= 2 leading one bits
// starts an n-byte character; any other byte is one byte.
uint32_t ov_get_sub_utf8_str_len(const char *text, uint32_t limit);

// Splits text at every separator into pieces allocated with ov_malloc, pushed
// in order onto list (values are the piece pointers; the caller frees them).
// Empty pieces between separators are kept, an empty last piece is dropped,
// and an empty text gives none. On an allocation failure every piece on the
// list, also those that were there before the call, is popped and freed, and
// the failure is returned.
int ov_divide_str(const char *text, char separator, LIST *list);
