// The hub devices: one per hub, each with a queue of commands of which one
// is in flight over one connection. A network error or time-out closes the
// connection and puts the command back behind the others; after its retries
// its requester is told the query failed.
#include "asyn_frame.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_socket.h"
#include "ov_string.h"
#include "ov_time.h"
#include "res_query_internal.h"
#include "socket_proxy.h"

namespace
{

struct HUB_DEVICE {
    uint32_t kind;
    const HUB_ENDPOINT *hub;
    int32_t sock; // -1: none
    char *buffer; // the reply being received
    uint32_t size;
    uint32_t received;
    LIST queue; // RES_QUERY_CMD pointers waiting, in order
    RES_QUERY_CMD *current;
    // The retry wait (no current command), or the failure of a hub that is
    // not configured (with the current command).
    uint32_t timer;
    uint32_t last_activity_ms; // engine clock, which wall-clock changes do not move
    bool timed_out;            // the time-out check cancelled the operation in flight
};

HUB_DEVICE g_devices[RES_QUERY_HUB_COUNT];
uint32_t g_retry_times;
bool g_running;

HUB_DEVICE *device_of(uint32_t kind)
{
    for (HUB_DEVICE &d : g_devices)
        if (d.kind == kind && d.hub != nullptr)
            return &d;
    return nullptr;
}

void free_cmd(RES_QUERY_CMD *cmd)
{
    ov_free(cmd->buffer);
    ov_free(cmd);
}

void drop_current(HUB_DEVICE *d)
{
    if (d->current) {
        free_cmd(d->current);
        d->current = nullptr;
    }
}

// Closes the connection and forgets the reply being received.
void reset_io(HUB_DEVICE *d)
{
    if (d->sock >= 0)
        socket_proxy_close(d->sock);
    d->sock = -1;
    if (d->buffer)
        ov_free(d->buffer);
    d->buffer = nullptr;
    d->size = 0;
    d->received = 0;
    d->timed_out = false;
}

int execute(HUB_DEVICE *d, bool first);
int network_error(HUB_DEVICE *d, int32_t code);

int32_t on_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    HUB_DEVICE *d = reinterpret_cast<HUB_DEVICE *>(info->user_data);
    if (result == MSG_RESULT_CANCELLED || msg_id != d->timer)
        return 0;
    d->timer = 0;
    if (d->current) { // a hub that is not configured answers like one that cannot be reached
        RES_QUERY_CMD *cmd = d->current;
        d->current = nullptr;
        if (!cmd->cleared)
            res_query_answer_failure(cmd);
        free_cmd(cmd);
    }
    execute(d, false);
    return 0;
}

// A cancelled operation: the time-out check's becomes a network error, any
// other (the module going down) ends the command and the connection, as does
// an operation that completed while the module was going down.
bool cancelled(HUB_DEVICE *d, int32_t result)
{
    if (result != MSG_RESULT_CANCELLED && g_running)
        return false;
    if (d->timed_out) {
        network_error(d, RES_QUERY_ERR_TIMEOUT);
    } else {
        drop_current(d);
        reset_io(d);
    }
    return true;
}

void on_recv(int32_t result, uint32_t, char *, uint32_t received, uintptr_t user_data);

void receive_more(HUB_DEVICE *d)
{
    d->timed_out = false;
    int ret = socket_proxy_uncomplete_recv(d->sock, d->buffer + d->received, d->size - d->received,
                                           on_recv, reinterpret_cast<uintptr_t>(d));
    if (ret != 0)
        network_error(d, ret);
}

// The rest of a reply of known size, in one complete read.
void receive_rest(HUB_DEVICE *d, uint32_t total)
{
    if (d->size < total) {
        void *mem = nullptr;
        int ret = ov_malloc(total, &mem);
        if (ret != 0) {
            network_error(d, ret);
            return;
        }
        ov_memcpy(mem, d->buffer, d->received);
        ov_free(d->buffer);
        d->buffer = static_cast<char *>(mem);
        d->size = total;
    }
    d->timed_out = false;
    int ret = socket_proxy_recv(d->sock, d->buffer + d->received, total - d->received, on_recv,
                                reinterpret_cast<uintptr_t>(d));
    if (ret != 0)
        network_error(d, ret);
}

// The command in flight is done; the next one goes out on the same
// connection unless that connection can no longer be trusted.
void finish_command(HUB_DEVICE *d, bool drop_connection)
{
    drop_current(d);
    if (drop_connection)
        reset_io(d);
    else
        d->received = 0;
    execute(d, false);
}

void send_current(HUB_DEVICE *d);

