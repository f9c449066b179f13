// The member record's bytes and the level tables.
#include "member_record.h"

#include <cstddef>
#include <cstring>

#include "ov_byte_order.h"

namespace
{

// Turns the member record into its little-endian byte form and back, and derives titles, growth
// thresholds and remaining days from a level or a growth. Encoding and decoding walk the same two
// field tables, whose offsets and sizes come from the struct itself, so both directions agree on
// where a field lies. A struct member listed in neither table comes out as zero both ways, so a
// new one must be added to the table of its kind. The day count builds on the threshold function,
// which rises with the level.
struct FIELD {
    uint32_t offset;
    uint32_t size;
};

// Takes position and width from the struct, so reordering or resizing a struct member also changes
// the byte format of saved records.
#define MEMBER_FIELD(field)                                                                        \
    {                                                                                              \
        offsetof(tagGQM_MEMBER_INFO, field), sizeof(tagGQM_MEMBER_INFO::field)                     \
    }

// The integer fields, stored little-endian.

const FIELD kIntFields[] = {
    MEMBER_FIELD(_is_vip),      MEMBER_FIELD(_is_year),         MEMBER_FIELD(_is_platinum),
    MEMBER_FIELD(_userid),      MEMBER_FIELD(_is_new),          MEMBER_FIELD(_level),
    MEMBER_FIELD(_vip_rank),    MEMBER_FIELD(_current_account), MEMBER_FIELD(_total_account),
    MEMBER_FIELD(_order),       MEMBER_FIELD(_update_days),     MEMBER_FIELD(_session_id_len),
    MEMBER_FIELD(_jumpkey_len), MEMBER_FIELD(_payid),           MEMBER_FIELD(_is_son_account),
    MEMBER_FIELD(_vas_type),
};

// The texts, copied as bytes.
const FIELD kTextFields[] = {
    MEMBER_FIELD(_username),    MEMBER_FIELD(_nickname),         MEMBER_FIELD(_military_title),
    MEMBER_FIELD(_expire_date), MEMBER_FIELD(_picture_filename), MEMBER_FIELD(_session_id),
    MEMBER_FIELD(_jumpkey),     MEMBER_FIELD(_payname),
};

// Entries 0 to 7 are looked up by the level itself; entries 8 to 15 pair one to one with
// kTitleStarts.
const char *const kTitles[] = {
    "",     "列兵", "少尉", "中尉", "上尉", "少校", "中校",   "上校",
    "大校", "少将", "中将", "上将", "大将", "元帅", "大元帅", "联军司令",
};

// The first level of each title from index 8 ("大校") on.
const uint32_t kTitleStarts[] = {8, 12, 16, 32, 36, 42, 48, 55};

const uint32_t kDailyTop = 140;
const uint32_t kDailyRankMax = 7;

} // namespace

void member_encode_record(const tagGQM_MEMBER_INFO *info, uint8_t out[MEMBER_RECORD_SIZE])
{
    const uint8_t *in = reinterpret_cast<const uint8_t *>(info);
    // Padding and unlisted fields stay zero, so equal records give equal bytes.
    std::memset(out, 0, MEMBER_RECORD_SIZE);
    for (const FIELD &f : kTextFields)
        std::memcpy(out + f.offset, in + f.offset, f.size);
    for (const FIELD &f : kIntFields) {
        uint64_t v = 0;
        std::memcpy(&v, in + f.offset, f.size); // the host's own order, as stored
        // A width other than 2 or 4 takes the 8-byte path, so a table entry has to be 2, 4 or 8
        // bytes wide.
        if (f.size == 2)
            ov_store_le16(out + f.offset, static_cast<uint16_t>(v));
        else if (f.size == 4)
            ov_store_le32(out + f.offset, static_cast<uint32_t>(v));
        else
            ov_store_le64(out + f.offset, v);
    }
}

void member_decode_record(const uint8_t *data, uint32_t length, tagGQM_MEMBER_INFO *info)
{
    // The zero-filled copy lets the loops read at every table offset without checking length;
    // bytes past the record size are ignored.
    uint8_t bytes[MEMBER_RECORD_SIZE] = {};
    std::memcpy(bytes, data, length < MEMBER_RECORD_SIZE ? length : MEMBER_RECORD_SIZE);
    std::memset(info, 0, sizeof *info);
    uint8_t *out = reinterpret_cast<uint8_t *>(info);
    for (const FIELD &f : kTextFields) {
        std::memcpy(out + f.offset, bytes + f.offset, f.size);
        // A text that fills its whole field loses its last byte to the terminator.
        out[f.offset + f.size - 1] = 0;
    }
    for (const FIELD &f : kIntFields) {
        const uint8_t *p = bytes + f.offset;
        if (f.size == 2) {
            uint16_t v = ov_load_le16(p);
            std::memcpy(out + f.offset, &v, sizeof v);
        } else if (f.size == 4) {
            uint32_t v = ov_load_le32(p);
            std::memcpy(out + f.offset, &v, sizeof v);
        } else {
            uint64_t v = ov_load_le64(p);
            std::memcpy(out + f.offset, &v, sizeof v);
        }
    }
}

const char *member_level_title(uint32_t level)
{
    if (level < 8)
        return kTitles[level];
    uint32_t i = 0;
    // Level 40 passes 12, 16, 32 and 36 but not 42, so i ends at 4 and the title is entry 12.
    // Levels above 55 keep the last title.
    while (i + 1 < sizeof kTitleStarts / sizeof kTitleStarts[0] && level >= kTitleStarts[i + 1])
        ++i;
    return kTitles[8 + i];
}

uint32_t member_growth_threshold(uint32_t k)
{
    if (k == 0)
        k = 1;
    if (k > MEMBER_LEVEL_MAX)
        return MEMBER_THRESHOLD_BEYOND;
    // T(1) = 50 * 2 * 3 - 100 = 200, T(2) = 500 and T(55) = 159500.
    return 50 * (k + 1) * (k + 2) - 100;
}

uint32_t member_update_days(uint32_t growth, uint32_t vip_rank)
{
    uint32_t k = 0;
    // k ends as the number of thresholds reached; at 55 the next one is MEMBER_THRESHOLD_BEYOND.
    while (k < MEMBER_LEVEL_MAX && member_growth_threshold(k + 1) <= growth)
        ++k;
    // Below T(1) the next threshold is T(1).
    uint32_t next = member_growth_threshold(k + 1);
    // Rank 0 gives 70 a day and rank 7 gives 140, which higher ranks keep.
    uint32_t daily = vip_rank <= kDailyRankMax ? 70 + 10 * vip_rank : kDailyTop;
    // Reached only from MEMBER_THRESHOLD_BEYOND on; without it the unsigned subtraction below
    // would wrap.
    if (growth >= next)
        return 0;
    // Rounds up: growth 250 at rank 0 lacks 250 to T(2), and (250 + 69) / 70 gives 4 days.
    return (next - growth + daily - 1) / daily;
}
