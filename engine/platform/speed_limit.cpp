#include "speed_limit.h"

#include <initializer_list>

#include "asyn_params.h"
#include "ov_device.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "socket_reactor.h"

namespace
{

struct SL_REQUEST {
    int32_t sock;
    uint16_t device_type;
    bool cancelled;
    char *buffer;
    uint32_t len;
    uint32_t partial;
    OV_SOCKADDR addr; // destination of a datagram send
    PROXY_CALLBACK cb;
};

SPEED_LIMIT g_sl;
SLAB *g_request_pool;

bool is_recv_queue(const LIST *queue)
{
    return queue == &g_sl.recv_queue;
}

int issue(SL_REQUEST *r, bool receive)
{
    bool tcp = r->device_type == DEVICE_TCP;
    if (tcp) {
        uint32_t timeout = !receive ? static_cast<uint32_t>(MSG_NO_TIMEOUT)
                                    : static_cast<uint32_t>(r->partial ? SL_PARTIAL_RECV_TIMEOUT_MS
                                                                       : SL_RECV_TIMEOUT_MS);
        return proxy_post_stream(r->sock, receive ? OP_RECV : OP_SEND, r->buffer, r->len,
                                 r->partial, timeout, &r->cb);
    }
    DATAGRAM_PARAM p = {r->buffer, r->len, 0, r->addr};
    return proxy_post(r->sock, DEVICE_UDP, receive ? OP_RECVFROM : OP_SENDTO, &p, MSG_NO_TIMEOUT,
                      &r->cb);
}

// The budget of a limited direction after a refund: never above a
// second's refill.
int64_t refunded(int64_t budget, int64_t limit, uint32_t bytes)
{
    if (budget < 0 || limit < 0)
        return budget;
    int64_t most = limit + limit / 10;
    return budget + bytes < most ? budget + bytes : most;
}

// Takes the head off its queue and either issues it, charged that many
// bytes, or calls it back with the result (a failure to post, or -2 for a
// cancelled head). A send that cannot be posted is called back too:
// dropping it would leave its pipe waiting for ever.
void take_head(LIST *queue, bool cancelled, uint32_t charged)
{
    uintptr_t value = 0;
    list_pop(queue, &value);
    SL_REQUEST *r = reinterpret_cast<SL_REQUEST *>(value);
    bool receive = is_recv_queue(queue);
    r->cb.charged = charged;
    int ret = cancelled ? MSG_RESULT_CANCELLED : issue(r, receive);
    if (ret != 0 && charged != 0)
        sl_refund(receive, charged);
    if (ret != 0) {
        uint32_t bytes = cancelled ? r->len : 0;
        proxy_call_back(&r->cb, ret, proxy_pending_count(r->sock, r->device_type), r->buffer, bytes,
                        nullptr);
    }
    mpool_free_slip(g_request_pool, r);
}

void serve(LIST *queue)
{
    bool receive = is_recv_queue(queue);
    int64_t *budget = receive ? &g_sl.download_budget : &g_sl.upload_budget;
    uint32_t *waits = receive ? &g_sl.recv_waits : &g_sl.send_waits;
    while (list_size(queue) > 0) {
        SL_REQUEST *r = reinterpret_cast<SL_REQUEST *>(list_begin(queue)->data);
        if (r->cancelled) {
            take_head(queue, true, 0);
            continue;
        }
        uint32_t charged = 0;
        if (*budget < 0 || r->len < *budget) {
            // Charged its whole length to go; what it does not move comes
            // back when it completes.
            if (*budget >= 0) {
                *budget -= r->len;
                charged = r->len;
            }
            *waits = 0;
        } else if (*waits < SL_MAX_WAITS) {
            ++*waits;
            return;
        } else {
            // One larger than the budget goes after ten services without
            // being charged, so it cannot stall for ever.
            *waits = 0;
        }
        take_head(queue, false, charged);
    }
}

// Without limits every request goes at once and the meters feed nothing:
// the tick only has work while a limit is set or a request waits.
bool tick_wanted(void)
{
    return g_sl.download_limit >= 0 || g_sl.upload_limit >= 0 || list_size(&g_sl.recv_queue) > 0 ||
           list_size(&g_sl.send_queue) > 0;
}

int64_t refill(int64_t limit, SPEED_CALCULATOR *meter, uint32_t *last_total, uint32_t total)
{
    add_speed_record(meter, total - *last_total);
    *last_total = total;
    if (limit < 0)
        return -1;
    uint32_t speed = 0;
    calculate_speed(meter, &speed);
    return speed < limit ? limit + limit / 10 : 0;
}

int32_t tick(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    if (++g_sl.ticks % SL_TICKS_PER_MEASURE == 0) {
        uint32_t recved = socket_tcp_device_recved_bytes() + socket_udp_device_recved_bytes();
        uint32_t sent = socket_tcp_device_send_bytes() + socket_udp_device_send_bytes();
        g_sl.download_budget =
            refill(g_sl.download_limit, &g_sl.download_meter, &g_sl.last_recved_total, recved);
        g_sl.upload_budget =
            refill(g_sl.upload_limit, &g_sl.upload_meter, &g_sl.last_sent_total, sent);
    }
    serve(&g_sl.recv_queue);
    serve(&g_sl.send_queue);
    if (!tick_wanted()) {
        // Nothing to meter or to let go: sleep until a limit is set again.
        cancel_timer(g_sl.tick_timer);
        g_sl.tick_timer = 0;
    }
    return 0;
}

// Starts the tick when a limit wants it and it is not running; the meters
// start counting from now, not from when the tick last stopped.
int start_tick(void)
{
    if (g_sl.tick_timer != 0 || !tick_wanted())
        return 0;
    g_sl.last_recved_total = socket_tcp_device_recved_bytes() + socket_udp_device_recved_bytes();
    g_sl.last_sent_total = socket_tcp_device_send_bytes() + socket_udp_device_send_bytes();
    return start_timer(tick, -1, SL_TICK_MS, 0, 0, &g_sl.tick_timer);
}

int add_request(LIST *queue, int32_t sock, uint16_t device_type, char *buffer, uint32_t len,
                uint32_t partial, const OV_SOCKADDR *addr, const PROXY_CALLBACK *cb)
{
    void *mem = nullptr;
    if (mpool_get_slip(g_request_pool, &mem) != 0)
        return SOCKET_PROXY_ERR_NO_RECORD;
    SL_REQUEST *r = static_cast<SL_REQUEST *>(mem);
    *r = SL_REQUEST{sock, device_type, false, buffer, len, partial, {}, *cb};
    if (addr)
        r->addr = *addr;
    int ret = list_push(queue, reinterpret_cast<uintptr_t>(r));
    if (ret != 0) {
        mpool_free_slip(g_request_pool, r);
        return ret;
    }
    serve(queue);
    // The request is queued either way; a tick that cannot start now is
    // tried again by the next request or limit.
    if (list_size(queue) > 0)
        start_tick();
    return 0;
}

void free_queue(LIST *queue)
{
    uintptr_t value = 0;
    while (list_size(queue) > 0 && list_pop(queue, &value) == 0)
        mpool_free_slip(g_request_pool, reinterpret_cast<void *>(value));
}

int32_t read_kib_setting(const char *key)
{
    int32_t value = -1;
    settings_get_int_item(key, &value);
    return value;
}

} // namespace