// Some bytes arrived (io_result non-zero: and then the connection ended).
void read_reply(HUB_DEVICE *d, int32_t io_result)
{
    for (;;) {
        uint32_t head = 0, total = 0;
        int ret = hub_frame_reply(d->buffer, d->received, &head, &total);
        if (ret == HUB_FRAME_WAP_PAGE) {
            d->received = 0;
            send_current(d);
            return;
        }
        if (ret == 0 && d->received < total && io_result == 0) {
            receive_rest(d, total);
            return;
        }
        if (ret == HUB_FRAME_MORE && io_result == 0 && d->received < d->size) {
            receive_more(d);
            return;
        }
        if (ret == HUB_FRAME_MORE || (ret == 0 && d->received < total)) {
            // The head outgrew the buffer, or the hub closed mid-reply.
            network_error(d, io_result != 0 ? io_result : RES_QUERY_ERR_BAD_REPLY);
            return;
        }
        if (ret != 0) {
            network_error(d, ret);
            return;
        }
        uint32_t surplus = d->received - total;
        ret = res_query_answer_reply(d->current, d->kind,
                                     reinterpret_cast<uint8_t *>(d->buffer) + head, total - head);
        if (ret != RES_QUERY_REPLY_NOTICE) {
            if (ret != 0)
                network_error(d, ret);
            else // bytes beyond the reply would be misread as the next one
                finish_command(d, surplus != 0 || io_result != 0);
            return;
        }
        ov_memmove(d->buffer, d->buffer + total, surplus);
        d->received = surplus;
        if (surplus == 0 && io_result == 0) {
            receive_more(d);
            return;
        }
    }
}

// The CDN manager's reply has no length to frame it: it is read once both
// script markers are in the buffer, and the connection is not used again.
void read_cdn(HUB_DEVICE *d, int32_t io_result)
{
    int ret = res_query_answer_cdn(d->current, d->buffer, d->received);
    if (ret == 0)
        finish_command(d, true);
    else if (io_result != 0)
        network_error(d, io_result);
    else if (d->received == d->size)
        network_error(d, RES_QUERY_ERR_BAD_REPLY);
    else
        receive_more(d);
}

void on_recv(int32_t result, uint32_t, char *, uint32_t received, uintptr_t user_data)
{
    HUB_DEVICE *d = reinterpret_cast<HUB_DEVICE *>(user_data);
    if (cancelled(d, result))
        return;
    if (result != 0 && received == 0) {
        network_error(d, result);
        return;
    }
    d->received += received;
    if (d->kind == HUB_CDN_MANAGER)
        read_cdn(d, result);
    else
        read_reply(d, result);
}

void on_send(int32_t result, uint32_t, const char *, uint32_t, uintptr_t user_data)
{
    HUB_DEVICE *d = reinterpret_cast<HUB_DEVICE *>(user_data);
    if (cancelled(d, result))
        return;
    if (result != 0) {
        network_error(d, result);
        return;
    }
    d->received = 0;
    if (d->buffer == nullptr) {
        void *mem = nullptr;
        int ret = ov_malloc(RES_QUERY_RECV_BUFFER, &mem);
        if (ret != 0) {
            network_error(d, ret);
            return;
        }
        d->buffer = static_cast<char *>(mem);
        d->size = RES_QUERY_RECV_BUFFER;
    }
    receive_more(d);
}

void send_current(HUB_DEVICE *d)
{
    ov_time_ms(&d->last_activity_ms);
    d->timed_out = false;
    int ret = socket_proxy_send(d->sock, d->current->buffer, d->current->length, on_send,
                                reinterpret_cast<uintptr_t>(d));
    if (ret != 0)
        network_error(d, ret);
}

void on_connect(int32_t result, uint32_t, uintptr_t user_data)
{
    HUB_DEVICE *d = reinterpret_cast<HUB_DEVICE *>(user_data);
    if (cancelled(d, result))
        return;
    if (result != 0)
        network_error(d, result);
    else
        send_current(d);
}

int start_timer_for(HUB_DEVICE *d, uint32_t ms)
{
    return start_timer(on_timer, 1, ms, 0, reinterpret_cast<uintptr_t>(d), &d->timer);
}

// Starts the first queued command. A failure to start the first command of
// an idle device goes back to the query's caller; later ones take the
// network-error path, so that their requesters still hear.
int execute(HUB_DEVICE *d, bool first)
{
    if (d->current || d->timer)
        return 0;
    uintptr_t value = 0;
    if (list_size(&d->queue) == 0) {
        reset_io(d);
        return 0;
    }
    list_pop(&d->queue, &value);
    d->current = reinterpret_cast<RES_QUERY_CMD *>(value);
    ov_time_ms(&d->last_activity_ms);
    if (d->sock >= 0) {
        send_current(d);
        return 0;
    }
    int ret = 0;
    if (d->hub->host[0] == '\0') {
        ret = start_timer_for(d, 0);
    } else {
        d->timed_out = false;
        ret = socket_proxy_create(&d->sock, OV_SOCK_STREAM);
        if (ret == 0)
            ret = socket_proxy_connect_by_domain(d->sock, d->hub->host,
                                                 static_cast<uint16_t>(d->hub->port), on_connect,
                                                 reinterpret_cast<uintptr_t>(d));
    }
    if (ret == 0)
        return 0;
    if (!first)
        return network_error(d, ret);
    drop_current(d);
    reset_io(d);
    return ret;
}

