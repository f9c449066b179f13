// Percent coding, encode modes and the credential-free rebuilding of URLs.
#include "ov_url_code.h"

#include "ov_charset.h"
#include "ov_format.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url.h"

namespace
{

// These characters separate the parts of a URL. Decoding with keep_reserved leaves their escapes
// alone, since "%2F" turned into "/" would add a path level.
const char kReserved[] = "$&+,/:;=?@";
const char kUnsafe[] = " \"#<>[\\]^`{|}~";
const char kHexDigits[] = "0123456789ABCDEF";

// A "%" and two hexadecimal digits (the second is read only after the first
// proved not to be the terminating zero).
bool is_escape(const char *p)
{
    return p[0] == '%' && ov_is_hex_char(p[1]) && ov_is_hex_char(p[2]);
}

// Zero is turned away first, so a decoded "%00" does not count as reserved.
bool in_set(const char *set, uint8_t c)
{
    return c != 0 && ov_strchr(set, c, 0) != nullptr;
}

// A "%" is listed because encode tests for a valid escape first: one that depends on this test
// starts no escape and becomes "%25".
bool must_encode(uint8_t c, bool reserved_too)
{
    return c < 0x20 || c >= 0x7F || c == '%' || in_set(kUnsafe, c) ||
           (reserved_too && in_set(kReserved, c));
}

// Decodes text into out (size bytes, one kept for the terminating zero).
int32_t decode(const char *text, char *out, uint32_t size, bool keep_reserved)
{
    // Nothing here writes a terminating zero; it comes from the caller, which clears out
    // beforehand.
    uint32_t pos = 0;
    int32_t count = 0;
    for (const char *p = text; *p != 0;) {
        if (pos + 1 >= size) {
            ov_memset(out, 0, size);
            return -1;
        }
        if (is_escape(p)) {
            uint8_t value = static_cast<uint8_t>(ov_hex_2_int(p[1]) << 4 | ov_hex_2_int(p[2]));
            // A reserved escape is copied as plain characters, its "%" now and the two digits on
            // the next rounds. Decoded output is not scanned again, so "%252F" gives "%2F" and not
            // "/".
            if (!(keep_reserved && in_set(kReserved, value))) {
                out[pos++] = static_cast<char>(value);
                p += 3;
                ++count;
                continue;
            }
        }
        out[pos++] = *p++;
    }
    return count;
}

int32_t encode(const char *text, char *out, uint32_t size, bool reserved_too)
{
    if (text == nullptr || out == nullptr || size <= ov_strlen(text))
        return -1;
    ov_memset(out, 0, size);
    uint32_t pos = 0;
    int32_t count = 0;
    for (const char *p = text; *p != 0; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        bool kept_escape = is_escape(p);
        uint32_t n = kept_escape || must_encode(c, reserved_too) ? 3 : 1;
        // A three-character escape must fit whole, with a byte left for the zero, so no escape is
        // cut in half.
        if (pos + n >= size) {
            ov_memset(out, 0, size);
            return -1;
        }
        if (kept_escape) {
            ov_memcpy(out + pos, p, 3);
            p += 2;
        } else if (n == 3) {
            out[pos] = '%';
            out[pos + 1] = kHexDigits[c >> 4];
            out[pos + 2] = kHexDigits[c & 0x0F];
            ++count;
        } else {
            out[pos] = *p;
        }
        pos += n;
    }
    return count;
}

uint32_t mode_of_code_page(int32_t code_page, bool escaped)
{
    uint32_t mode = URL_ENCODE_MODE_ASCII;
    switch (code_page) {
    case OV_CODE_PAGE_GBK:
        mode = URL_ENCODE_MODE_GBK;
        break;
    case OV_CODE_PAGE_BIG5:
        mode = URL_ENCODE_MODE_BIG5;
        break;
    case OV_CODE_PAGE_UTF8:
        mode = URL_ENCODE_MODE_UTF8;
        break;
    default:
        break;
    }
    // Each escaped mode is its plain mode plus one, as with GBK 2 and 3, so the enum must keep
    // these pairs together.
    return escaped ? mode + 1 : mode;
}

} // namespace

