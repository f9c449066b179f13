// The VOD data manager's size rules: the media rate, the buffering window,
// the emergency range and the buffer percent. Byte counts of large files
// pass 4 GiB, so every product is computed in 64 bits.
#include <algorithm>

#include "vdm_internal.h"

namespace
{

// Pure arithmetic on bytes, with the settings as the only outside input. A rate gives the window
// size; the contiguous end, measured from the play position, then feeds the emergency range and
// the percent.
constexpr uint64_t kLargeFile = 0xC800000; // 200 MiB
constexpr uint64_t kLargeRate = 262144;
constexpr uint64_t kSmallRate = 65536;
constexpr uint64_t kEmergencySeconds = 35;
constexpr uint64_t kWindowSeconds = 60;

} // namespace

uint64_t vdm_window_rate(uint32_t bit_rate, uint64_t file_size)
{
    // Adding 7 rounds up to whole bytes: 1000001 bits give 125001. The cast comes first so that
    // the sum cannot wrap.
    if (bit_rate != 0)
        return (static_cast<uint64_t>(bit_rate) + 7) / 8;
    return file_size > kLargeFile ? kLargeRate : kSmallRate;
}

uint64_t vdm_dispatch_rate(uint32_t bit_rate)
{
    return bit_rate != 0 ? (static_cast<uint64_t>(bit_rate) + 7) / 8 : kSmallRate;
}

uint64_t vdm_get_buffering_windows_size(uint32_t bit_rate, uint64_t file_size)
{
    uint64_t buffer = static_cast<uint64_t>(vdm_settings()->buffer_units) * VDM_UNIT;
    // buffer_units must be at least 10, or the unsigned subtraction wraps. At 65536 bytes per
    // second and 640 units, 60 seconds make 240 units, returned as 239: a start inside a unit
    // touches one more.
    uint64_t window = std::min<uint64_t>(buffer - 10ull * VDM_UNIT,
                                         kWindowSeconds * vdm_window_rate(bit_rate, file_size));
    return window > VDM_UNIT ? window - VDM_UNIT : 0;
}

RANGE vdm_get_em_range_by_continue_pos(uint64_t e, uint64_t play_pos, uint64_t window_end,
                                       uint64_t file_size, uint64_t rate, uint32_t block,
                                       bool no_disk)
{
    uint64_t length = kEmergencySeconds * rate;
    uint64_t ahead = std::max<uint64_t>(kEmergencySeconds, vdm_settings()->buffer_time) * rate;
    // With more than ahead buffered, only the rest of the window is urgent, possibly nothing.
    // Testing e < play_pos first keeps the subtraction from wrapping.
    if (e < play_pos || e - play_pos > ahead)
        length = e >= window_end ? 0 : std::min(length, window_end - e);
    if (no_disk)
        length = std::min<uint64_t>(length,
                                    static_cast<uint64_t>(vdm_settings()->buffer_units) * VDM_UNIT);
    // Runs after the cap, so at least one whole block is asked for even when length was 0. With
    // 262144-byte blocks, e = 300000 moves back to 262144.
    if (block != 0) {
        e = e / block * block;
        length = std::max<uint64_t>(length, block);
    }
    RANGE out = {0, 0};
    if (length != 0)
        pos_length_to_range(&out, e, length, file_size);
    return out;
}

uint64_t vdm_contiguous_end(const RANGE_LIST *list, uint64_t pos, uint64_t file_size)
{
    uint64_t unit = pos / VDM_UNIT;
    for (const RANGE_LIST_NODE *n = list->head; n; n = n->next) {
        uint64_t end = static_cast<uint64_t>(n->range.index) + n->range.num;
        // Relies on the list being sorted by unit.
        if (unit < n->range.index)
            break;
        if (unit < end)
            return std::min(end * VDM_UNIT, file_size);
    }
    return pos;
}

uint32_t vdm_percent(uint64_t e, uint64_t play_pos, uint64_t rate, uint32_t buffer_time)
{
    uint64_t denominator = rate * buffer_time;
    if (denominator == 0 || e <= play_pos)
        return 0;
    // Not capped at 100: 20 seconds ahead with a 10 second buffer time gives 200, which
    // buffer_percent tests for.
    uint64_t percent = (e - play_pos) * 100 / denominator;
    return static_cast<uint32_t>(std::min<uint64_t>(percent, 0xFFFFFFFFu));
}
