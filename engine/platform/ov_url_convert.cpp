// Re-encoding a URL step by step in other character sets, for servers that
// refuse the form a URL came in.
#include <initializer_list>

#include "ov_charset.h"
#include "ov_string.h"
#include "ov_url.h"
#include "ov_url_code.h"

namespace
{

// Room for the worst case: a decoded text that grows by half in UTF-8 and
// then triples when encoded.
enum : uint32_t {
    // These come to 1024, 1538 and 4615 bytes. The local arrays below take their sizes from them,
    // so a larger URL_PATH_SIZE also costs stack.
    DECODED_SIZE = URL_PATH_SIZE,
    CONVERTED_SIZE = DECODED_SIZE * 3 / 2 + 2,
    ENCODED_SIZE = CONVERTED_SIZE * 3 + 1,
};

// Takes the text, its length, the output and, through the last pointer, the output's capacity on
// entry; 0 means success.
typedef int32_t (*CHARSET_FN)(const char *, uint32_t, char *, uint32_t *);

struct STEP_INFO {
    CHARSET_FN convert; // null for the plain decode and encode steps
    bool encode;
};

// Indexed by the URL_STEP_* number, so the rows must stay in that order. URL_STEP_END has no row;
// the range check in run_step keeps it out.
const STEP_INFO kSteps[] = {
    {nullptr, false},        // 0: unused
    {nullptr, false},        // 1: decode
    {nullptr, true},         // 2: encode
    {ov_gbk_2_utf8, true},   // 3
    {ov_gbk_2_utf8, false},  // 4
    {ov_utf8_2_gbk, true},   // 5
    {ov_utf8_2_gbk, false},  // 6
    {ov_big5_2_utf8, true},  // 7
    {ov_big5_2_utf8, false}, // 8
};

// Runs a step into out; the number of escapes decoded (step 1) or of
// characters encoded (step 2, and 0 for the others), or -1 when the step
// yields nothing.
int32_t run_step(const char *text, uint32_t length, char *out, uint32_t size, uint32_t step)
{
    // A length under 1024 leaves room in source for the zero added below, so text itself need not
    // be terminated.
    if (text == nullptr || out == nullptr || size == 0 || length >= URL_PATH_SIZE ||
        step < URL_STEP_DECODE || step > URL_STEP_BIG5_TO_UTF8)
        return -1;
    char source[URL_PATH_SIZE];
    char converted[CONVERTED_SIZE];
    char encoded[ENCODED_SIZE];
    ov_memcpy(source, text, length);
    source[length] = 0;
    const char *result = converted;
    int32_t count = 0;
    // The conversions need the real bytes, so they start from the decoded text, as step 1 does.
    // Step 2 works on the source as it stands.
    if (step == URL_STEP_ENCODE) {
        count = url_object_encode(source, encoded, sizeof encoded);
        result = encoded;
    } else {
        count = url_object_decode(source, converted, sizeof converted);
    }
    if (count < 0)
        return -1;
    const STEP_INFO &info = kSteps[step];
    if (info.convert != nullptr) {
        char decoded[DECODED_SIZE];
        uint32_t room = sizeof converted;
        // Moves the decoded text aside, because converted becomes the converter's output.
        ov_strncpy(decoded, converted, sizeof decoded);
        if (info.convert(decoded, ov_strlen(decoded), converted, &room) != 0)
            return -1;
        count = 0;
        if (info.encode) {
            if (url_object_encode(converted, encoded, sizeof encoded) < 0)
                return -1;
            result = encoded;
        }
    }
    if (*result == 0)
        return -1;
    // This is the first write to out, so a failed step leaves it untouched. Copying at most size -
    // 1 bytes into cleared memory keeps the terminating zero; a longer result is cut without an
    // error.
    ov_memset(out, 0, size);
    ov_strncpy(out, result, size - 1);
    return count;
}

// Tries step, then fallback when given; stores what succeeded.
int32_t try_steps(const char *text, uint32_t length, char *out, uint32_t size, uint32_t *step,
                  uint32_t first, uint32_t fallback)
{
    for (uint32_t s : {first, fallback}) {
        // Accepts 0 as well, because a conversion that works reports 0. When both steps fail, the
        // stored URL_STEP_END makes the next url_convert_format call stop at once.
        if (s != URL_STEP_NONE && run_step(text, length, out, size, s) >= 0) {
            *step = s;
            return 0;
        }
    }
    *step = URL_STEP_END;
    return -1;
}

// After the plain forms: the decoded text's character set decides which
// re-encodings are worth trying.
int32_t convert_by_charset(const char *text, uint32_t length, char *out, uint32_t size,
                           uint32_t *step)
{
    // Decodes into a buffer of its own, so that finding the character set does not disturb out.
    char decoded[ENCODED_SIZE];
    if (run_step(text, length, decoded, sizeof decoded, URL_STEP_DECODE) < 0) {
        *step = URL_STEP_END;
        return -1;
    }
    switch (ov_conjecture_code_page(decoded)) {
    case OV_CODE_PAGE_GBK:
        if (try_steps(text, length, out, size, step, URL_STEP_GBK_TO_UTF8_ENCODED, URL_STEP_NONE) ==
            0)
            return 0;
        [[fallthrough]];
    case OV_CODE_PAGE_BIG5:
        return try_steps(text, length, out, size, step, URL_STEP_BIG5_TO_UTF8_ENCODED,
                         URL_STEP_UTF8_TO_GBK_ENCODED);
    case OV_CODE_PAGE_UTF8:
        return try_steps(text, length, out, size, step, URL_STEP_UTF8_TO_GBK_ENCODED,
                         URL_STEP_NONE);
    default:
        *step = URL_STEP_END;
        return -1;
    }
}

} // namespace

