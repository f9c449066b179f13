// Reliable-UDP devices: the set of devices by peer user hash, connecting
// through a traversal, the connected state with its queues and 30 ms timer
// (keepalive and retransmission), and closing.
#include "asyn_frame.h"
#include "emule_local.h"
#include "emule_udp.h"
#include "emule_udt.h"
#include "ov_cursor.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_random.h"
#include "ov_set.h"
#include "ov_string.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    TICK_MS = 30,
    KEEPALIVE_S = 20,
    PING_PAYLOAD = EMULE_HASH_SIZE + 4,
};

// Holds device pointers ordered by key, from connect until close or destroy. A key must not change
// while its device is in here, or lookups would miss it.
SET g_devices;
bool g_ready;

// Values are devices, whose key comes first; a lookup passes the hash itself.
int32_t compare_key(uintptr_t a, uintptr_t b)
{
    return ov_memcmp(reinterpret_cast<const void *>(a), reinterpret_cast<const void *>(b),
                     EMULE_HASH_SIZE);
}

uint32_t random_conn(void)
{
    R_RANDOM_STRUCT random;
    uint8_t bytes[4] = {};
    // If the generator cannot deliver, two ov_rand values are combined, the first shifted into the
    // upper half. Otherwise the bytes are joined lowest first: 01 02 03 04 gives 0x04030201.
    if (R_RandomCreate(&random) != 0 || R_GenerateBytes(bytes, sizeof bytes, &random) != 0)
        return (uint32_t)ov_rand() << 16 ^ (uint32_t)ov_rand();
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

uint32_t now_s(void)
{
    // These seconds jump back to 0 when the millisecond count wraps. The unsigned difference in
    // on_tick is then huge, which costs one early keepalive and nothing more.
    return emule_udt_now_ms() / 1000;
}

int32_t on_tick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // The device is read only after a real timeout; when a cancelled timer reports, its slip may
    // already be back in the pool.
    if (result != MSG_RESULT_TIMEOUT)
        return 0;
    EMULE_UDT_DEVICE *udt = reinterpret_cast<EMULE_UDT_DEVICE *>(info->user_data);
    if (udt->state != EMULE_UDT_CONNECTED)
        return 0;
    // The comparison is strict: a difference of 20 sends nothing, 21 does. Data traffic does not
    // reset last_keepalive, so keepalives go out during a transfer too.
    if (now_s() - udt->last_keepalive > KEEPALIVE_S) {
        char *packet = nullptr;
        uint32_t length = 0;
        if (emule_udt_make_packet(EMULE_UDT_OP_PING, nullptr, 0, &packet, &length) == 0)
            emule_udp_sendto(packet, length, udt->peer_ip, udt->peer_port, true);
        // Updated even when the packet could not be made or sent, so a failure is retried after
        // the next interval and not on every 30 ms tick.
        udt->last_keepalive = now_s();
    }
    emule_udt_send_queue_on_timer(udt->sendq);
    return 0;
}

void end_traversal(EMULE_UDT_DEVICE *udt)
{
    // Connecting, failure, close and destroy all come through here. Clearing the pointer makes a
    // repeated call harmless, as the close gives the traversal's memory back.
    if (!udt->traversal)
        return;
    emule_transfer_close(udt->traversal);
    udt->traversal = nullptr;
}

void leave_set(EMULE_UDT_DEVICE *udt)
{
    uintptr_t found = 0;
    // Erasing goes by key alone, so the found pointer is compared first; otherwise a device could
    // remove another one that has the same hash.
    if (set_find_node(&g_devices, reinterpret_cast<uintptr_t>(udt->key), &found) == 0 &&
        found == reinterpret_cast<uintptr_t>(udt))
        set_erase_node(&g_devices, reinterpret_cast<uintptr_t>(udt->key));
}

// Connected: the queues and the timer; the peer that pinged first stopped
// pinging when its own side connected, so it is pinged once more to let it
// learn of this side too.
int become_connected(EMULE_UDT_DEVICE *udt)
{
    // The traversal goes first, as its own timer would otherwise go on asking and pinging for a
    // peer already reached.
    end_traversal(udt);
    udt->state = EMULE_UDT_CONNECTED;
    udt->last_keepalive = now_s();
    int ret = emule_udt_send_queue_create(udt, &udt->sendq);
    if (ret == 0)
        ret = emule_udt_recv_queue_create(udt, &udt->recvq);
    // The timer starts last and only when both queues were made, because on_tick hands sendq on
    // without a check.
    if (ret == 0)
        ret = start_timer(on_tick, -1, TICK_MS, 0, reinterpret_cast<uintptr_t>(udt), &udt->timer);
    emule_udt_send_ping(udt, EMULE_UDT_OP_PING, udt->peer_ip, udt->peer_port);
    return ret;
}

} // namespace

