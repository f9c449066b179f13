// Magnet links.
#include "bt_magnet_link.h"

#include <cstring>

#include "ov_base_codec.h"

namespace
{

const char k_prefix[] = "magnet:?";
const char k_btih[] = "urn:btih:";

// Gives 0 to 15, or -1 for any other character, so a caller can detect a bad digit by its sign.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only s is folded to lower case, so prefix must be given in lower case. A true result also proves
// n is at least the prefix's length, which lets callers subtract that length without wrapping.
bool starts_with_nocase(const char *s, uint32_t n, const char *prefix)
{
    uint32_t k = static_cast<uint32_t>(std::strlen(prefix));
    if (n < k)
        return false;
    for (uint32_t i = 0; i < k; ++i) {
        char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (a != prefix[i])
            return false;
    }
    return true;
}

// 40 hexadecimal or 32 base32 digits.
bool parse_hash(const char *s, uint32_t n, uint8_t *hash)
{
    // The length alone selects the encoding: 40 digits of 4 bits and 32 digits of 5 bits both make
    // 160 bits, the 20 bytes of the hash.
    if (n == 40)
        return ov_decode_base16(s, n, hash, 20) == 0;
    return n == 32 && ov_decode_base32(s, n, hash, 20) == 0;
}

// Percent-decodes s[0..n) into out (capacity with the zero); false when it
// does not fit, holds a bad escape or a zero byte.
bool decode(const char *s, uint32_t n, char *out, uint32_t capacity)
{
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the n characters, since the text need not end there:
            // "%4" at the end of a field counts as a bad escape.
            int hi = i + 2 < n ? hex_digit(s[i + 1]) : -1;
            int lo = i + 2 < n ? hex_digit(s[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            // "%2F" gives 2 and 15, which join to 0x2F, a slash. The index then skips the two
            // digits, and the loop's own step passes the percent sign.
            c = static_cast<char>(hi << 4 | lo);
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        // Tested after unescaping, so "%00" is caught as well as a raw zero. The + 1 keeps room
        // for the terminator.
        if (c == 0 || w + 1 >= capacity)
            return false;
        out[w++] = c;
    }
    out[w] = 0;
    return true;
}

// Only the last path component of a name stays, never "." or "..".
void keep_file_name(char *name)
{
    const char *last = name;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    // Source and target overlap, hence memmove; the extra byte carries the zero. "a/b\c.txt"
    // becomes "c.txt", and a name ending in a separator becomes empty.
    std::memmove(name, last, std::strlen(last) + 1);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        name[0] = 0;
}

} // namespace

int bt_parse_magnet_link(const char *link, uint32_t length, BT_MAGNET_LINK *out)
{
    if (link == nullptr || out == nullptr || length > BT_MAGNET_LINK_MAX ||
        !starts_with_nocase(link, length, k_prefix))
        return BT_ERR_BAD_MAGNET_LINK;
    // The parsing below relies on this clearing: an empty name means none has been taken yet, and
    // the tracker count starts at 0.
    std::memset(out, 0, sizeof *out);
    bool have_hash = false;
    uint32_t pos = sizeof k_prefix - 1;
    while (pos < length) {
        // The search is bounded by length, so the link needs no terminating zero.
        const char *amp = static_cast<const char *>(std::memchr(link + pos, '&', length - pos));
        uint32_t end = amp ? static_cast<uint32_t>(amp - link) : length;
        const char *p = link + pos;
        uint32_t n = end - pos;
        // A hash that fails to parse leaves have_hash false, so a later "xt=" field can still
        // supply one; after a good one, further hashes are ignored.
        if (!have_hash && starts_with_nocase(p, n, "xt=") &&
            starts_with_nocase(p + 3, n - 3, k_btih)) {
            uint32_t skip = 3 + sizeof k_btih - 1;
            have_hash = parse_hash(p + skip, n - skip, out->info_hash);
        } else if (out->name[0] == 0 && starts_with_nocase(p, n, "dn=")) {
            // A failed decode can leave part of the text behind. Emptying the name discards it and
            // lets a later "dn=" field be tried.
            if (decode(p + 3, n - 3, out->name, sizeof out->name))
                keep_file_name(out->name);
            else
                out->name[0] = 0;
        } else if (starts_with_nocase(p, n, "tr=") && out->tracker_count < BT_MAGNET_MAX_TRACKERS) {
            // The URL is decoded straight into the next free slot and kept only by raising the
            // count; a rejected one leaves the slot to the next "tr=" field.
            char *url = out->trackers[out->tracker_count];
            if (decode(p + 3, n - 3, url, BT_MAGNET_URL_SIZE) && url[0] != 0 &&
                std::strchr(url, ';') == nullptr)
                ++out->tracker_count;
            else
                url[0] = 0;
        }
        // After the last field this is length + 1, which ends the loop; the limit on length rules
        // out wrapping.
        pos = end + 1;
    }
    return have_hash ? 0 : BT_ERR_BAD_MAGNET_LINK;
}

void bt_info_hash_hex(const uint8_t *hash, char out[41])
{
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < 20; ++i) {
        // The high half of the byte comes first: 0xAF gives 'A', then 'F'.
        out[2 * i] = digits[hash[i] >> 4];
        out[2 * i + 1] = digits[hash[i] & 15];
    }
    out[40] = 0;
}
