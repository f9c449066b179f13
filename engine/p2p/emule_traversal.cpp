// Server-assisted NAT traversal of one reliable-UDP device: rendezvous
// requests to the NAT traversal server every 4 s (at most 8) until it names
// the peer's public address, then pings there every 5 s (at most 16) until
// the peer's own ping completes the connection (emule_udt_on_ping).
#include "asyn_frame.h"
#include "emule_local.h"
#include "emule_server.h"
#include "emule_udt.h"
#include "ov_cursor.h"

namespace
{

enum : uint32_t {
    TICK_MS = 4000,
    REQUEST_EVERY_MS = 4000,
    PING_EVERY_MS = 5000,
    MAX_REQUESTS = 8,
    MAX_PINGS = 16,
    REQUEST_PAYLOAD = 2 * EMULE_HASH_SIZE + 4,
};

enum : uint32_t { ASKING = 0, ADDRESS_KNOWN = 1, GAVE_UP = 3, REFUSED = 4 };

int send_request(EMULE_TRAVERSAL *t)
{
    char payload[REQUEST_PAYLOAD];
    char *p = payload;
    int32_t left = REQUEST_PAYLOAD;
    ov_set_bytes(&p, &left, (const char *)emule_get_local_peer()->user_hash, EMULE_HASH_SIZE);
    ov_set_int32_to_lt(&p, &left, (int32_t)t->device->conn);
    ov_set_bytes(&p, &left, (const char *)t->device->key, EMULE_HASH_SIZE);
    t->requests++;
    t->last_request = emule_udt_now_ms();
    char *packet = nullptr;
    uint32_t length = 0;
    int ret =
        emule_udt_make_packet(EMULE_UDT_OP_RENDEZVOUS, payload, REQUEST_PAYLOAD, &packet, &length);
    // A server that is not configured or not reached is only noticed by its silence.
    return ret == 0 ? emule_nat_server_send(packet, length) : ret;
}

void send_ping(EMULE_TRAVERSAL *t)
{
    t->pings++;
    t->last_ping = emule_udt_now_ms();
    emule_udt_send_ping(t->device, EMULE_UDT_OP_PING, t->peer_ip, t->peer_port);
}

// Ends the traversal: the device closes it, so nothing of t is touched after.
void give_up(EMULE_TRAVERSAL *t, uint32_t state)
{
    t->state = state;
    emule_udt_on_traversal_failed(t->device);
}

int32_t on_tick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_TIMEOUT)
        emule_traverse_by_svr_timeout(reinterpret_cast<EMULE_TRAVERSAL *>(info->user_data));
    return 0;
}

} // namespace

int emule_transfer_create(uint32_t kind, EMULE_UDT_DEVICE *udt, EMULE_TRAVERSAL **out)
{
    if (kind != EMULE_TRANSFER_BY_SERVER)
        return EMULE_DEVICE_ERR_KIND;
    return emule_traverse_by_svr_create(udt, out);
}

int emule_transfer_start(EMULE_TRAVERSAL *t)
{
    return t->kind == EMULE_TRANSFER_BY_SERVER ? emule_traverse_by_svr_start(t) : 0;
}

void emule_transfer_recv(EMULE_TRAVERSAL *t, uint8_t opcode, uint32_t ip, uint16_t port)
{
    if (t->kind == EMULE_TRANSFER_BY_SERVER)
        emule_traverse_by_svr_recv(t, opcode, ip, port);
}

void emule_transfer_close(EMULE_TRAVERSAL *t)
{
    if (t->kind == EMULE_TRANSFER_BY_SERVER)
        emule_traverse_by_svr_close(t);
}

int emule_traverse_by_svr_create(EMULE_UDT_DEVICE *udt, EMULE_TRAVERSAL **out)
{
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_TRAVERSAL, &mem);
    if (ret != 0)
        return ret;
    EMULE_TRAVERSAL *t = static_cast<EMULE_TRAVERSAL *>(mem);
    t->kind = EMULE_TRANSFER_BY_SERVER;
    t->device = udt;
    *out = t;
    return 0;
}

int emule_traverse_by_svr_start(EMULE_TRAVERSAL *t)
{
    int ret = start_timer(on_tick, -1, TICK_MS, 0, reinterpret_cast<uintptr_t>(t), &t->timer);
    if (ret != 0)
        return ret;
    send_request(t);
    return 0;
}

// The rendezvous answer (the peer's public address) or the server's refusal.
void emule_traverse_by_svr_recv(EMULE_TRAVERSAL *t, uint8_t opcode, uint32_t ip, uint16_t port)
{
    if (opcode == EMULE_UDT_OP_FAILED) {
        give_up(t, t->state + REFUSED);
        return;
    }
    if (opcode != EMULE_UDT_OP_RENDEZVOUS || t->state != ASKING || port == 0)
        return;
    t->state += ADDRESS_KNOWN;
    t->peer_ip = ip;
    t->peer_port = port;
    send_ping(t);
}

void emule_traverse_by_svr_timeout(EMULE_TRAVERSAL *t)
{
    uint32_t now = emule_udt_now_ms();
    if (t->state == ASKING && now - t->last_request >= REQUEST_EVERY_MS) {
        if (t->requests >= MAX_REQUESTS)
            give_up(t, GAVE_UP);
        else
            send_request(t);
    } else if (t->state == ADDRESS_KNOWN && now - t->last_ping >= PING_EVERY_MS) {
        if (t->pings >= MAX_PINGS)
            give_up(t, GAVE_UP);
        else
            send_ping(t);
    }
}

void emule_traverse_by_svr_close(EMULE_TRAVERSAL *t)
{
    if (t->timer)
        cancel_timer(t->timer);
    emule_free_slip(EMULE_POOL_TRAVERSAL, t);
}
