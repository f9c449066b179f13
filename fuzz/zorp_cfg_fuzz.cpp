// The task config file parser, as both readers use it: every field it hands
// back must lie inside the input, and the derived sizes must stay in bounds.
#include <cstdint>
#include <cstdlib>

#include "zorp_cfg.h"

namespace
{

void check_inside(const uint8_t *data, size_t size, const void *field, uint64_t length)
{
    // The pointer of an empty field is not examined, so it may hold any value.
    if (length == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(field);
    if (p < data || p + length > data + size)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A rejection with full at 0 still lets the pass with full at 1 run.
    for (int full = 0; full < 2; ++full) {
        ZORP_CFG cfg;
        if (zorp_cfg_parse(data, static_cast<uint32_t>(size), full, &cfg) != 0)
            continue;
        if (cfg.unit == 0 || cfg.name_length > ZORP_CFG_MAX_NAME ||
            cfg.url_length > ZORP_CFG_MAX_URL)
            abort();
        check_inside(data, size, cfg.name, cfg.name_length);
        check_inside(data, size, cfg.url, cfg.url_length);
        check_inside(data, size, cfg.referrer, cfg.referrer_length);
        // Eight bytes per range, multiplied in 64 bits: 0x20000000 ranges would give 0 in 32 bits
        // and skip the check.
        check_inside(data, size, cfg.ranges, 8ull * cfg.range_count);
        if (cfg.cid_flag == 1)
            check_inside(data, size, cfg.cid, 20);
        if (full && cfg.bitmap_flag == 1)
            check_inside(data, size, cfg.bitmap, cfg.bitmap_length);
        uint64_t downloaded = zorp_cfg_downloaded_size(&cfg);
        // A file size of 0 sets no upper bound here.
        if (cfg.file_size != 0 && downloaded > cfg.file_size)
            abort();
        // Rounds up without overflowing near the 64-bit limit: 16385 bytes give 1 + 1 = 2 units.
        uint64_t file_units = cfg.file_size / 16384 + (cfg.file_size % 16384 != 0);
        for (uint32_t i = 0; i < cfg.range_count; ++i) {
            uint32_t index = 0, count = 0, out_index = 0, out_count = 0;
            zorp_cfg_range(&cfg, i, &index, &count);
            // A refused conversion passes; an accepted one must be non-empty and, when file_units
            // is not 0, end within it. The sum is 64-bit so that a large index cannot wrap.
            if (zorp_cfg_convert_range(index, count, cfg.unit, file_units, &out_index,
                                       &out_count) &&
                (out_count == 0 ||
                 (file_units != 0 && static_cast<uint64_t>(out_index) + out_count > file_units)))
                abort();
        }
    }
    return 0;
}
