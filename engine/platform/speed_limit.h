// The global speed limiter: every ordinary socket receive and send waits in
// one of two queues until the second's download or upload budget lets it go.
// A 200 ms tick serves the queues and, once a second, refills the budgets from
// the measured speeds; it runs only while a limit is set or a request waits,
// so that an unlimited engine sleeps. Engine thread only.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_speed.h"
#include "socket_proxy_internal.h"

enum : uint32_t {
    SL_TICK_MS = 200,
    SL_TICKS_PER_MEASURE = 5,
    SL_MAX_WAITS = 10, // services a head larger than the budget waits before it goes anyway
    SL_UNLIMITED_BLOCK = 262144,
    SL_MIN_BLOCK = 8192,
    SL_IPAD3_LIMIT = 307200,
    SL_IPAD3_BLOCK = 147456,
    SL_RECV_TIMEOUT_MS = 20000,
    SL_PARTIAL_RECV_TIMEOUT_MS = 10000,
};

// Limits are bytes per second and budgets bytes; -1 is unlimited for both,
// kept signed so that the refill "limit + limit / 10" never turns it into a cap.
struct SPEED_LIMIT {
    int64_t download_limit;
    int64_t upload_limit;
    int64_t download_budget;
    int64_t upload_budget;
    uint32_t recv_block_size;
    LIST recv_queue; // SL_REQUEST pointers, oldest first
    LIST send_queue;
    uint32_t recv_waits;
    uint32_t send_waits;
    uint32_t ticks;
    uint32_t tick_timer; // 0 while the tick sleeps
    bool running;        // between sl_init and sl_uninit, on the engine thread
    SPEED_CALCULATOR download_meter;
    SPEED_CALCULATOR upload_meter;
    uint32_t last_recved_total;
    uint32_t last_sent_total;
};

// Starts the limits from "system.download_limit_speed" and
// "system.upload_limit_speed" (KiB/s, -1 unlimited) and the tick timer.
int sl_init(void);
// Frees the waiting requests without callback and stops the tick.
void sl_uninit(void);

// KiB/s, -1 (any negative) unlimited. Returns the download budget.
int64_t sl_set_speed_limit(int32_t download_kib, int32_t upload_kib);
uint32_t sl_get_p2s_recv_block_size(void);
const SPEED_LIMIT *sl_get_state(void);

// Queue a request and serve its queue. Datagram requests name DEVICE_UDP; a
// send's addr is its destination (null for stream sends).
int sl_add_recv(int32_t sock, uint16_t device_type, char *buffer, uint32_t len, uint32_t partial,
                const PROXY_CALLBACK *cb);
int sl_add_send(int32_t sock, uint16_t device_type, const char *data, uint32_t len,
                const OV_SOCKADDR *addr, const PROXY_CALLBACK *cb);

// Gives back to the download (receive) or upload budget what a charged
// transfer did not move: a receive that took what had arrived, short of
// its length, costs the bytes it got.
void sl_refund(bool receive, uint32_t bytes);

uint32_t sl_waiting_count(int32_t sock, uint16_t device_type);
// Marks the socket's waiting requests cancelled: they are called back with -2
// when they reach the head of their queue.
void sl_cancel(int32_t sock, uint16_t device_type);
