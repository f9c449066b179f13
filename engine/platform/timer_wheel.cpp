/*
 * Files a timed message in the slot the cursor reaches when its timeout runs out.
 * timer_wheel_refresh turns clock time into pending ticks without moving the cursor; insertion and
 * the due-time query allow for those ticks, and timer_wheel_expire spends them by advancing the
 * cursor. Bucket rounds are differences along a slot's chain, so code that adds, removes or passes
 * a bucket must keep the sums of the later ones right. Init comes first and uninit last, as the
 * buckets live in the wheel's own pool.
 */
#include "timer_wheel.h"

#include "ov_time.h"

int timer_wheel_init(TIMER_WHEEL *wheel)
{
    int ret = mpool_create_slab(sizeof(WHEEL_BUCKET), 128, 0, &wheel->bucket_pool);
    if (ret != 0)
        return ret;
    for (WHEEL_BUCKET *&slot : wheel->slots)
        slot = nullptr;
    wheel->cursor = 0;
    wheel->pending_ticks = 0;
    ov_time_ms(&wheel->last_reading);
    return list_init(&wheel->no_timeout);
}

static void free_bucket(TIMER_WHEEL *wheel, WHEEL_BUCKET *bucket)
{
    list_clear(&bucket->msgs);
    mpool_free_slip(wheel->bucket_pool, bucket);
}

void timer_wheel_uninit(TIMER_WHEEL *wheel)
{
    for (WHEEL_BUCKET *&slot : wheel->slots) {
        while (slot) {
            WHEEL_BUCKET *next = slot->next;
            free_bucket(wheel, slot);
            slot = next;
        }
    }
    list_clear(&wheel->no_timeout);
    mpool_destory_slab(wheel->bucket_pool);
    wheel->bucket_pool = nullptr;
}

void timer_wheel_refresh(TIMER_WHEEL *wheel)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    uint32_t last = wheel->last_reading;
    // Counts boundaries crossed rather than time elapsed: from 7 to 23 the start is rounded down
    // to 0 and 23 / 10 gives 2, where 16 / 10 would give 1. A clock that went back adds no ticks.
    if (now >= last)
        wheel->pending_ticks += (now - (last - last % WHEEL_TICK_MS)) / WHEEL_TICK_MS;
    wheel->last_reading = now;
}

int timer_wheel_insert(TIMER_WHEEL *wheel, MSG *msg)
{
    msg->in_wheel = true;
    if (msg->timeout == MSG_NO_TIMEOUT) {
        msg->timer_slot = WHEEL_NO_TIMEOUT_SLOT;
        return list_push(&wheel->no_timeout, reinterpret_cast<uintptr_t>(msg));
    }
    // Pending ticks are added because the cursor has not moved over them yet. At reading 4 with
    // none pending, a timeout of 25 gives 29 / 10 = 2 ticks; one of 2500 gives 250, which is 50
    // slots ahead of the cursor with 2 rounds.
    uint64_t ticks =
        wheel->pending_ticks +
        (static_cast<uint64_t>(msg->timeout) + wheel->last_reading % WHEEL_TICK_MS) / WHEEL_TICK_MS;
    int32_t slot = static_cast<int32_t>((wheel->cursor + ticks) % WHEEL_SLOTS);
    uint32_t rounds = static_cast<uint32_t>(ticks / WHEEL_SLOTS);
    msg->timer_slot = static_cast<int16_t>(slot);

    WHEEL_BUCKET **link = &wheel->slots[slot];
    uint32_t total = 0;
    while (*link && total + (*link)->rounds < rounds) {
        total += (*link)->rounds;
        link = &(*link)->next;
    }
    // No bucket for this turn yet. With turns 1 and 3 stored as 1 and 2, a message for turn 2 gets
    // a bucket of 1 and the next one drops from 2 to 1, so turn 3 still adds up.
    if (!*link || total + (*link)->rounds > rounds) {
        void *mem = nullptr;
        int ret = mpool_get_slip(wheel->bucket_pool, &mem);
        if (ret != 0)
            return ret;
        WHEEL_BUCKET *bucket = static_cast<WHEEL_BUCKET *>(mem);
        bucket->rounds = rounds - total;
        list_init(&bucket->msgs);
        bucket->next = *link;
        if (bucket->next)
            bucket->next->rounds -= bucket->rounds;
        *link = bucket;
    }
    return list_push(&(*link)->msgs, reinterpret_cast<uintptr_t>(msg));
}

// Moves the due buckets of one slot to `expired`, the cursor passing over
// it `passes` times.
static void expire_slot(TIMER_WHEEL *wheel, int32_t slot, uint32_t passes, LIST *expired)
{
    WHEEL_BUCKET **head = &wheel->slots[slot];
    while (*head) {
        WHEEL_BUCKET *bucket = *head;
        // The first bucket that stays takes the whole deduction, which moves the later ones along
        // with it. When both counts are 0 the bucket must fall through, or one with 0 rounds under
        // the cursor would never come out.
        if (passes < bucket->rounds || (passes > 0 && passes == bucket->rounds)) {
            bucket->rounds -= passes;
            return;
        }
        passes -= bucket->rounds;
        for (LIST_ITERATOR it = list_begin(&bucket->msgs); it != list_end(&bucket->msgs);
             it = list_next(it))
            reinterpret_cast<MSG *>(it->data)->in_wheel = false;
        list_cat_and_clear(expired, &bucket->msgs);
        *head = bucket->next;
        free_bucket(wheel, bucket);
    }
}

