// File names out of links: magnet and ed2k links, wrapped "galvor://" links
// and plain URLs, and the base64 decoding the wrapped links need.
#include "em_link.h"
#include "ov_base_codec.h"
#include "ov_charset.h"
#include "ov_cid.h"
#include "ov_errors.h"
#include "ov_file_name.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

enum : uint32_t {
    LINK_NAME_MAX = EM_FILE_NAME_SIZE - 1,
    LINK_SIZE = EM_LINK_MAX_LENGTH + 1,
    HEX_HASH_LENGTH = CID_TEXT_LENGTH, // 40 hexadecimal characters
    BASE32_HASH_LENGTH = 32,
};

const char kMagnet[] = "magnet:?";
const char kEd2k[] = "ed2k://";
const char kGalvor[] = "galvor://";

// The name handed out by em_get_file_name_from_url and em_parse_ed2k_url. One
// per thread: the manager API calls these on its callers' threads.
thread_local char t_name[EM_FILE_NAME_SIZE];

bool begins_with(const char *text, const char *head)
{
    return ov_strnicmp(text, head, ov_strlen(head)) == 0;
}

// Converts a GBK or BIG5 name to UTF-8 in place; the name stays as it was
// when the conversion fails. Returns the conversion's answer.
int32_t name_to_utf8(char *name)
{
    uint32_t length = ov_strlen(name);
    if (length == 0)
        return 0;
    char converted[EM_FILE_NAME_SIZE] = {};
    uint32_t size = LINK_NAME_MAX;
    int32_t rc = ov_any_format_to_utf8(name, length, converted, &size);
    if (rc == 0) {
        converted[size < LINK_NAME_MAX ? size : LINK_NAME_MAX] = 0;
        ov_strncpy(name, converted, EM_FILE_NAME_SIZE);
    }
    return rc;
}

// A name field of a link ([begin, begin + length)) as a file name: at most
// 511 characters, percent-decoded and made valid; empty when it decodes to
// nothing.
void decode_name(const char *begin, uint32_t length, char *name)
{
    char raw[EM_FILE_NAME_SIZE] = {};
    ov_memcpy(raw, begin, length < LINK_NAME_MAX ? length : LINK_NAME_MAX);
    if (url_object_decode_ex(raw, name, EM_FILE_NAME_SIZE) < 0 || name[0] == 0)
        return;
    ov_get_valid_name(name, "");
}

// Length of a parameter value: up to the next "&" or the end.
uint32_t value_length(const char *value)
{
    const char *amp = ov_strchr(value, '&', 0);
    return amp != nullptr ? static_cast<uint32_t>(amp - value) : ov_strlen(value);
}

int32_t parse_info_hash(const char *text, uint8_t *hash, char *hash_text)
{
    uint32_t available = ov_strlen(text);
    if (available < BASE32_HASH_LENGTH)
        return GQM_ERR_BAD_LINK;
    if (available >= HEX_HASH_LENGTH && ov_string_to_cid(text, hash) >= 0) {
        ov_memcpy(hash_text, text, HEX_HASH_LENGTH);
        hash_text[HEX_HASH_LENGTH] = 0;
        return 0;
    }
    if (ov_decode_base32(text, BASE32_HASH_LENGTH, hash, EM_INFO_HASH_SIZE) != 0)
        return -1;
    ov_memcpy(hash_text, text, BASE32_HASH_LENGTH);
    hash_text[BASE32_HASH_LENGTH] = 0;
    return 0;
}

// Decodes base64 text (not necessarily terminated) into out; the number of
// bytes produced, or -1.
int32_t base64_decode(const char *text, uint32_t length, uint8_t *out, uint32_t out_size)
{
    if (text == nullptr || out == nullptr || length > EM_LINK_MAX_LENGTH)
        return -1;
    char terminated[LINK_SIZE] = {};
    ov_memcpy(terminated, text, length);
    // The platform decoder pads with "=" and writes whole groups of three.
    uint8_t decoded[OV_BASE64_DECODE_SIZE(EM_LINK_MAX_LENGTH)];
    uint32_t produced = 0;
    if (ov_base64_decode(terminated, decoded, &produced) != 0)
        return -1;
    produced = produced > 0 ? produced - 1 : 0; // it counts one more
    if (produced > out_size)
        return -1;
    ov_memcpy(out, decoded, produced);
    return static_cast<int32_t>(produced);
}

