/*
 * Converts bytes to base64 text and turns base64, base16 and base32 text back into bytes. The
 * functions share no state, so calls can come in any order, and each writes straight into a buffer
 * supplied by the caller. The base16 and base32 decoders are told the size of that buffer and
 * check it before the first write, whereas the base64 pair is given no size and relies on the
 * caller having followed the sizing rules in the header.
 */
#include "ov_base_codec.h"

#include <cstring>

enum : uint32_t { BASE64_TEXT_LIMIT = 1024 };

static const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ov_base64_encode(const uint8_t *data, int32_t len, char *out)
{
    if (!data || !out)
        return -1;
    char *o = out;
    // The bytes of a group fill v from bit 23 down, so a short group leaves zero bits at the
    // bottom. The single byte 0x4D gives v = 0x4D0000 and the digits 19 and 16, hence "TQ==".
    for (int32_t i = 0; i < len; i += 3) {
        int32_t left = len - i;
        uint32_t v = (uint32_t)data[i] << 16;
        if (left > 1)
            v |= (uint32_t)data[i + 1] << 8;
        if (left > 2)
            v |= data[i + 2];
        *o++ = kBase64Alphabet[(v >> 18) & 63];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = left > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *o++ = left > 2 ? kBase64Alphabet[v & 63] : '=';
    }
    *o = '\0';
    return 0;
}

// Value of a base64 character; "=" and characters outside the alphabet give 0.
static uint32_t base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return (uint32_t)(c - 'A');
    if (c >= 'a' && c <= 'z')
        return (uint32_t)(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return (uint32_t)(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

int ov_base64_decode(const char *text, uint8_t *out, uint32_t *out_len)
{
    if (!text || !out)
        return -1;
    size_t n = strnlen(text, BASE64_TEXT_LIMIT);
    if (n >= BASE64_TEXT_LIMIT)
        return -1;

    // Room for the text, up to three appended "=" and the zero.
    char work[BASE64_TEXT_LIMIT + 4];
    memcpy(work, text, n);
    if (n && work[n - 1] == '/')
        --n;
    while (n % 4)
        work[n++] = '=';

    uint32_t produced = 0;
    for (size_t g = 0; g < n; g += 4) {
        const char *c = work + g;
        uint32_t v = base64_value(c[0]) << 18 | base64_value(c[1]) << 12 | base64_value(c[2]) << 6 |
                     base64_value(c[3]);
        // Three bytes are written even for a padded group; it counts two.
        out[produced] = (uint8_t)(v >> 16);
        out[produced + 1] = (uint8_t)(v >> 8);
        out[produced + 2] = (uint8_t)v;
        produced += c[3] == '=' ? 2 : 3;
    }
    if (out_len)
        *out_len = produced + 1;
    return 0;
}

// Value of a hexadecimal digit of either case, or -1.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        c = (char)(c - 'a' + 'A');
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int ov_decode_base16(const char *text, uint32_t len, uint8_t *out, uint32_t out_size)
{
    if (!text || !out || out_size < len / 2 + len % 2)
        return -1;
    for (uint32_t i = 0; i < len; ++i) {
        int v = hex_value(text[i]);
        if (v < 0)
            return -1;
        // The high nibble is assigned rather than merged, which clears whatever out held before
        // the low nibble is ORed in.
        if (i % 2 == 0)
            out[i / 2] = (uint8_t)(v << 4);
        else
            out[i / 2] |= (uint8_t)v;
    }
    return 0;
}

static int base32_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

int ov_decode_base32(const char *text, uint32_t len, uint8_t *out, uint32_t out_size)
{
    // Computed in 64 bits because len * 5 would wrap in 32 bits for a very long text.
    uint64_t bytes = (uint64_t)len * 5 / 8;
    if (!text || !out || out_size < bytes)
        return -1;
    uint32_t acc = 0, bits = 0, written = 0;
    for (uint32_t i = 0; i < len; ++i) {
        int v = base32_value(text[i]);
        if (v < 0)
            return -1;
        // Old bits are not cleared from acc: they drift off its top, and the cast to a byte drops
        // those still above the wanted eight. After two characters bits is 10, so acc >> 2 yields
        // a byte and 2 bits wait for the next character.
        acc = (acc << 5) | (uint32_t)v;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = (uint8_t)(acc >> bits);
        }
    }
    return 0;
}