int timer_wheel_expire(TIMER_WHEEL *wheel, LIST *expired)
{
    timer_wheel_refresh(wheel);
    uint32_t s = wheel->cursor;
    uint32_t p = wheel->pending_ticks;
    uint32_t n = (s + p) % WHEEL_SLOTS;
    // The k slots from s up to n are passed once more than the rest. From 95 with 10 ticks, n is 5
    // and k is 10, so slots 95 to 4 get one pass and slot 5 none.
    uint32_t k = (n + WHEEL_SLOTS - s) % WHEEL_SLOTS;
    for (uint32_t i = 0; i < k; ++i)
        expire_slot(wheel, static_cast<int32_t>((s + i) % WHEEL_SLOTS), p / WHEEL_SLOTS + 1,
                    expired);
    if (p < static_cast<uint32_t>(WHEEL_SLOTS)) {
        expire_slot(wheel, static_cast<int32_t>(n), 0, expired);
    } else {
        for (uint32_t i = 0; i < WHEEL_SLOTS - k; ++i)
            expire_slot(wheel, static_cast<int32_t>((n + i) % WHEEL_SLOTS), p / WHEEL_SLOTS,
                        expired);
    }
    wheel->cursor = n;
    // The ticks are now in the cursor; kept here as well, they would be counted twice by the next
    // insertion.
    wheel->pending_ticks = 0;
    return 0;
}

// Takes the message out of a list by id; true when found.
static bool take_from_list(LIST *list, uint32_t id, MSG **found)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        MSG *msg = reinterpret_cast<MSG *>(it->data);
        if (msg->id == id) {
            list_erase(list, it);
            msg->in_wheel = false;
            *found = msg;
            return true;
        }
    }
    return false;
}

static bool take_from_slot(TIMER_WHEEL *wheel, int32_t slot, uint32_t id, MSG **found)
{
    for (WHEEL_BUCKET **link = &wheel->slots[slot]; *link; link = &(*link)->next) {
        WHEEL_BUCKET *bucket = *link;
        if (!take_from_list(&bucket->msgs, id, found))
            continue;
        // An emptied bucket leaves its rounds to the next one: when turn 1 goes from a chain of
        // turns 1 and 3, the stored 2 becomes 3 again.
        if (list_size(&bucket->msgs) == 0) {
            *link = bucket->next;
            if (bucket->next)
                bucket->next->rounds += bucket->rounds;
            free_bucket(wheel, bucket);
        }
        return true;
    }
    return false;
}

int timer_wheel_remove(TIMER_WHEEL *wheel, uint32_t id, int32_t slot, MSG **found)
{
    *found = nullptr;
    if (slot >= 0 && slot < WHEEL_SLOTS) {
        take_from_slot(wheel, slot, id, found);
        return 0;
    }
    if (slot == WHEEL_NO_TIMEOUT_SLOT) {
        take_from_list(&wheel->no_timeout, id, found);
        return 0;
    }
    if (slot != WHEEL_ANY_SLOT)
        return ASYN_ERR_TIMER_SLOT;
    for (int32_t s = 0; s < WHEEL_SLOTS; ++s) {
        if (take_from_slot(wheel, s, id, found))
            return 0;
    }
    take_from_list(&wheel->no_timeout, id, found);
    return 0;
}

uint32_t timer_wheel_next_due_ms(const TIMER_WHEEL *wheel)
{
    // The cursor's own slot is due now when its first bucket has no turn to
    // wait; any other slot i ticks ahead is due after i ticks plus its
    // first bucket's turns. Ticks already crossed count against the wait.
    uint64_t best = UINT64_MAX;
    for (uint32_t i = 0; i < static_cast<uint32_t>(WHEEL_SLOTS); ++i) {
        const WHEEL_BUCKET *bucket = wheel->slots[(wheel->cursor + i) % WHEEL_SLOTS];
        if (!bucket)
            continue;
        uint64_t ticks = i + static_cast<uint64_t>(bucket->rounds) * WHEEL_SLOTS;
        if (ticks < best)
            best = ticks;
    }
    if (best == UINT64_MAX)
        return UINT32_MAX;
    if (best <= wheel->pending_ticks)
        return 0;
    // The part of the current tick already gone comes off: with 29 ticks to go at reading 65 this
    // is 290 - 5 = 285. The cap below keeps UINT32_MAX for a wheel without timed messages.
    uint64_t ms = (best - wheel->pending_ticks) * WHEEL_TICK_MS - wheel->last_reading % WHEEL_TICK_MS;
    return ms > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(ms);
}