// Reduces the count to 0, so decoding a text without escapes succeeds here and hands back a copy.
int32_t url_convert_format_to_step(const char *text, uint32_t length, char *out, uint32_t size,
                                   uint32_t step)
{
    return run_step(text, length, out, size, step) < 0 ? -1 : 0;
}

// Every step starts from text, not from the previous output, so the caller passes the same text
// each time and only *step carries over. The switch sets the order, not the numbering: a GBK guess
// whose steps all work goes 3, 4, 7, 8, 5, 6 and then 9, a UTF-8 guess 5, 6, 9.
int32_t url_convert_format(const char *text, uint32_t length, char *out, uint32_t size,
                           uint32_t *step)
{
    if (step == nullptr)
        return -1;
    switch (*step) {
    case URL_STEP_NONE:
        // A count of 0 means that nothing changed, so the step is passed over: "/a b" has no
        // escape to decode and goes on to step 2, which gives "/a%20b".
        if (run_step(text, length, out, size, URL_STEP_DECODE) > 0) {
            *step = URL_STEP_DECODE;
            return 0;
        }
        [[fallthrough]];
    case URL_STEP_DECODE:
        if (run_step(text, length, out, size, URL_STEP_ENCODE) > 0) {
            *step = URL_STEP_ENCODE;
            return 0;
        }
        [[fallthrough]];
    case URL_STEP_ENCODE:
        return convert_by_charset(text, length, out, size, step);
    case URL_STEP_GBK_TO_UTF8_ENCODED:
        // Repeats the conversion that has just worked, now without the encoding, so no fallback is
        // given.
        return try_steps(text, length, out, size, step, URL_STEP_GBK_TO_UTF8, URL_STEP_NONE);
    case URL_STEP_GBK_TO_UTF8:
        return try_steps(text, length, out, size, step, URL_STEP_BIG5_TO_UTF8_ENCODED,
                         URL_STEP_UTF8_TO_GBK_ENCODED);
    case URL_STEP_UTF8_TO_GBK_ENCODED:
        return try_steps(text, length, out, size, step, URL_STEP_UTF8_TO_GBK, URL_STEP_NONE);
    case URL_STEP_BIG5_TO_UTF8_ENCODED:
        return try_steps(text, length, out, size, step, URL_STEP_BIG5_TO_UTF8, URL_STEP_NONE);
    case URL_STEP_BIG5_TO_UTF8:
        return try_steps(text, length, out, size, step, URL_STEP_UTF8_TO_GBK_ENCODED,
                         URL_STEP_NONE);
    default:
        *step = URL_STEP_END;
        return -1;
    }
}
