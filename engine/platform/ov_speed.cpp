#include "ov_speed.h"

#include <cstring>

#include "ov_time.h"

static uint32_t current_slot(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return (ms / SPEED_SLOT_MS) % SPEED_SLOT_WRAP;
}

static void restart_at(SPEED_CALCULATOR *meter, uint32_t slot)
{
    std::memset(meter->bytes, 0, sizeof(meter->bytes));
    meter->start_slot = slot;
    meter->end_slot = slot + 1;
}

// Moves the meter up to slot: counters of the slots entered anew are zeroed
// and the window is cut to the last six slots. Slot numbers only fall when
// the clock or the slot count wraps; the meter then starts afresh, so that a
// speed never comes from counters older than three seconds.
static void bring_up(SPEED_CALCULATOR *meter, uint32_t slot)
{
    if (slot + 1 < meter->end_slot) {
        restart_at(meter, slot);
        return;
    }
    uint32_t new_end = slot + 1;
    if (new_end - meter->end_slot >= SPEED_SLOT_COUNT) {
        std::memset(meter->bytes, 0, sizeof(meter->bytes));
    } else {
        for (uint32_t s = meter->end_slot; s != new_end; ++s)
            meter->bytes[s % SPEED_SLOT_COUNT] = 0;
    }
    meter->end_slot = new_end;
    if (meter->end_slot - meter->start_slot > SPEED_SLOT_COUNT)
        meter->start_slot = meter->end_slot - SPEED_SLOT_COUNT;
}

int init_speed_calculator(SPEED_CALCULATOR *meter)
{
    restart_at(meter, current_slot());
    return 0;
}

int uninit_speed_calculator(SPEED_CALCULATOR *)
{
    return 0;
}

int add_speed_record(SPEED_CALCULATOR *meter, uint32_t bytes)
{
    uint32_t slot = current_slot();
    bring_up(meter, slot);
    meter->bytes[slot % SPEED_SLOT_COUNT] += bytes;
    return 0;
}

int calculate_speed(SPEED_CALCULATOR *meter, uint32_t *bytes_per_second)
{
    bring_up(meter, current_slot());
    uint32_t slots = meter->end_slot - meter->start_slot;
    uint64_t sum = 0;
    for (uint32_t s = meter->start_slot; s != meter->end_slot; ++s)
        sum += meter->bytes[s % SPEED_SLOT_COUNT];
    *bytes_per_second = static_cast<uint32_t>(sum * 1000 / (slots * SPEED_SLOT_MS));
    return 0;
}
