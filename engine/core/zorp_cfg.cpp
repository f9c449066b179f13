/*
 * Decodes the bytes of a task config file and does the arithmetic on the ranges it lists. The
 * parser moves one bounded cursor through the fields in file order, and each read fails rather
 * than pass the end. Text and tables are not copied, so the input bytes must outlive the parsed
 * result. The range functions take a successfully parsed result: they rely on its non-zero unit
 * and on its range count fitting the data.
 */
#include "zorp_cfg.h"

#include "ov_byte_order.h"
#include "ov_cursor.h"
#include "ov_range.h"

namespace
{

struct READER {
    char *at;
    int32_t left;
};

bool get_u32(READER *r, uint32_t *value)
{
    int32_t v = 0;
    if (ov_get_int32_from_lt(&r->at, &r->left, &v) != 0)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Takes length bytes in place.
bool get_span(READER *r, uint32_t length, const char **out)
{
    // left never goes below 0, so the cast is sound, and a refused span leaves the cursor where it
    // was.
    if (length > static_cast<uint32_t>(r->left))
        return false;
    *out = r->at;
    r->at += length;
    r->left -= static_cast<int32_t>(length);
    return true;
}

bool get_text(READER *r, uint32_t limit, uint32_t *length, const char **text)
{
    return get_u32(r, length) && *length <= limit && get_span(r, *length, text);
}

// The source's version after the last field (and after the block slot index
// of a slot file); a file without one, or with other bytes there, has none.
void get_validator(READER r, ZORP_CFG *out)
{
    // The reader is a copy, so looking for the version does not disturb the caller's cursor. Any
    // mismatch just returns, leaving the validator fields at zero.
    if (out->version == ZORP_CFG_VERSION_SLOTS && out->mode != 0) {
        uint32_t blocks = 0;
        READER peek = r;
        if (!get_u32(&peek, &blocks))
            return;
        const char *slots = nullptr;
        // The count was read through peek, so r still stands before it and the 16 bytes include
        // it: 3 blocks make 40 bytes. The 64-bit sum keeps a huge count from wrapping to a small
        // length.
        uint64_t length = 16 + 8 * uint64_t{blocks};
        if (length > static_cast<uint32_t>(r.left) ||
            !get_span(&r, static_cast<uint32_t>(length), &slots))
            return;
    }
    uint32_t tag = 0, kind = 0, length = 0;
    const char *text = nullptr;
    if (!get_u32(&r, &tag) || tag != ZORP_CFG_VALIDATOR_TAG || !get_u32(&r, &kind) ||
        (kind != FILE_INFO_VALIDATOR_ETAG && kind != FILE_INFO_VALIDATOR_MODIFIED) ||
        !get_text(&r, FILE_INFO_VALIDATOR_MAX, &length, &text) || length == 0)
        return;
    out->validator_kind = kind;
    out->validator_length = length;
    out->validator = text;
}

} // namespace

int zorp_cfg_parse(const uint8_t *data, uint32_t length, int full, ZORP_CFG *out)
{
    *out = ZORP_CFG{};
    // The cursor counts in int32_t, so a longer input would make left negative.
    if (data == nullptr || length > 0x7FFFFFFFu)
        return FILE_INFO_ERR_CONTINUE;
    READER r = {reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                static_cast<int32_t>(length)};
    if (!get_u32(&r, &out->version))
        return FILE_INFO_ERR_CONTINUE;
    uint32_t lowest = full ? static_cast<uint32_t>(ZORP_CFG_VERSION) : 3u;
    if (out->version < lowest || out->version > ZORP_CFG_VERSION_SLOTS)
        return FILE_INFO_ERR_CONTINUE;
    // Versions below 5 keep this unit. A stored unit of 0 is refused, because
    // zorp_cfg_downloaded_size divides by it.
    out->unit = ZORP_CFG_OLD_UNIT;
    if (out->version >= ZORP_CFG_VERSION && (!get_u32(&r, &out->unit) || out->unit == 0))
        return FILE_INFO_ERR_CONTINUE;
    int64_t size = 0;
    int8_t suffix = 0;
    if (ov_get_int64_from_lt(&r.at, &r.left, &size) != 0 || ov_get_int8(&r.at, &r.left, &suffix))
        return FILE_INFO_ERR_CONTINUE;
    out->file_size = static_cast<uint64_t>(size);
    out->suffix_flag = suffix != 0;
    const char *cid = nullptr;
    const char *ranges = nullptr;
    uint32_t hash_length = 0;
    // The order of these calls is the file's layout. Testing range_count against the bytes left,
    // divided by 8, comes before the multiplication, which therefore cannot overflow. On failure
    // the fields read so far stay set, so out is meaningful only after an answer of 0.
    if (!get_text(&r, ZORP_CFG_MAX_NAME, &out->name_length, &out->name) ||
        !get_text(&r, ZORP_CFG_MAX_URL, &out->url_length, &out->url) ||
        !get_text(&r, ZORP_CFG_MAX_URL, &out->referrer_length, &out->referrer) ||
        !get_u32(&r, &out->block_size) || !get_u32(&r, &hash_length) ||
        hash_length != ZORP_CFG_HASH_LENGTH || !get_u32(&r, &out->cid_flag) ||
        (out->cid_flag == 1 && !get_span(&r, ZORP_CFG_HASH_LENGTH, &cid)) ||
        !get_u32(&r, &out->range_count) || out->range_count > static_cast<uint32_t>(r.left) / 8 ||
        !get_span(&r, out->range_count * 8, &ranges))
        return FILE_INFO_ERR_CONTINUE;
    out->cid = reinterpret_cast<const uint8_t *>(cid);
    out->ranges = reinterpret_cast<const uint8_t *>(ranges);
    // A short parse ends here, so bitmap, mode, rest and validator stay zero.
    if (!full)
        return 0;
    const char *bitmap = nullptr;
    if (!get_u32(&r, &out->bitmap_flag))
        return FILE_INFO_ERR_CONTINUE;
    if (out->bitmap_flag == 1 &&
        (!get_u32(&r, &out->bitmap_length) || !get_span(&r, out->bitmap_length, &bitmap)))
        return FILE_INFO_ERR_CONTINUE;
    out->bitmap = reinterpret_cast<const uint8_t *>(bitmap);
    if (out->version == ZORP_CFG_VERSION_SLOTS && !get_u32(&r, &out->mode))
        return FILE_INFO_ERR_CONTINUE;
    out->rest = reinterpret_cast<const uint8_t *>(r.at);
    out->rest_length = static_cast<uint32_t>(r.left);
    get_validator(r, out);
    return 0;
}

// i must be below range_count; it is not tested here. Pair 2 has its index at byte 16 and its
// count at byte 20.
void zorp_cfg_range(const ZORP_CFG *cfg, uint32_t i, uint32_t *index, uint32_t *count)
{
    *index = ov_load_le32(cfg->ranges + static_cast<uint64_t>(i) * 8);
    *count = ov_load_le32(cfg->ranges + static_cast<uint64_t>(i) * 8 + 4);
}

int zorp_cfg_convert_range(uint32_t index, uint32_t count, uint32_t unit, uint64_t file_units,
                           uint32_t *out_index, uint32_t *out_count)
{
    // Index plus count times unit can need 65 bits, hence the wide type.
    const unsigned __int128 own = get_data_unit_size();
    // The start rounds up and the end down, so a partly covered unit is not claimed. With
    // 16384-byte units, index 1 and count 3 of unit 10000 span bytes 10000 to 40000 and give index
    // 1, count 1.
    unsigned __int128 start = (static_cast<unsigned __int128>(index) * unit + own - 1) / own;
    unsigned __int128 end = (static_cast<unsigned __int128>(index) + count) * unit / own;
    if (file_units != 0 && end > file_units)
        end = file_units;
    if (end > 0xFFFFFFFFu)
        end = 0xFFFFFFFFu;
    if (end <= start)
        return 0;
    *out_index = static_cast<uint32_t>(start);
    *out_count = static_cast<uint32_t>(end - start);
    return 1;
}

uint64_t zorp_cfg_downloaded_size(const ZORP_CFG *cfg)
{
    // Rounded up so that a short last unit counts: 100000 bytes in units of 65536 make 2.
    uint64_t file_units = cfg->file_size / cfg->unit + (cfg->file_size % cfg->unit != 0);
    unsigned __int128 bytes = 0;
    for (uint32_t i = 0; i < cfg->range_count; ++i) {
        uint32_t index = 0;
        uint32_t count = 0;
        zorp_cfg_range(cfg, i, &index, &count);
        uint64_t num = count;
        // With 2 file units, the range at index 1 with count 5 counts as 1 unit, and one starting
        // at 2 as none. An unknown size of 0 cuts nothing.
        if (cfg->file_size != 0)
            num = index >= file_units ? 0 : (index + num > file_units ? file_units - index : num);
        bytes += static_cast<unsigned __int128>(num) * cfg->unit;
    }
    // The last unit was counted whole: both units of that 100000-byte file add up to 131072, which
    // is cut to 100000.
    if (cfg->file_size != 0 && bytes > cfg->file_size)
        bytes = cfg->file_size;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}