int emule_udt_init(void)
{
    if (g_ready)
        return 0;
    int ret = set_init(&g_devices, compare_key);
    // connect and both lookups test this flag, so they refuse or find nothing while the set is not
    // usable.
    g_ready = ret == 0;
    return ret;
}

void emule_udt_uninit(void)
{
    if (g_ready)
        set_clear(&g_devices);
    g_ready = false;
}

uint32_t emule_udt_now_ms(void)
{
    // The count wraps after about 49.7 days. Differences stay right if taken unsigned: from
    // 4294967290 to 10 is 16 ms.
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms;
}

int emule_udt_make_packet(uint8_t opcode, const char *payload, uint32_t length, char **out,
                          uint32_t *out_length)
{
    // The length field counts the opcode but not the first five bytes. An empty ping has a total
    // of 6 and a length field of 1: F1 01 00 00 00 E2. The caller owns the buffer and usually
    // passes it on with owned set.
    uint32_t total = EMULE_UDT_HEADER_SIZE + length;
    void *mem = nullptr;
    int ret = ov_malloc(total, &mem);
    if (ret != 0)
        return ret;
    char *p = static_cast<char *>(mem);
    int32_t left = (int32_t)total;
    ov_set_int8(&p, &left, (int8_t)EMULE_UDT_PROTO);
    ov_set_int32_to_lt(&p, &left, (int32_t)(length + 1));
    ov_set_int8(&p, &left, (int8_t)opcode);
    if (length > 0)
        ov_set_bytes(&p, &left, payload, (int32_t)length);
    *out = static_cast<char *>(mem);
    *out_length = total;
    return 0;
}

int emule_udt_send_copy(const char *bytes, uint32_t length, uint32_t ip, uint16_t port)
{
    void *mem = nullptr;
    int ret = ov_malloc(length, &mem);
    if (ret != 0)
        return ret;
    ov_memcpy(mem, bytes, length);
    // Handed over as owned, so the copy is freed even when the send is refused and needs no
    // cleanup here.
    return emule_udp_sendto(static_cast<char *>(mem), length, ip, port, true);
}

int emule_udt_send_ping(EMULE_UDT_DEVICE *udt, uint8_t opcode, uint32_t ip, uint16_t port)
{
    char payload[PING_PAYLOAD];
    char *p = payload;
    int32_t left = PING_PAYLOAD;
    // The peer finds its device for us by this hash and stores the number after it as its
    // peer_conn, so the order and width of both fields are fixed.
    ov_set_bytes(&p, &left, (const char *)emule_get_local_peer()->user_hash, EMULE_HASH_SIZE);
    ov_set_int32_to_lt(&p, &left, (int32_t)udt->conn);
    char *packet = nullptr;
    uint32_t length = 0;
    int ret = emule_udt_make_packet(opcode, payload, PING_PAYLOAD, &packet, &length);
    return ret == 0 ? emule_udp_sendto(packet, length, ip, port, true) : ret;
}

int emule_udt_device_create(EMULE_SOCKET_DEVICE *device, EMULE_UDT_DEVICE **out)
{
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_UDT_DEVICE, &mem);
    if (ret != 0)
        return ret;
    EMULE_UDT_DEVICE *udt = static_cast<EMULE_UDT_DEVICE *>(mem);
    // Only the owner is written. The other methods count on a slip that arrives zeroed: state 0,
    // no traversal, timer or queues.
    udt->device = device;
    *out = udt;
    return 0;
}

// A result of 0 means only that the traversal has begun. Whether the peer was reached is told
// later through emule_socket_device_on_connected.
int emule_udt_device_connect(EMULE_UDT_DEVICE *udt, const uint8_t *user_hash)
{
    if (udt->state != 0 || !g_ready)
        return EMULE_DEVICE_ERR_STATE;
    // The key must be in place before the insert, since compare_key reads it through the device
    // pointer. A failed insert leaves state 0, so connect may be called again.
    ov_memcpy(udt->key, user_hash, EMULE_HASH_SIZE);
    if (set_insert_node(&g_devices, reinterpret_cast<uintptr_t>(udt)) != 0)
        return EMULE_DEVICE_ERR_BUSY;
    udt->state = EMULE_UDT_CONNECTING;
    // Chosen before the traversal starts, because starting it sends the first rendezvous request,
    // which carries this number.
    udt->conn = random_conn();
    int ret = emule_transfer_create(EMULE_TRANSFER_BY_SERVER, udt, &udt->traversal);
    if (ret == 0)
        ret = emule_transfer_start(udt->traversal);
    // Undoes everything so that the device is as before and accepts another connect. If the create
    // failed there is no traversal and end_traversal does nothing.
    if (ret != 0) {
        end_traversal(udt);
        leave_set(udt);
        udt->state = 0;
    }
    return ret;
}

int emule_udt_device_send(EMULE_UDT_DEVICE *udt, char *data, uint32_t length)
{
    if (udt->state != EMULE_UDT_CONNECTED)
        return EMULE_DEVICE_ERR_STATE;
    return emule_udt_send_queue_add(udt->sendq, data, length);
}