int sl_init(void)
{
    int ret = mpool_create_slab_once(&g_request_pool, sizeof(SL_REQUEST), 64);
    if (ret != 0)
        return ret;
    g_sl = SPEED_LIMIT{};
    list_init(&g_sl.recv_queue);
    list_init(&g_sl.send_queue);
    init_speed_calculator(&g_sl.download_meter);
    init_speed_calculator(&g_sl.upload_meter);
    sl_set_speed_limit(read_kib_setting("system.download_limit_speed"),
                       read_kib_setting("system.upload_limit_speed"));
    g_sl.running = true;
    ret = start_tick();
    if (ret != 0)
        sl_uninit();
    return ret;
}

void sl_uninit(void)
{
    if (g_sl.tick_timer != 0)
        cancel_timer(g_sl.tick_timer);
    g_sl.tick_timer = 0;
    g_sl.running = false;
    if (g_request_pool) {
        free_queue(&g_sl.recv_queue);
        free_queue(&g_sl.send_queue);
    }
    uninit_speed_calculator(&g_sl.download_meter);
    uninit_speed_calculator(&g_sl.upload_meter);
    mpool_destory_slab_once(&g_request_pool);
}

int64_t sl_set_speed_limit(int32_t download_kib, int32_t upload_kib)
{
    if (ov_is_ipad3()) {
        g_sl.download_limit = SL_IPAD3_LIMIT;
        g_sl.recv_block_size = SL_IPAD3_BLOCK;
    } else if (download_kib < 0) {
        g_sl.download_limit = -1;
        g_sl.recv_block_size = SL_UNLIMITED_BLOCK;
    } else {
        g_sl.download_limit = static_cast<int64_t>(download_kib) * 1024;
        // Half a second of data per request (whole 8 KiB blocks), at least 8 KiB.
        bool sized = (static_cast<uint32_t>(download_kib) & 0x3FFFF0u) != 0;
        g_sl.recv_block_size =
            sized ? (static_cast<uint32_t>(download_kib) * 512u) & ~(SL_MIN_BLOCK - 1)
                  : SL_MIN_BLOCK;
    }
    g_sl.upload_limit = upload_kib < 0 ? -1 : static_cast<int64_t>(upload_kib) * 1024;
    g_sl.download_budget = g_sl.download_limit;
    g_sl.upload_budget = g_sl.upload_limit;
    // A tick that cannot start now starts with the next request that waits.
    if (g_sl.running)
        start_tick();
    return g_sl.download_budget;
}

