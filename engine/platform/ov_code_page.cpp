// Guessing whether an unlabelled text is GBK, BIG5 or UTF-8, and converting
// texts of any of the three to GBK or UTF-8.
#include "ov_string.h"

#include "ov_charset.h"

namespace
{

// Only bytes of the double-byte lead range take part in the guess.
bool counted(uint8_t byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// Characters of one candidate: their number and how many fell into the
// common (c0), low extension (c1) and high extension (c2) kinds of GBK.
struct CANDIDATE {
    uint32_t n;
    uint32_t c0, c1, c2;
    bool failed;
};

void count_kind(CANDIDATE *cand, uint16_t gbk_code)
{
    switch (ov_get_gbk_type(gbk_code)) {
    case OV_GBK_KIND_COMMON_HANZI:
    case OV_GBK_KIND_COMMON_SYMBOL:
        ++cand->c0;
        break;
    case OV_GBK_KIND_EXT_LOW:
        ++cand->c1;
        break;
    case OV_GBK_KIND_EXT_HIGH:
        ++cand->c2;
        break;
    default:
        break;
    }
}

void double_byte_pass(const uint8_t *text, CANDIDATE *gbk, CANDIDATE *big5)
{
    for (uint32_t i = 0; text[i] != 0 && !(gbk->failed && big5->failed);) {
        if (!counted(text[i])) {
            ++i;
            continue;
        }
        if (text[i + 1] == 0) { // a lead byte without its trail byte
            gbk->n = big5->n = 0;
            return;
        }
        uint16_t code = static_cast<uint16_t>(text[i] << 8 | text[i + 1]);
        if (!gbk->failed) {
            if (is_gbk_char(code)) {
                ++gbk->n;
                count_kind(gbk, code);
            } else {
                gbk->n = 0;
                gbk->failed = true;
            }
        }
        if (!big5->failed) {
            uint8_t pair[2];
            if (is_big5_char(code)) {
                ++big5->n;
                if (ov_big5_2_gbk_char(text + i, pair) == 2)
                    count_kind(big5, static_cast<uint16_t>(pair[0] << 8 | pair[1]));
            } else {
                big5->n = 0;
                big5->failed = true;
            }
        }
        i += 2;
    }
}

// UTF-8 characters (n) with uf of them having no GBK code and the GBK kinds
// of the others in c0..c2.
struct UTF8_COUNTS {
    uint32_t n, uf, u0, u1, u2;
};

void utf8_pass(const uint8_t *text, UTF8_COUNTS *u)
{
    for (uint32_t i = 0; text[i] != 0;) {
        uint8_t lead = text[i];
        if (!counted(lead)) {
            ++i;
            continue;
        }
        uint8_t next = text[i + 1];
        if (next == 0 || lead < 0xC0 || lead > 0xEF || next < 0x80 || next > 0xBF) {
            u->n = 0;
            return;
        }
        ++u->n;
        uint8_t pair[2];
        if (ov_utf8_2_gbk_char(text + i, pair) != 2) {
            ++u->uf;
        } else {
            CANDIDATE kinds = {};
            count_kind(&kinds, static_cast<uint16_t>(pair[0] << 8 | pair[1]));
            u->u0 += kinds.c0;
            u->u1 += kinds.c1;
            u->u2 += kinds.c2;
        }
        uint8_t third = text[i + 2];
        i += lead >= 0xE0 && third >= 0x80 && third <= 0xBF ? 3 : 2;
    }
}

// Weighs the double-byte candidate x (answer cp) against UTF-8 by how common
// the characters each reading gives are.
int32_t decide(const CANDIDATE *x, int32_t cp, const UTF8_COUNTS *u)
{
    if (u->n == 0)
        return cp;
    if (u->uf > 0 && u->u0 == 0 && u->u1 == 0 && u->u2 == 0 && x->c0 == 0)
        return OV_CODE_PAGE_UTF8;
    if (x->n == x->c0)
        return cp;
    if (u->n == u->uf + u->u0)
        return OV_CODE_PAGE_UTF8;
    if (x->c0 > u->u0)
        return cp;
    if (x->c0 < u->u0)
        return OV_CODE_PAGE_UTF8;
    uint32_t s = u->uf + u->u0 + u->u1;
    if (x->n == x->c0 + x->c1)
        return x->c1 > u->u1 || u->n != s ? cp : OV_CODE_PAGE_UTF8;
    if (u->n == s)
        return OV_CODE_PAGE_UTF8;
    if (x->c1 > u->u1)
        return cp;
    if (x->c1 < u->u1)
        return OV_CODE_PAGE_UTF8;
    if (x->c2 > u->u1)
        return cp;
    if (x->c2 < u->u2)
        return OV_CODE_PAGE_UTF8;
    return cp;
}

// Length of the well-formed UTF-8 sequence at text (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
uint32_t utf8_sequence_length(const uint8_t *text)
{
    uint8_t lead = text[0];
    uint32_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint8_t low = 0x80, high = 0xBF; // the bounds of the second byte
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (text[1] < low || text[1] > high)
        return 0;
    for (uint32_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF)
            return 0;
    return length;
}

// A text with bytes above 0x7F that reads as UTF-8 from end to end. Short
// GBK or BIG5 texts can pass the looser counting passes as UTF-8 and the other
// way round, so a name in Latin letters with accents or with emoji was read
// as hanzi; bytes that are well-formed UTF-8 are taken as such, and only the
// others are left to the weighing of the three readings.
bool is_strict_utf8(const uint8_t *text)
{
    bool wide = false;
    for (uint32_t i = 0; text[i] != 0;) {
        if (text[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t length = utf8_sequence_length(text + i);
        if (length == 0)
            return false;
        wide = true;
        i += length;
    }
    return wide;
}

typedef int32_t (*CONVERT_FN)(const char *, uint32_t, char *, uint32_t *);

// Converts with fn, or copies a text that needs no conversion.
int32_t convert_or_copy(CONVERT_FN fn, const char *text, uint32_t length, char *out, uint32_t *size)
{
    if (fn != nullptr)
        return fn(text, length, out, size);
    if (out == nullptr) {
        *size = length;
        return 0;
    }
    if (length < *size)
        *size = length;
    ov_memcpy(out, text, *size);
    return 0;
}

bool any_format_args_ok(const char *text, uint32_t length, const uint32_t *size)
{
    return text != nullptr && length != 0 && size != nullptr;
}

} // namespace

int32_t ov_conjecture_code_page(const char *text)
{
    if (text == nullptr)
        return OV_CODE_PAGE_ASCII;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    if (is_strict_utf8(bytes))
        return OV_CODE_PAGE_UTF8;
    CANDIDATE gbk = {}, big5 = {};
    UTF8_COUNTS u = {};
    double_byte_pass(bytes, &gbk, &big5);
    utf8_pass(bytes, &u);
    if (gbk.n == 0 && big5.n == 0 && u.n == 0)
        return OV_CODE_PAGE_ASCII;
    if (big5.n > gbk.n)
        return decide(&big5, OV_CODE_PAGE_BIG5, &u);
    if (gbk.n == 0)
        return OV_CODE_PAGE_UTF8;
    return decide(&gbk, OV_CODE_PAGE_GBK, &u);
}

int32_t ov_any_format_to_gbk(const char *text, uint32_t length, char *out, uint32_t *size)
{
    if (!any_format_args_ok(text, length, size))
        return -1;
    switch (ov_conjecture_code_page(text)) {
    case OV_CODE_PAGE_BIG5:
        return convert_or_copy(ov_big5_2_gbk, text, length, out, size);
    case OV_CODE_PAGE_UTF8:
        return convert_or_copy(ov_utf8_2_gbk, text, length, out, size);
    default:
        return convert_or_copy(nullptr, text, length, out, size);
    }
}

int32_t ov_any_format_to_utf8(const char *text, uint32_t length, char *out, uint32_t *size)
{
    if (!any_format_args_ok(text, length, size))
        return -1;
    switch (ov_conjecture_code_page(text)) {
    case OV_CODE_PAGE_GBK:
        return convert_or_copy(ov_gbk_2_utf8, text, length, out, size);
    case OV_CODE_PAGE_BIG5:
        return convert_or_copy(ov_big5_2_utf8, text, length, out, size);
    default:
        return convert_or_copy(nullptr, text, length, out, size);
    }
}