int network_error(HUB_DEVICE *d, int32_t code)
{
    reset_io(d);
    RES_QUERY_CMD *cmd = d->current;
    if (cmd == nullptr)
        return code;
    d->current = nullptr;
    if (!cmd->cleared && ++cmd->retry_count <= g_retry_times &&
        list_push(&d->queue, reinterpret_cast<uintptr_t>(cmd)) == 0) {
        if (start_timer_for(d, RES_QUERY_RETRY_MS) != 0)
            d->timer = 0;
        execute(d, false); // runs only when the timer could not be started
        return code;
    }
    if (!cmd->cleared)
        res_query_answer_failure(cmd);
    free_cmd(cmd);
    execute(d, false);
    return code;
}

void drop_queue(HUB_DEVICE *d)
{
    uintptr_t value = 0;
    while (list_size(&d->queue) != 0 && list_pop(&d->queue, &value) == 0)
        free_cmd(reinterpret_cast<RES_QUERY_CMD *>(value));
}

} // namespace

void res_query_devices_init(const RES_QUERY_SETTING *setting)
{
    g_retry_times = setting->cmd_retry_times;
    g_running = true;
    for (uint32_t i = 0; i < RES_QUERY_HUB_COUNT; ++i) {
        HUB_DEVICE &d = g_devices[i];
        d = HUB_DEVICE{};
        d.kind = k_res_query_hub_kinds[i];
        d.hub = &setting->hubs[i];
        d.sock = -1;
        list_init(&d.queue);
    }
}

void res_query_devices_uninit(void)
{
    g_running = false;
    for (HUB_DEVICE &d : g_devices) {
        drop_queue(&d);
        if (d.timer)
            cancel_timer(d.timer);
        d.timer = 0;
        d.timed_out = false; // the cancel below ends the command instead of retrying it
        uint32_t pending = 0;
        if (d.sock >= 0) {
            socket_proxy_cancel(d.sock, DEVICE_TCP);
            socket_proxy_peek_op_count(d.sock, DEVICE_TCP, &pending);
        }
        // An operation still pending owns the buffer until its cancelled
        // callback, which then frees the command and closes the socket.
        if (pending == 0) {
            drop_current(&d);
            reset_io(&d);
        }
    }
}

void res_query_devices_forget(void)
{
    for (HUB_DEVICE &d : g_devices) {
        d.sock = -1; // its reactor is gone; the socket is not closed here
        drop_current(&d);
        drop_queue(&d);
        reset_io(&d);
    }
}

int res_query_commit_cmd(uint32_t kind, uint16_t cmd_id, char *buffer, uint32_t length,
                         res_query_callback callback, uintptr_t requester, uint32_t sequence,
                         uint8_t skip_resources)
{
    HUB_DEVICE *d = device_of(kind);
    void *mem = nullptr;
    int ret = d ? ov_malloc(sizeof(RES_QUERY_CMD), &mem) : OV_ERR_INVALID_ARGUMENT;
    if (ret != 0) {
        ov_free(buffer);
        return ret;
    }
    RES_QUERY_CMD *cmd = static_cast<RES_QUERY_CMD *>(mem);
    *cmd = {buffer, length, callback, requester, false, cmd_id, 0, sequence, skip_resources};
    ret = list_push(&d->queue, reinterpret_cast<uintptr_t>(cmd));
    if (ret != 0) {
        free_cmd(cmd);
        return ret;
    }
    if (d->sock < 0 && d->current == nullptr && d->timer == 0 && list_size(&d->queue) == 1)
        return execute(d, true);
    return 0;
}

int res_query_remove_cmd(uint32_t kind, uintptr_t requester)
{
    HUB_DEVICE *d = device_of(kind);
    if (d == nullptr)
        return -1;
    bool matched = false;
    if (d->current && !d->current->cleared && d->current->requester == requester) {
        d->current->cleared = true;
        matched = true;
    }
    for (LIST_ITERATOR it = list_begin(&d->queue); it != list_end(&d->queue);) {
        LIST_ITERATOR next = list_next(it);
        RES_QUERY_CMD *cmd = reinterpret_cast<RES_QUERY_CMD *>(it->data);
        if (cmd->requester == requester) {
            list_erase(&d->queue, it);
            free_cmd(cmd);
            matched = true;
        }
        it = next;
    }
    if (list_size(&d->queue) == 0 && d->current == nullptr && d->timer != 0) {
        cancel_timer(d->timer);
        d->timer = 0;
    }
    return matched ? 0 : -1;
}

void res_query_check_timeouts(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    for (HUB_DEVICE &d : g_devices) {
        // Every hub: a server that trickles its reply must not hold the
        // queue for ever. The clock never goes back, and the unsigned
        // difference stays right across its wrap.
        if (d.current && d.sock >= 0 && !d.timed_out &&
            now - d.last_activity_ms > RES_QUERY_REPLY_TIMEOUT_S * 1000u) {
            d.timed_out = true;
            socket_proxy_cancel(d.sock, DEVICE_TCP);
        }
    }
}
