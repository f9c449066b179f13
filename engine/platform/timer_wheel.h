// The engine thread's timer wheel: 100 slots of 10 ms of the engine clock.
// Each slot holds a chain of buckets ordered by wheel turns, each bucket the
// messages due in that turn; messages without timeout sit in a list apart.
#pragma once

#include <cstdint>

#include "asyn_msg.h"
#include "ov_list.h"
#include "ov_mem.h"

enum : int32_t {
    WHEEL_SLOTS = 100,
    WHEEL_TICK_MS = 10,
    WHEEL_NO_TIMEOUT_SLOT = -1,
    WHEEL_ANY_SLOT = -2,
};

struct WHEEL_BUCKET {
    uint32_t rounds; // full turns after the previous bucket of the chain
    LIST msgs;
    WHEEL_BUCKET *next;
};

struct TIMER_WHEEL {
    WHEEL_BUCKET *slots[WHEEL_SLOTS];
    uint32_t cursor;
    uint32_t pending_ticks; // 10 ms boundaries crossed and not yet expired
    uint32_t last_reading;  // engine clock at the last refresh
    LIST no_timeout;
    SLAB *bucket_pool;
};

int timer_wheel_init(TIMER_WHEEL *wheel);
// Messages still in the wheel are left alone (neither called back nor freed).
void timer_wheel_uninit(TIMER_WHEEL *wheel);
void timer_wheel_refresh(TIMER_WHEEL *wheel);
int timer_wheel_insert(TIMER_WHEEL *wheel, MSG *msg);
// Appends every message due by the last refresh to `expired`.
int timer_wheel_expire(TIMER_WHEEL *wheel, LIST *expired);
// Removes the message with that id from one slot, WHEEL_NO_TIMEOUT_SLOT or
// WHEEL_ANY_SLOT; *found is null when it is not there.
int timer_wheel_remove(TIMER_WHEEL *wheel, uint32_t id, int32_t slot, MSG **found);
// Milliseconds from the last refresh until the earliest message in the wheel
// is due (0 when one is due already); UINT32_MAX when no timed message waits.
uint32_t timer_wheel_next_due_ms(const TIMER_WHEEL *wheel);
