/*
 * Implements the engine's memory and string helpers, many of them thin layers over the C library.
 * Null handling differs between them: where a routine has no check of its own, its pointers must
 * be valid. Replacing text is planned before it is written: count_matches gives the length of the
 * result, and a result that is too long is refused while the text is still untouched. Splitting
 * allocates each piece in push_piece and empties the list with free_pieces when one fails. No
 * state is kept between calls.
 */
#include "ov_string.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "ov_errors.h"
#include "ov_list.h"
#include "ov_mem.h"

int ov_memset(void *target, int byte, uint32_t length)
{
    std::memset(target, byte, length);
    return 0;
}

int ov_memcpy(void *target, const void *source, uint32_t length)
{
    // Tested before the pointers, so null pointers are accepted along with a length of 0.
    if (length == 0)
        return 0;
    if (!target || !source)
        return OV_ERR_INVALID_ARGUMENT;
    std::memcpy(target, source, length);
    return 0;
}

int ov_memmove(void *target, const void *source, uint32_t length)
{
    if (length)
        std::memmove(target, source, length);
    return 0;
}

int ov_memcmp(const void *a, const void *b, uint32_t length)
{
    // Signed bytes order differently from std::memcmp: 0x80 against 0x01 gives -128 - 1 = -129
    // here, while the library, comparing unsigned bytes, gives a positive result. Data sorted with
    // one must not be searched with the other.
    const int8_t *pa = static_cast<const int8_t *>(a);
    const int8_t *pb = static_cast<const int8_t *>(b);
    for (uint32_t i = 0; i < length; ++i) {
        if (pa[i] != pb[i])
            return pa[i] - pb[i];
    }
    return 0;
}

int ov_data_cmp(const void *a, const void *b, uint32_t length)
{
    return ov_memcmp(a, b, length) == 0 ? 1 : 0;
}

