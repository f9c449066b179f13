// The forms of an origin URL that the server hub is asked for, one after
// another, when it does not know the URL as given: decoded, then the decoded
// text re-encoded in the character sets that web servers commonly used.
#include "ov_charset.h"
#include "ov_string.h"
#include "ov_url_code.h"
#include "pt_internal.h"

namespace
{

typedef int32_t (*CHARSET_FN)(const char *, uint32_t, char *, uint32_t *);

// The re-encodings in the order they are tried, each with the step that
// follows it when it works.
struct ATTEMPT {
    CHARSET_FN convert;
    uint32_t next_step;
};

const ATTEMPT k_attempts[] = {
    {ov_gbk_2_utf8, 2},
    {ov_big5_2_utf8, 3},
    {ov_utf8_2_gbk, 4},
};

enum : uint32_t {
    FROM_GBK = 0,
    FROM_BIG5 = 1,
    FROM_UTF8 = 2,
    NO_ATTEMPT = 3,
    STEP_DONE = 5,
};

// The first attempt from first on that converts decoded into out.
int convert_from(uint32_t first, const char *decoded, char *out, uint32_t *step)
{
    for (uint32_t i = first; i < NO_ATTEMPT; ++i) {
        uint32_t size = PT_URL_FORM_SIZE;
        if (k_attempts[i].convert(decoded, ov_strlen(decoded), out, &size) == 0 && *out != 0) {
            *step = k_attempts[i].next_step;
            return 0;
        }
    }
    ov_memset(out, 0, PT_URL_FORM_SIZE);
    *step = STEP_DONE;
    return -1;
}

uint32_t first_attempt_for(const char *decoded)
{
    switch (ov_conjecture_code_page(decoded)) {
    case OV_CODE_PAGE_GBK:
        return FROM_GBK;
    case OV_CODE_PAGE_BIG5:
        return FROM_BIG5;
    case OV_CODE_PAGE_UTF8:
        return FROM_UTF8;
    default:
        return NO_ATTEMPT;
    }
}

} // namespace

int pt_convert_url_format(uint32_t *step, const char *url, char *out)
{
    if (*step >= 4) {
        *step = STEP_DONE;
        return -1;
    }
    char decoded[PT_URL_FORM_SIZE];
    int32_t changed = url_object_to_noauth_decode_string(url, decoded, sizeof decoded);
    if (changed < 0)
        return PT_ERR_URL_DECODE;
    if (*step == 0) {
        *step = 1;
        if (changed > 0) {
            ov_strncpy(out, decoded, PT_URL_FORM_SIZE);
            return 0;
        }
    }
    uint32_t first = *step == 1 ? first_attempt_for(decoded) : *step - 1;
    return convert_from(first, decoded, out, step);
}
