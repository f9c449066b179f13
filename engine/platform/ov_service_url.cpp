// The service's play URLs and the LAN-share URLs that carry content ids.
#include "ov_cid.h"
#include "ov_file_name.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

enum : uint32_t {
    VOD_HOST_MAX = 127,
    VOD_SEGMENT_MAX = 255,
    VOD_SIZE_TEXT_MAX = 40,
};

// The next "/" in [from, end), or null.
const char *next_slash(const char *from, const char *end)
{
    for (const char *p = from; p < end; ++p)
        if (*p == '/')
            return p;
    return nullptr;
}

// The "/"-terminated segment starting at from, of at most max characters.
const char *segment_end(const char *from, const char *end, uint32_t max)
{
    const char *slash = next_slash(from, end);
    return slash != nullptr && static_cast<uint32_t>(slash - from) <= max ? slash : nullptr;
}

// segment_end only bounds the length from above, so a shorter id is turned down here before
// ov_string_to_cid sees it. *next is left on the closing slash, from which the caller goes on.
int32_t parse_id_segment(const char *from, const char *end, uint8_t *id, const char **next)
{
    *next = segment_end(from, end, CID_TEXT_LENGTH);
    if (*next == nullptr || *next - from != CID_TEXT_LENGTH)
        return -1;
    return ov_string_to_cid(from, id);
}

// Shifts the leading hexadecimal digits into *size; -1 when the value does
// not fit 64 bits.
int32_t shift_hex_size(const char *from, const char *end, uint64_t *size)
{
    // Stops at the first other character and ignores what follows it. Starting from 0, "1f" gives
    // 1, then 1 << 4 | 15 = 31.
    for (const char *p = from; p < end && ov_is_hex_char(*p); ++p) {
        // A set bit among the top four would be shifted out, so the test comes before the shift;
        // leading zeros cost nothing.
        if (*size >> 60 != 0)
            return -1;
        *size = *size << 4 | static_cast<uint64_t>(ov_hex_2_int(*p));
    }
    return 0;
}

} // namespace

// Walks host, one segment whose content is not checked, gcid, cid and size, each step starting
// after the slash the last one found. The outputs are filled along the way, so after a failure
// some may already have changed.
int32_t ov_parse_miravu_vod_url(const char *text, uint32_t length, uint8_t *gcid, uint8_t *cid,
                                uint64_t *size, char *name)
{
    const char prefix[] = "http://";
    if (text == nullptr || gcid == nullptr || cid == nullptr || size == nullptr ||
        name == nullptr || length < sizeof prefix - 1 || ov_strncmp(text, prefix, 7) != 0)
        return -1;
    const char *end = text + length;
    const char *host_end = segment_end(text + 7, end, VOD_HOST_MAX);
    if (host_end == nullptr)
        return -1;
    const char *seg_end = segment_end(host_end + 1, end, VOD_SEGMENT_MAX);
    if (seg_end == nullptr)
        return -1;
    const char *gcid_end = nullptr, *cid_end = nullptr;
    int32_t ret = parse_id_segment(seg_end + 1, end, gcid, &gcid_end);
    if (ret != 0)
        return ret;
    ret = parse_id_segment(gcid_end + 1, end, cid, &cid_end);
    if (ret != 0)
        return ret;
    const char *size_end = segment_end(cid_end + 1, end, VOD_SIZE_TEXT_MAX);
    if (size_end == nullptr || shift_hex_size(cid_end + 1, size_end, size) != 0)
        return -1;
    const char *last = size_end;
    // size_end is itself a slash, so last is always set; further segments between size and name
    // are skipped.
    for (const char *p = size_end; p != nullptr; p = next_slash(p + 1, end))
        last = p;
    // Zero when the text ends in a slash; the upper bound leaves a byte for the terminator.
    uint32_t name_len = static_cast<uint32_t>(end - last - 1);
    if (name_len == 0 || name_len >= OV_FILE_NAME_SIZE)
        return -1;
    ov_memcpy(name, last + 1, name_len);
    name[name_len] = 0;
    return 0;
}

// Expects a zero-terminated text whose last path component is the id text, an underscore, the
// size, then a dot and an extension.
int32_t ov_get_cid_filesize_from_lan_url(const char *text, uint8_t *cid, uint64_t *size)
{
    if (text == nullptr || cid == nullptr || size == nullptr)
        return -1;
    const char *slash = ov_strrchr(text, '/');
    const char *component = slash != nullptr ? slash + 1 : text;
    if (ov_string_to_cid(component, cid) < 0 || component[CID_TEXT_LENGTH] != '_')
        return -1;
    const char *digits = component + CID_TEXT_LENGTH + 1;
    const char *extension = ov_strchr(digits, '.', 0);
    if (extension == nullptr || ov_stricmp(extension, ".png") == 0)
        return -1;
    // Parsed into a local, so *size changes only on success, while cid may be written before a
    // later check fails.
    uint64_t value = 0;
    if (ov_str_to_u64(digits, static_cast<uint32_t>(extension - digits), &value) != 0)
        return -1;
    *size = value;
    return 0;
}