int emule_udt_device_recv(EMULE_UDT_DEVICE *udt, char *buffer, uint32_t length)
{
    if (udt->state != EMULE_UDT_CONNECTED)
        return EMULE_DEVICE_ERR_STATE;
    return emule_udt_recv_queue_read(udt->recvq, buffer, length);
}

int emule_udt_device_close(EMULE_UDT_DEVICE *udt)
{
    if (udt->state == EMULE_UDT_CLOSED)
        return 0;
    // A device in state 0 never entered the set.
    if (udt->state != 0)
        leave_set(udt);
    // Set before the teardown, so that a send, read or close called back during it is refused or
    // does nothing instead of using a queue being destroyed.
    udt->state = EMULE_UDT_CLOSED;
    end_traversal(udt);
    if (udt->timer)
        cancel_timer(udt->timer);
    udt->timer = 0;
    if (udt->sendq)
        emule_udt_send_queue_destroy(udt->sendq);
    udt->sendq = nullptr;
    if (udt->recvq)
        emule_udt_recv_queue_destroy(udt->recvq);
    udt->recvq = nullptr;
    // The owner is told last, when timer and queues are gone, and udt is not touched afterwards. A
    // second close returns early and does not report again.
    emule_socket_device_on_closed(udt->device);
    return 0;
}

void emule_udt_device_destroy(EMULE_UDT_DEVICE *udt)
{
    if (!udt)
        return;
    // Unlike close, this path does not report to the owner. Devices closed before or never
    // connected have only their slip left to give back.
    if (udt->state != EMULE_UDT_CLOSED && udt->state != 0) {
        // Destroyed without a close: nothing may refer to it any more.
        leave_set(udt);
        end_traversal(udt);
        if (udt->timer)
            cancel_timer(udt->timer);
        udt->state = EMULE_UDT_CLOSED;
        emule_udt_send_queue_destroy(udt->sendq);
        emule_udt_recv_queue_destroy(udt->recvq);
    }
    emule_free_slip(EMULE_POOL_UDT_DEVICE, udt);
}

EMULE_UDT_DEVICE *emule_udt_find_by_hash(const uint8_t *user_hash)
{
    uintptr_t found = 0;
    // Finds connecting devices as well as connected ones, so callers check the state themselves.
    if (!g_ready || set_find_node(&g_devices, reinterpret_cast<uintptr_t>(user_hash), &found) != 0)
        return nullptr;
    return reinterpret_cast<EMULE_UDT_DEVICE *>(found);
}

EMULE_UDT_DEVICE *emule_udt_find_by_conn(uint32_t ip, uint16_t port, uint32_t conn)
{
    if (!g_ready)
        return nullptr;
    // The set is ordered by hash, so a search by address has to walk it. Either number will do:
    // with ours 5 and the peer's 9, a packet carrying 5 or 9 matches, but only from the peer's
    // address and port.
    for (SET_ITERATOR it = set_begin(&g_devices); it != set_end(&g_devices);
         it = successor(&g_devices, it)) {
        EMULE_UDT_DEVICE *udt = reinterpret_cast<EMULE_UDT_DEVICE *>(it->data);
        if (udt->state == EMULE_UDT_CONNECTED && udt->peer_ip == ip && udt->peer_port == port &&
            (udt->peer_conn == conn || udt->conn == conn))
            return udt;
    }
    return nullptr;
}

void emule_udt_on_ping(EMULE_UDT_DEVICE *udt, uint32_t ip, uint16_t port, uint32_t peer_conn)
{
    if (udt->state == EMULE_UDT_CONNECTED && (ip != udt->peer_ip || port != udt->peer_port))
        return; // the path is set: a ping from elsewhere cannot move it
    // While connecting, the address comes from the ping itself and may differ from the one the
    // server named. Once connected, only the peer's number can still change here.
    udt->peer_ip = ip;
    udt->peer_port = port;
    udt->peer_conn = peer_conn;
    // A ping to a connected device gets no answer; if both sides answered, they would ping each
    // other without end.
    if (udt->state != EMULE_UDT_CONNECTING)
        return;
    int ret = become_connected(udt);
    emule_socket_device_on_connected(udt->device, ret);
}

void emule_udt_on_reping(EMULE_UDT_DEVICE *udt)
{
    // The port is 0 until a first ping has arrived; an address named by the server is held in the
    // traversal, not here.
    if (udt->peer_port != 0)
        emule_udt_send_ping(udt, EMULE_UDT_OP_REPING, udt->peer_ip, udt->peer_port);
}

void emule_udt_on_traversal_failed(EMULE_UDT_DEVICE *udt)
{
    // The traversal that called this is freed here. The device itself stays in the set and in the
    // connecting state until its owner closes or destroys it.
    end_traversal(udt);
    emule_socket_device_on_connected(udt->device, EMULE_UDT_TRAVERSAL_FAILED);
}
