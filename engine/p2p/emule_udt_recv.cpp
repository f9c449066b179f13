// Datagrams of the NAT traversal and reliable-UDP protocol (first byte 0xF1,
// u32 length counting opcode and payload, opcode), checked field by field and
// matched to a device: by the user hash they carry (ping, traversal failed,
// re-ping, rendezvous) or by the sender's address and port and a connection
// number (data, acknowledgement). The NAT traversal server's messages are
// taken only from its port; anything else unmatched or malformed is dropped.
#include "emule_server.h"
#include "emule_udp.h"
#include "emule_udt.h"
#include "ov_cursor.h"
#include "ov_string.h"

namespace
{

struct PACKET {
    uint32_t ip;
    uint16_t port;
    uint8_t opcode;
    char *payload;
    uint32_t length;
};

const uint8_t *hash_at(const char *p)
{
    return reinterpret_cast<const uint8_t *>(p);
}

uint32_t u32_at(const char *p)
{
    char *cursor = const_cast<char *>(p);
    int32_t left = 4, value = 0;
    ov_get_int32_from_lt(&cursor, &left, &value);
    return (uint32_t)value;
}

bool from_nat_server(const PACKET &pk)
{
    return pk.port == emule_nat_server_port();
}

// A traversal message of the NAT traversal server for a connecting device.
void to_traversal(const PACKET &pk, const uint8_t *hash, uint32_t ip, uint16_t port)
{
    EMULE_UDT_DEVICE *udt = emule_udt_find_by_hash(hash);
    if (udt && udt->traversal && from_nat_server(pk))
        emule_transfer_recv(udt->traversal, pk.opcode, ip, port);
}

void on_ping(const PACKET &pk)
{
    if (pk.length == 0)
        return; // a keepalive: it only keeps the path open
    if (pk.length < EMULE_HASH_SIZE + 4)
        return;
    EMULE_UDT_DEVICE *udt = emule_udt_find_by_hash(hash_at(pk.payload));
    if (udt && pk.port != 0)
        emule_udt_on_ping(udt, pk.ip, pk.port, u32_at(pk.payload + EMULE_HASH_SIZE));
}

void on_rendezvous(const PACKET &pk)
{
    if (pk.length < 6 + EMULE_HASH_SIZE)
        return;
    uint32_t ip = 0;
    ov_memcpy(&ip, pk.payload, 4); // as received: network order
    uint16_t port = (uint16_t)((uint8_t)pk.payload[4] << 8 | (uint8_t)pk.payload[5]);
    to_traversal(pk, hash_at(pk.payload + 6), ip, port);
}

void on_data(const PACKET &pk, char *datagram, bool *kept)
{
    if (pk.length <= 8 || pk.length - 8 > EMULE_UDT_SEGMENT_PAYLOAD)
        return;
    uint32_t payload = pk.length - 8;
    EMULE_UDT_DEVICE *udt = emule_udt_find_by_conn(pk.ip, pk.port, u32_at(pk.payload));
    if (udt)
        emule_udt_on_data(udt->recvq, u32_at(pk.payload + 4), datagram, payload, kept);
}

void on_ack(const PACKET &pk)
{
    if (pk.length < 12)
        return;
    EMULE_UDT_DEVICE *udt = emule_udt_find_by_conn(pk.ip, pk.port, u32_at(pk.payload));
    if (udt)
        emule_udt_send_queue_remove(udt->sendq, u32_at(pk.payload + 4), u32_at(pk.payload + 8));
}

} // namespace

void emule_recv_udt_cmd(uint32_t ip, uint16_t port, char *datagram, uint32_t length, bool *kept)
{
    *kept = false;
    char *p = datagram + 1;
    int32_t left = (int32_t)length - 1, declared = 0;
    if (length < EMULE_UDT_HEADER_SIZE || ov_get_int32_from_lt(&p, &left, &declared) != 0 ||
        declared < 1 || declared > left)
        return;
    PACKET pk = {ip, port, (uint8_t)datagram[5], datagram + EMULE_UDT_HEADER_SIZE,
                 (uint32_t)declared - 1};
    switch (pk.opcode) {
    case EMULE_UDT_OP_REGISTER: {
        int16_t answer = 0;
        char *q = pk.payload;
        int32_t n = (int32_t)pk.length;
        ov_get_int16_from_lt(&q, &n, &answer);
        emule_nat_server_notify_register(0, (uint16_t)answer);
        break;
    }
    case EMULE_UDT_OP_PING_OLD:
    case EMULE_UDT_OP_PING:
        on_ping(pk);
        break;
    case EMULE_UDT_OP_FAILED:
        if (pk.length >= 1 + EMULE_HASH_SIZE)
            to_traversal(pk, hash_at(pk.payload + 1), 0, 0);
        break;
    case EMULE_UDT_OP_REPING:
        if (pk.length >= EMULE_HASH_SIZE) {
            EMULE_UDT_DEVICE *udt = emule_udt_find_by_hash(hash_at(pk.payload));
            if (udt)
                emule_udt_on_reping(udt);
        }
        break;
    case EMULE_UDT_OP_RENDEZVOUS:
        on_rendezvous(pk);
        break;
    case EMULE_UDT_OP_DATA:
        on_data(pk, datagram, kept);
        break;
    case EMULE_UDT_OP_ACK:
        on_ack(pk);
        break;
    default:
        break;
    }
}
