// The membership query's reply: "key=value" pairs joined by "&", numbers in
// decimal. A key is matched as a whole pair name (at the start of the body
// or after "&", followed by "="), never inside another key or a value, so
// that "expire" is not read out of "month_expire".
#include <cstring>

#include "member_wire.h"
#include "ov_format.h"
#include "ov_string.h"

namespace
{

enum : uint32_t {
    VALUE_ROOM = 64,
    EXPIRY_MIN = 5, // a shorter "expire" gives way to "month_expire"
    VAS_PLATINUM = 3,
    SUB_ACCOUNT_BIT = 0x10000000,
};

const char kUnknownExpiry[] = "未知";

struct BODY {
    const char *text;
    uint32_t length;
};

// The value of the first pair named key, cut to VALUE_ROOM - 1 bytes; false
// when no pair has that name.
bool find_value(const BODY *b, const char *key, char *value)
{
    uint32_t key_length = ov_strlen(key);
    uint32_t at = 0;
    while (at < b->length) {
        const char *pair = b->text + at;
        uint32_t rest = b->length - at;
        const void *amp = std::memchr(pair, '&', rest);
        uint32_t pair_length =
            amp ? static_cast<uint32_t>(static_cast<const char *>(amp) - pair) : rest;
        if (pair_length > key_length && pair[key_length] == '=' &&
            std::memcmp(pair, key, key_length) == 0) {
            uint32_t n = pair_length - key_length - 1;
            if (n >= VALUE_ROOM)
                n = VALUE_ROOM - 1;
            std::memcpy(value, pair + key_length + 1, n);
            value[n] = '\0';
            return true;
        }
        at += pair_length + 1;
    }
    return false;
}

// The leading decimal digits of a value, modulo 2^32.
uint32_t number(const char *value)
{
    uint32_t n = 0;
    for (; *value >= '0' && *value <= '9'; ++value)
        n = n * 10 + static_cast<uint32_t>(*value - '0');
    return n;
}

void read_u32(const BODY *b, const char *key, uint32_t *field)
{
    char value[VALUE_ROOM];
    if (find_value(b, key, value))
        *field = number(value);
}

void read_u8(const BODY *b, const char *key, uint8_t *field)
{
    uint32_t n = *field;
    read_u32(b, key, &n);
    *field = static_cast<uint8_t>(n);
}

void read_text(const BODY *b, const char *key, char *field, uint32_t room)
{
    char value[VALUE_ROOM];
    if (find_value(b, key, value))
        ov_snprintf(field, room, "%s", value);
}

} // namespace

int32_t member_parse_cache_reply(const char *body, uint32_t length, MEMBER_REPLY *reply)
{
    const BODY b = {body ? body : "", body ? length : 0};
    char value[VALUE_ROOM];
    if (find_value(&b, "ret", value) && number(value) != 0)
        return static_cast<int32_t>(number(value));
    read_u8(&b, "isvip", &reply->is_vip);
    read_u8(&b, "isyear", &reply->is_year);
    read_u32(&b, "uservas", &reply->uservas);
    read_u32(&b, "level", &reply->vip_level);
    read_u32(&b, "grow", &reply->grow);
    read_u32(&b, "payid", &reply->payid);
    read_text(&b, "payname", reply->payname, sizeof reply->payname);
    read_u32(&b, "daily", &reply->daily);
    read_text(&b, "expire", reply->expire, sizeof reply->expire);
    if (ov_strlen(reply->expire) < EXPIRY_MIN)
        read_text(&b, "month_expire", reply->expire, sizeof reply->expire);
    read_u8(&b, "autodeduct", &reply->autodeduct);
    read_u8(&b, "remind", &reply->remind);
    read_u32(&b, "vas_type", &reply->vas_type);
    if (reply->is_vip == 1)
        reply->is_platinum = reply->vas_type == VAS_PLATINUM ? 1 : 0;
    if (reply->uservas & SUB_ACCOUNT_BIT) {
        reply->is_vip = 1;
        reply->is_platinum = 1;
        ov_snprintf(reply->expire, sizeof reply->expire, "%s", kUnknownExpiry);
    }
    return 0;
}

void member_rewrite_picture_url(char *url, uint32_t room)
{
    const char from[] = "/50x50";
    const char to[] = "/100x100";
    char *at = ov_strstr(url, from, 0);
    uint32_t length = ov_strlen(url);
    uint32_t growth = sizeof to - sizeof from;
    if (!at || length + growth >= room)
        return;
    char *tail = at + sizeof from - 1;
    std::memmove(tail + growth, tail, length - static_cast<uint32_t>(tail - url) + 1);
    std::memcpy(at, to, sizeof to - 1);
}
