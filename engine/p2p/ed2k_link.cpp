// ed2k file link parsing. The link is split on a private copy, so the
// caller's text stays as it was and the "/" that closes a link cut short
// always has room.
#include "ed2k_link.h"
#include "ov_base_codec.h"
#include "ov_charset.h"
#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

enum : uint32_t { MIN_FIELDS = 5, HASH_HEX_LEN = 32, AICH_BASE32_LEN = 32 };

struct FIELD {
    char *text; // NUL-terminated in the copy
    uint32_t length;
};

// Writes every "%7C" (upper-case C only) as "|", in place.
void unescape_bars(char *text)
{
    char *to = text;
    for (const char *from = text; *from != '\0';) {
        if (from[0] == '%' && from[1] == '7' && from[2] == 'C') {
            *to++ = '|';
            from += 3;
        } else {
            *to++ = *from++;
        }
    }
    *to = '\0';
}

// Splits at "|", ending each field in place; a trailing empty piece is not a
// field. Calls each with the field until it answers non-zero.
template <typename F> int for_each_piece(char *text, char separator, F each)
{
    char *start = text;
    for (char *at = text;; ++at) {
        if (*at != separator && *at != '\0')
            continue;
        bool last = *at == '\0';
        if (last && at == start)
            return 0;
        *at = '\0';
        int ret = each(FIELD{start, (uint32_t)(at - start)});
        if (ret != 0 || last)
            return ret;
        start = at + 1;
    }
}

int parse_name(const FIELD &field, ED2K_LINK *out)
{
    if (url_object_decode_ex(field.text, out->file_name, sizeof(out->file_name)) < 0)
        return OV_ERR_BAD_FILE_NAME;
    if (ov_conjecture_code_page(out->file_name) != OV_CODE_PAGE_BIG5)
        return 0;
    char utf8[ED2K_NAME_MAX + 1] = {};
    uint32_t size = sizeof(utf8);
    int ret = ov_big5_2_utf8(out->file_name, ov_strlen(out->file_name), utf8, &size);
    if (ret != 0)
        return ret;
    ov_memcpy(out->file_name, utf8, sizeof(utf8));
    return 0;
}

int parse_size(const FIELD &field, ED2K_LINK *out)
{
    // More than 12 digits is beyond the largest size whatever their value.
    uint64_t size = 0;
    if (field.length > 12 || ov_str_to_u64(field.text, field.length, &size) != 0 || size == 0 ||
        size > ED2K_FILE_SIZE_MAX)
        return ED2K_ERR_NOT_FILE_LINK;
    out->file_size = size;
    return 0;
}

int parse_hash(const FIELD &field, uint8_t *out)
{
    if (field.length != HASH_HEX_LEN)
        return ED2K_ERR_NOT_FILE_LINK;
    return ov_decode_base16(field.text, HASH_HEX_LEN, out, HASH_HEX_LEN / 2) == 0
               ? 0
               : ED2K_ERR_NOT_FILE_LINK;
}

int add_source(const FIELD &piece, ED2K_LINK *out)
{
    char *colon = ov_strchr(piece.text, ':', 0);
    if (!colon)
        return 0;
    *colon = '\0';
    uint32_t ip = 0;
    uint64_t port = 0;
    const char *port_text = colon + 1;
    // A source that is not an address and a port is skipped like one without ":".
    if (ov_inet_aton(piece.text, &ip) != 0 ||
        ov_str_to_u64(port_text, ov_strlen(port_text), &port) != 0 || port == 0 || port > 0xFFFF)
        return 0;
    out->sources[out->source_count++] = {ip, (uint16_t)port};
    return 0;
}

int parse_sources(const FIELD &field, ED2K_LINK *out)
{
    // Room for every piece, of this field and of any earlier "sources," field.
    uint32_t room = out->source_count + 1;
    for (uint32_t i = 0; i < field.length; ++i)
        room += field.text[i] == ',' ? 1 : 0;
    void *mem = nullptr;
    int ret = ov_malloc(room * sizeof(ED2K_SOURCE), &mem);
    if (ret != 0)
        return ret;
    if (out->source_count > 0)
        ov_memcpy(mem, out->sources, out->source_count * sizeof(ED2K_SOURCE));
    ov_free(out->sources);
    out->sources = static_cast<ED2K_SOURCE *>(mem);
    bool first = true;
    return for_each_piece(field.text, ',', [&](const FIELD &piece) {
        if (first) { // the "sources" word itself
            first = false;
            return 0;
        }
        return add_source(piece, out);
    });
}