// The file name of a URL other than a magnet or ed2k link, into t_name.
const char *url_file_name(const char *url)
{
    char name[OV_FILE_NAME_SIZE] = {};
    if (ov_get_file_name_from_url(url, ov_strlen(url), name) != 0)
        return nullptr;
    ov_strncpy(t_name, name, EM_FILE_NAME_SIZE);
    name_to_utf8(t_name);
    return t_name[0] != 0 ? t_name : nullptr;
}

// link holds the first 1023 characters of a longer link when cut is set.
const char *magnet_file_name(char *link, bool cut)
{
    if (cut) {
        char *amp = ov_strrchr(link, '&');
        if (amp != nullptr)
            *amp = 0;
    }
    uint8_t hash[EM_INFO_HASH_SIZE];
    if (em_parse_magnet_url(link, hash, t_name, nullptr) != 0)
        return nullptr;
    return t_name[0] != 0 ? t_name : nullptr;
}

} // namespace

bool em_unwrap_galvor_link(const char *link, uint32_t length, char *inner)
{
    uint32_t prefix = sizeof kGalvor - 1;
    if (length < prefix)
        return false;
    uint8_t decoded[OV_BASE64_DECODE_SIZE(LINK_SIZE)] = {};
    int32_t produced = base64_decode(link + prefix, length - prefix, decoded, sizeof decoded);
    if (produced < 4 || produced - 4 >= static_cast<int32_t>(LINK_SIZE))
        return false;
    ov_memcpy(inner, decoded + 2, static_cast<uint32_t>(produced - 4));
    inner[produced - 4] = 0;
    return true;
}

int32_t em_base64_decode(const char *text, uint32_t length, uint8_t *out, uint32_t out_size)
{
    return base64_decode(text, length, out, out_size) < 0 ? -1 : 0;
}

int32_t em_parse_magnet_url(const char *link, uint8_t *hash, char *name, uint64_t *size)
{
    if (link == nullptr || hash == nullptr || name == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    const char *btih = ov_strstr(link, "btih:", 0);
    if (btih == nullptr)
        return GQM_ERR_BAD_LINK;
    char hash_text[HEX_HASH_LENGTH + 1];
    int32_t rc = parse_info_hash(btih + 5, hash, hash_text);
    if (rc != 0)
        return rc;
    const char *xl = ov_strstr(link, "xl=", 0);
    if (xl != nullptr && size != nullptr) {
        rc = ov_str_to_u64(xl + 3, value_length(xl + 3), size);
        if (rc != 0)
            return rc;
    }
    const char *dn = ov_strstr(link, "dn=", 0);
    ov_memset(name, 0, EM_FILE_NAME_SIZE);
    if (dn == nullptr) {
        ov_strncpy(name, hash_text, EM_FILE_NAME_SIZE);
        return 0;
    }
    decode_name(dn + 3, value_length(dn + 3), name);
    return name_to_utf8(name);
}

const char *em_parse_ed2k_url(const char *link)
{
    if (link == nullptr)
        return nullptr;
    char copy[LINK_SIZE] = {};
    ov_strncpy(copy, link, EM_LINK_MAX_LENGTH);
    if (ov_strncmp(copy, "ed2k://%7", 9) == 0)
        ov_replace_7c(copy);
    const char *field = ov_strstr(copy, "|file|", 0);
    if (field == nullptr)
        return nullptr;
    field += 6;
    const char *end = ov_strchr(field, '|', 0);
    if (end == nullptr || end == field)
        return nullptr;
    ov_memset(t_name, 0, sizeof t_name);
    decode_name(field, static_cast<uint32_t>(end - field), t_name);
    name_to_utf8(t_name);
    return t_name[0] != 0 ? t_name : nullptr;
}

const char *em_get_file_name_from_url(const char *text, uint32_t length)
{
    if (text == nullptr)
        return nullptr;
    // The link up to its first zero within length, cut to 1023 characters.
    char link[LINK_SIZE] = {};
    uint32_t n = 0;
    while (n < length && text[n] != 0)
        ++n;
    if (n < 9)
        return nullptr;
    bool cut = n > EM_LINK_MAX_LENGTH;
    ov_memcpy(link, text, cut ? EM_LINK_MAX_LENGTH : n);
    if (begins_with(link, kMagnet))
        return magnet_file_name(link, cut);
    if (begins_with(link, kEd2k))
        return em_parse_ed2k_url(link);
    if (cut)
        return nullptr; // a URL or wrapped link that long is no link
    if (begins_with(link, kGalvor)) {
        char inner[LINK_SIZE];
        if (!em_unwrap_galvor_link(link, n, inner))
            return nullptr;
        if (begins_with(inner, kEd2k))
            return em_parse_ed2k_url(inner);
        return url_file_name(inner);
    }
    return url_file_name(link);
}
