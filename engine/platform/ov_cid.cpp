// Content ids, private-address checks of URLs and URL byte sums.
#include "ov_cid.h"

#include "ov_net.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url.h"
#include "ov_url_code.h"

int32_t ov_string_to_cid(const char *text, uint8_t *cid)
{
    if (text == nullptr || cid == nullptr)
        return -1;
    // Collects the bits of all bytes, so it stays 0 only for an all-zero id.
    uint8_t any = 0;
    for (uint32_t i = 0; i < CID_SIZE; ++i) {
        // A short text ends in its zero, which is no hexadecimal digit.
        if (!ov_is_hex_char(text[2 * i]) || !ov_is_hex_char(text[2 * i + 1]))
            return -1;
        // The first character of a pair is the high half: "a7" becomes 0xA7.
        cid[i] =
            static_cast<uint8_t>(ov_hex_2_int(text[2 * i]) << 4 | ov_hex_2_int(text[2 * i + 1]));
        any |= cid[i];
    }
    return any == 0 ? 1 : 0;
}

// Two all-zero ids compare equal, so a caller for whom zero means none also has to ask
// ov_is_cid_valid.
int32_t ov_is_cid_equal(const uint8_t *a, const uint8_t *b)
{
    return a != nullptr && b != nullptr && ov_data_cmp(a, b, CID_SIZE) == 1;
}

int32_t ov_is_cid_valid(const uint8_t *cid)
{
    if (cid == nullptr)
        return 0;
    for (uint32_t i = 0; i < CID_SIZE; ++i)
        if (cid[i] != 0)
            return 1;
    return 0;
}

// The lengths are compared first because the byte comparison runs over a_len bytes of both
// buffers.
int32_t ov_is_bcid_equal(const uint8_t *a, uint32_t a_len, const uint8_t *b, uint32_t b_len)
{
    return a != nullptr && b != nullptr && a_len == b_len && ov_data_cmp(a, b, a_len) == 1;
}

int32_t ov_check_if_in_nat_host(const char *host)
{
    if (host == nullptr)
        return 0;
    // Only the four-number dotted form counts, not a name or a short form.
    uint32_t dots = 0;
    for (const char *p = host; *p != 0; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p < '0' || *p > '9')
            return 0;
    }
    uint32_t addr = 0;
    // The scan above lets "1..2.3" through with its three dots, so the conversion still has to
    // succeed before addr is used. "10.1" stops here with one dot.
    if (dots != 3 || ov_inet_aton(host, &addr) != 0)
        return 0;
    return ov_is_in_nat(addr) ? 1 : 0;
}

int32_t ov_check_if_in_nat_url(const char *text)
{
    URL_OBJECT url;
    // url is filled by the parse, so its host is read only after a result of 0; a text that does
    // not parse counts as not private.
    if (text == nullptr || ov_url_to_object(text, ov_strlen(text), &url) != 0)
        return 0;
    return ov_check_if_in_nat_host(url.host);
}

int32_t ov_get_url_sum(const char *text, uint32_t count, int32_t *sum)
{
    if (text == nullptr || sum == nullptr || count == 0)
        return -1;
    int32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A zero inside the first count bytes ends the call before *sum is written, so the
        // caller's value stays as it was.
        if (text[i] == 0)
            return -1;
        // Byte 0xE4 adds -28, not 228; the cast keeps this the same where plain char is unsigned.
        total += static_cast<int8_t>(text[i]);
    }
    *sum = total;
    return 0;
}