uint32_t ov_strlen(const char *text)
{
    return text ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

char *ov_strncpy(char *target, const char *source, uint32_t n)
{
    // Unlike std::strncpy, this leaves the bytes after the terminating zero as they were instead
    // of filling them with zeros.
    for (uint32_t i = 0; i < n; ++i) {
        target[i] = source[i];
        if (source[i] == '\0')
            break;
    }
    return target;
}

char *ov_strcat(char *target, const char *source, uint32_t n)
{
    // n limits the characters appended, not the size of the buffer: target needs room for its
    // present length plus n plus 1.
    return std::strncat(target, source, n);
}

int ov_strcmp(const char *a, const char *b)
{
    return std::strcmp(a, b);
}

int ov_strncmp(const char *a, const char *b, uint32_t n)
{
    return std::strncmp(a, b, n);
}

int ov_stricmp(const char *a, const char *b)
{
    return strcasecmp(a, b);
}

int ov_strnicmp(const char *a, const char *b, uint32_t n)
{
    return strncasecmp(a, b, n);
}

const char *ov_strchr(const char *text, int character, uint32_t offset)
{
    // The offset is not compared with the length, so it must not exceed strlen(text).
    return std::strchr(text + offset, character);
}

const char *ov_strstr(const char *text, const char *pattern, uint32_t offset)
{
    return std::strstr(text + offset, pattern);
}

const char *ov_strrchr(const char *text, int character)
{
    return std::strrchr(text, character);
}

int ov_toupper(int character)
{
    return std::toupper(character);
}

char *ov_strtolower(char *text)
{
    // tolower accepts only EOF and unsigned char values. Without the inner cast a byte such as
    // 0xC3 would arrive as -61 where char is signed.
    for (char *p = text; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

char *ov_string_to_low_case(char *text)
{
    for (char *p = text; *p; ++p) {
        // Bytes of multi-byte UTF-8 characters are 0x80 or above and fall outside this range, so
        // such text keeps its characters whatever the locale.
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    return text;
}

static bool is_lws(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int ov_trim_prefix_lws(char *text)
{
    uint32_t skip = 0;
    // The terminating zero is not white space, so the loop also ends on a text that is all blanks,
    // which then becomes empty.
    while (is_lws(text[skip]))
        ++skip;
    if (skip)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return 0;
}

int ov_trim_postfix_lws(char *text)
{
    size_t len = std::strlen(text);
    while (len > 0 && is_lws(text[len - 1]))
        --len;
    text[len] = '\0';
    return 0;
}

// Counts matches that do not overlap, stepping just as the loop in ov_replace_str does: "aa"
// occurs once in "aaa". The pattern must not be empty, or the search would never advance.
static uint32_t count_matches(const char *text, const char *pattern, size_t pattern_len)
{
    uint32_t count = 0;
    for (const char *m = std::strstr(text, pattern); m; m = std::strstr(m + pattern_len, pattern))
        ++count;
    return count;
}

int ov_replace_str(char *text, uint32_t size, const char *pattern, const char *replacement)
{
    if (!text || !pattern || !replacement)
        return OV_ERR_INVALID_ARGUMENT;
    size_t text_len = std::strlen(text);
    size_t pat_len = std::strlen(pattern);
    size_t rep_len = std::strlen(replacement);
    if (text_len >= size)
        return -1;
    if (pat_len == 0)
        return 0;
    uint32_t count = count_matches(text, pattern, pat_len);
    if (count == 0)
        return 0;
    // Adding before subtracting keeps the unsigned value from dropping below zero, as the matches
    // cannot be longer than the text. Replacing "%7C" by "|" in "a%7Cb" gives 5 + 1 - 3 = 3.
    uint64_t new_len = text_len + static_cast<uint64_t>(count) * rep_len - count * pat_len;
    if (new_len >= size)
        return -1;

    // A shrinking or equal replacement runs in place: the write position never
    // passes the read position. A growing one reads from a copy of the text.
    char *copy = nullptr;
    // Done in place, turning "a" into "xyz" in "ab" would overwrite the "b" before it was read.
    if (rep_len > pat_len) {
        int ret = ov_malloc(static_cast<uint32_t>(text_len + 1), reinterpret_cast<void **>(&copy));
        if (ret != 0)
            return ret;
        std::memcpy(copy, text, text_len + 1);
    }
    const char *src = copy ? copy : text;
    char *dst = text;
    for (const char *m = std::strstr(src, pattern); m; m = std::strstr(src, pattern)) {
        // When working in place, the stretch before a match can overlap its new position, hence
        // memmove.
        std::memmove(dst, src, m - src);
        dst += m - src;
        std::memcpy(dst, replacement, rep_len);
        dst += rep_len;
        src = m + pat_len;
    }
    std::memmove(dst, src, std::strlen(src) + 1);
    if (copy)
        ov_free(copy);
    return 0;
}

int ov_replace_7c(char *text)
{
    // The text's own size is enough because each replacement turns three characters into one. A
    // null text counts as length 0 and is then refused by ov_replace_str.
    uint32_t size = ov_strlen(text) + 1;
    int ret = ov_replace_str(text, size, "%7C", "|");
    return ret != 0 ? ret : ov_replace_str(text, size, "%7c", "|");
}

// Length of the character that starts with this byte.
static uint32_t utf8_char_len(unsigned char lead)
{
    // Counts the leading one bits: 0xE2 is 1110 0010 and gives 3. A continuation byte such as 0xA9
    // has a single one and counts as one byte.
    uint32_t ones = 0;
    while (ones < 8 && (lead & (0x80u >> ones)))
        ++ones;
    return ones >= 2 ? ones : 1;
}

uint32_t ov_get_sub_utf8_str_len(const char *text, uint32_t limit)
{
    if (!text)
        return 0;
    uint32_t len = ov_strlen(text);
    uint32_t bound = len < limit ? len : limit;
    uint32_t pos = 0;
    while (pos < bound) {
        uint32_t step = utf8_char_len(static_cast<unsigned char>(text[pos]));
        // Stops before a character that would cross the bound. With the bytes 61 C3 A9 and a limit
        // of 2, pos is 1, the next step is 2 and only 1 byte is left, so the result is 1.
        if (step > bound - pos)
            break;
        pos += step;
    }
    return pos;
}

static void free_pieces(LIST *list)
{
    uintptr_t piece = 0;
    // A failing pop ends the loop as well; otherwise a list that stays non-empty would keep it
    // running forever.
    while (list_size(list) > 0 && list_pop(list, &piece) == 0)
        ov_free(reinterpret_cast<void *>(piece));
}

static int push_piece(LIST *list, const char *start, uint32_t length)
{
    char *piece = nullptr;
    int ret = ov_malloc(length + 1, reinterpret_cast<void **>(&piece));
    if (ret != 0)
        return ret;
    std::memcpy(piece, start, length);
    piece[length] = '\0';
    // The list owns the piece only once the push has succeeded; until then it must be freed here,
    // since free_pieces cannot reach it.
    ret = list_push(list, reinterpret_cast<uintptr_t>(piece));
    if (ret != 0)
        ov_free(piece);
    return ret;
}

int ov_divide_str(const char *text, char separator, LIST *list)
{
    if (!text || !list)
        return OV_ERR_INVALID_ARGUMENT;
    const char *start = text;
    while (*start) {
        const char *end = std::strchr(start, separator);
        if (!end)
            end = start + std::strlen(start);
        int ret = push_piece(list, start, static_cast<uint32_t>(end - start));
        if (ret != 0) {
            free_pieces(list);
            return ret;
        }
        // Steps over the separator, or stays on the terminating zero and ends the loop. "a,,b,"
        // split at commas gives "a", "" and "b".
        start = *end ? end + 1 : end;
    }
    return 0;
}