int parse_hash_set(const FIELD &field, ED2K_LINK *out)
{
    // Each piece is 32 digits and one ":" but the last: that bounds the count.
    uint32_t count = (field.length + 1) / (HASH_HEX_LEN + 1) + 1;
    void *mem = nullptr;
    int ret = ov_malloc(count * 16, &mem);
    if (ret != 0)
        return ret;
    ov_free(out->hash_set); // a second "p=" replaces the first
    out->hash_set = static_cast<uint8_t *>(mem);
    out->hash_set_length = 0;
    return for_each_piece(field.text, ':', [&](const FIELD &piece) {
        if (out->hash_set_length / 16 >= count || piece.length != HASH_HEX_LEN)
            return (int)ED2K_ERR_NOT_FILE_LINK;
        int ret =
            ov_decode_base16(piece.text, HASH_HEX_LEN, out->hash_set + out->hash_set_length, 16);
        out->hash_set_length += 16;
        return ret;
    });
}

int parse_option(const FIELD &field, ED2K_LINK *out)
{
    if (ov_strncmp(field.text, "h=", 2) == 0) {
        const char *text = field.text + 2;
        uint32_t length = field.length - 2;
        // An AICH root hash is exactly 20 bytes: 32 characters.
        if (length != AICH_BASE32_LEN ||
            ov_decode_base32(text, length, out->aich_hash, ED2K_AICH_HASH_SIZE) != 0)
            return ED2K_ERR_NOT_FILE_LINK;
        return 0;
    }
    if (ov_strncmp(field.text, "sources,", 8) == 0)
        return parse_sources(field, out);
    if (ov_strncmp(field.text, "p=", 2) == 0) {
        FIELD hashes = {field.text + 2, field.length - 2};
        return parse_hash_set(hashes, out);
    }
    // A source longer than its field would be a different URL once cut: it is left out.
    if (ov_strncmp(field.text, "s=", 2) == 0 && field.length - 2 <= ED2K_HTTP_SOURCE_MAX)
        ov_memcpy(out->http_source, field.text + 2, field.length - 1);
    return 0;
}

int parse_field(uint32_t index, const FIELD &field, ED2K_LINK *out)
{
    switch (index) {
    case 0:
        return ov_stricmp(field.text, "ed2k://") == 0 ? 0 : ED2K_ERR_NOT_FILE_LINK;
    case 1:
        return ov_stricmp(field.text, "file") == 0 ? 0 : ED2K_ERR_NOT_FILE_LINK;
    case 2:
        return parse_name(field, out);
    case 3:
        return parse_size(field, out);
    case 4:
        return parse_hash(field, out->file_hash);
    default:
        return parse_option(field, out);
    }
}

uint32_t count_fields(const char *text)
{
    uint32_t count = 1;
    for (const char *at = text; *at != '\0'; ++at)
        count += *at == '|' ? 1 : 0;
    return text[0] != '\0' && text[ov_strlen(text) - 1] == '|' ? count - 1 : count;
}

int parse_copy(char *text, ED2K_LINK *out)
{
    if (!ov_strchr(text, '|', 0))
        unescape_bars(text);
    uint32_t length = ov_strlen(text);
    if (length == 0)
        return ED2K_ERR_NOT_FILE_LINK;
    if (text[length - 1] != '/') {
        char *bar = ov_strrchr(text, '|');
        if (!bar)
            return ED2K_ERR_NOT_FILE_LINK;
        bar[1] = '/';
        bar[2] = '\0';
    }
    if (count_fields(text) < MIN_FIELDS)
        return ED2K_ERR_NOT_FILE_LINK;
    uint32_t index = 0;
    return for_each_piece(text, '|',
                          [&](const FIELD &field) { return parse_field(index++, field, out); });
}

} // namespace

int emule_extract_ed2k_link(const char *link, ED2K_LINK *out)
{
    *out = ED2K_LINK{};
    if (!link)
        return ED2K_ERR_NOT_FILE_LINK;
    // Two bytes of room for the "/" and the zero that a link cut short gets.
    uint32_t length = ov_strlen(link);
    void *mem = nullptr;
    int ret = ov_malloc(length + 3, &mem);
    if (ret != 0)
        return ret;
    char *text = static_cast<char *>(mem);
    ov_memcpy(text, link, length + 1);
    ret = parse_copy(text, out);
    ov_free(text);
    return ret;
}

void emule_release_ed2k_link(ED2K_LINK *link)
{
    ov_free(link->sources);
    link->sources = nullptr;
    link->source_count = 0;
    ov_free(link->hash_set);
    link->hash_set = nullptr;
    link->hash_set_length = 0;
}