uint32_t sl_get_p2s_recv_block_size(void)
{
    return g_sl.recv_block_size;
}

const SPEED_LIMIT *sl_get_state(void)
{
    return &g_sl;
}

int sl_add_recv(int32_t sock, uint16_t device_type, char *buffer, uint32_t len, uint32_t partial,
                const PROXY_CALLBACK *cb)
{
    return add_request(&g_sl.recv_queue, sock, device_type, buffer, len, partial, nullptr, cb);
}

int sl_add_send(int32_t sock, uint16_t device_type, const char *data, uint32_t len,
                const OV_SOCKADDR *addr, const PROXY_CALLBACK *cb)
{
    return add_request(&g_sl.send_queue, sock, device_type, const_cast<char *>(data), len, 0, addr,
                       cb);
}

static uint32_t for_each_of_socket(int32_t sock, uint16_t device_type, bool cancel)
{
    uint32_t count = 0;
    for (LIST *queue : {&g_sl.recv_queue, &g_sl.send_queue}) {
        for (LIST_ITERATOR it = list_begin(queue); it != list_end(queue); it = list_next(it)) {
            SL_REQUEST *r = reinterpret_cast<SL_REQUEST *>(it->data);
            if (r->sock != sock || r->device_type != device_type)
                continue;
            ++count;
            if (cancel)
                r->cancelled = true;
        }
    }
    return count;
}

void sl_refund(bool receive, uint32_t bytes)
{
    if (receive)
        g_sl.download_budget = refunded(g_sl.download_budget, g_sl.download_limit, bytes);
    else
        g_sl.upload_budget = refunded(g_sl.upload_budget, g_sl.upload_limit, bytes);
}

uint32_t sl_waiting_count(int32_t sock, uint16_t device_type)
{
    return for_each_of_socket(sock, device_type, false);
}

void sl_cancel(int32_t sock, uint16_t device_type)
{
    for_each_of_socket(sock, device_type, true);
}
