// The moving speed meter used for every transfer rate. Time is cut into slots
// of 500 ms of the engine clock; the meter keeps the byte counts of the last
// six slots (three seconds), the current one included.
#pragma once

#include <cstdint>

enum : uint32_t {
    SPEED_SLOT_MS = 500,
    SPEED_SLOT_COUNT = 6,
    SPEED_SLOT_WRAP = 8589920, // slot numbers restart with the 32-bit clock
};

struct SPEED_CALCULATOR {
    uint32_t start_slot;
    uint32_t end_slot; // one past the current slot
    uint32_t bytes[SPEED_SLOT_COUNT];
};

int init_speed_calculator(SPEED_CALCULATOR *meter);
int uninit_speed_calculator(SPEED_CALCULATOR *meter);
int add_speed_record(SPEED_CALCULATOR *meter, uint32_t bytes);
// Bytes per second over the slots covered (1 to 6); the current slot counts as
// a full 500 ms.
int calculate_speed(SPEED_CALCULATOR *meter, uint32_t *bytes_per_second);