bool ov_is_hex_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decoding does not lengthen a text, so the size check up front already rules out that decode runs
// full.
int32_t url_object_decode(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr || size <= ov_strlen(text))
        return -1;
    ov_memset(out, 0, size);
    return decode(text, out, size, true);
}

// Judges size by the decoded text: "%41%42%43" fits four bytes as "ABC", where url_object_decode
// would refuse it.
int32_t url_object_decode_ex(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr || size == 0)
        return -1;
    ov_memset(out, 0, size);
    return decode(text, out, size, false);
}

int32_t url_object_encode(const char *text, char *out, uint32_t size)
{
    return encode(text, out, size, false);
}

// Turns "a/b=1" into "a%2Fb%3D1", which url_object_encode would leave as it is.
int32_t url_object_encode_ex(const char *text, char *out, uint32_t size)
{
    return encode(text, out, size, true);
}

int32_t url_escape_raw_characters(char *path, uint32_t size)
{
    if (path == nullptr)
        return -1;
    // The result is built aside so that path changes only once all of it is known to fit. "/a
    // b?{x}" becomes "/a%20b?{x}" and returns 1. This buffer also limits the result to 1023
    // characters, even when size is larger.
    char escaped[URL_PATH_SIZE];
    uint32_t n = 0;
    int32_t count = 0;
    bool query = false;
    for (const char *at = path; *at != 0; ++at) {
        auto c = static_cast<unsigned char>(*at);
        query = query || c == '?';
        bool raw_ok = c > 0x20 && c != 0x7F && c != '"' && c != '<' && c != '>' &&
                      (query || (c != '`' && c != '{' && c != '}'));
        if (n + (raw_ok ? 1u : 3u) >= sizeof escaped || n + (raw_ok ? 1u : 3u) >= size)
            return -1;
        if (raw_ok) {
            escaped[n++] = static_cast<char>(c);
            continue;
        }
        static const char digits[] = "0123456789ABCDEF";
        escaped[n++] = '%';
        escaped[n++] = digits[c >> 4];
        escaped[n++] = digits[c & 15];
        ++count;
    }
    escaped[n] = 0;
    ov_memcpy(path, escaped, n + 1);
    return count;
}

uint32_t url_get_encode_mode(const char *text, uint32_t length)
{
    if (text == nullptr || length >= URL_PATH_SIZE)
        return URL_ENCODE_MODE_ASCII;
    char raw[URL_PATH_SIZE];
    char decoded[URL_PATH_SIZE];
    ov_memcpy(raw, text, length);
    raw[length] = 0;
    // The guess needs the decoded bytes, since escapes are ASCII whatever character set they
    // carry. Escapes of reserved characters are not counted, so "a%2Fb" gets an unescaped mode.
    int32_t escapes = url_object_decode(raw, decoded, sizeof decoded);
    const char *guessed = escapes > 0 ? decoded : raw;
    return mode_of_code_page(ov_conjecture_code_page(guessed), escapes > 0);
}

int32_t url_object_to_noauth_decode_string(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr || size < URL_PATH_SIZE)
        return -1;
    URL_OBJECT url;
    if (ov_url_to_object(text, ov_strlen(text), &url) != 0)
        return -1;
    char path[URL_PATH_SIZE];
    int32_t escapes = url_object_decode(url.path, path, sizeof path);
    if (escapes < 0)
        return -1;
    const char *scheme = ov_url_type_scheme(url.type);
    // An HTTP URL on port 80 is rebuilt without a port, one on 8080 with ":8080".
    if (url.port != ov_url_type_default_port(url.type))
        ov_snprintf(out, size, "%s%s:%u%s", scheme, url.host, url.port, path);
    else
        ov_snprintf(out, size, "%s%s%s", scheme, url.host, path);
    ov_trim_postfix_lws(out);
    if (ov_strcmp(out, text) == 0)
        return 0;
    // Dropping credentials or a default port changes the text without decoding an escape; 1 keeps
    // that apart from the 0 of an unchanged text.
    return escapes > 0 ? escapes : 1;
}
