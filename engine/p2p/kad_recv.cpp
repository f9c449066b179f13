// The Kad receive path. Hellos and node requests are answered; the senders
// of hellos and bootstrap packets become table nodes; contacts that other
// nodes name are only pinged, and enter the table when they answer
// themselves; node and search answers reach a lookup only when they come
// from an address that lookup asked. Every field is outside input: a packet
// that ends early or does not fit is dropped.
#include "kad_internal.h"
#include "ov_cursor.h"
#include "ov_errors.h"
#include "ov_gzip.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

// Decodes a Kad datagram and acts on it, keeping no state of its own between datagrams.
// kad_handle_packet inflates a packed body, then the opcode sends it to on_query, which mainly
// answers, or to on_response, which feeds the routing table and the lookups. The handlers pull
// fields in wire order through one BODY cursor and return the first read error as the packet's
// status. Node and search answers find their lookup by deriving the request key again from the id
// they carry, and are passed on only if the address, the handler's kind and the full id match.
struct BODY {
    char *at;
    int32_t left;
};

// Callers pass the address the datagram came from, not one written in the packet. The table owns
// the node once rt_add_rout_node returns 0; otherwise it is destroyed here. Failures are silent,
// so the caller goes on with the packet.
void add_node(const uint8_t id[KAD_ID_SIZE], uint32_t ip, uint16_t port, uint16_t tcp_port,
              uint8_t version)
{
    ROUTING_TABLE *t = rt_ptr(DK_KAD);
    K_NODE *node = nullptr;
    if (!t || port == 0 || k_node_create(DK_KAD, id, KAD_ID_SIZE, ip, port, &node) != 0)
        return;
    node->tcp_port = tcp_port;
    node->version = version;
    if (rt_add_rout_node(t, node) != 0)
        k_node_destroy(node);
}

void ping_contact(const KAD_CONTACT &c)
{
    if (c.udp_port != 0)
        rt_ping_node(DK_KAD, c.ip, c.udp_port, c.version, false);
}

int send_answer(uint32_t ip, uint16_t port, KAD_PACKET *p, int status)
{
    char *packet = nullptr;
    uint32_t length = 0;
    int ret = kad_packet_finish(p, status, &packet, &length);
    SOCKET_HANDLER *sh = sh_ptr(DK_KAD);
    // Without a socket handler the finished copy is freed here and the status is still 0; once
    // given to sh_send_packet, the packet is no longer freed by this function.
    if (ret != 0 || !sh) {
        ov_free(packet);
        return ret;
    }
    return sh_send_packet(sh, ip, port, packet, length, nullptr, 0);
}

// id (16), then u16 TCP port and 8-bit version: the Kad 2 hello and bootstrap form.
int read_v2_sender(BODY *b, uint8_t id[KAD_ID_SIZE], uint16_t *tcp_port, uint8_t *version)
{
    int16_t tcp = 0;
    int8_t v = 0;
    // The outputs are stored even when a read fails, so callers check the status before using
    // them. Tags that follow the version are left unread.
    int ret = kad_get_id(&b->at, &b->left, id);
    if (ret == 0)
        ret = ov_get_int16_from_lt(&b->at, &b->left, &tcp);
    if (ret == 0)
        ret = ov_get_int8(&b->at, &b->left, &v);
    *tcp_port = (uint16_t)tcp;
    *version = (uint8_t)v;
    return ret;
}

// The Kad 1 details: the contact entry form (the address is not used).
int on_v1_details(BODY *b, uint32_t ip, uint16_t port)
{
    KAD_CONTACT c = KAD_CONTACT{};
    int ret = kad_parser_contact_node(&b->at, &b->left, &c);
    if (ret == 0)
        add_node(c.id, ip, port, c.tcp_port, c.version);
    return ret;
}

int on_hello_v2(BODY *b, uint32_t ip, uint16_t port)
{
    uint8_t id[KAD_ID_SIZE];
    uint16_t tcp = 0;
    uint8_t version = 0;
    int ret = read_v2_sender(b, id, &tcp, &version);
    if (ret != 0)
        return ret;
    add_node(id, ip, port, tcp, version);
    KAD_PACKET p;
    kad_packet_begin(&p, KAD_HELLO_RES);
    return send_answer(ip, port, &p, kad_fill_my_detail(1, &p.at, &p.left));
}

int on_node_request(BODY *b, uint32_t ip, uint16_t port)
{
    ROUTING_TABLE *t = rt_ptr(DK_KAD);
    int8_t type = 0;
    uint8_t target[KAD_ID_SIZE], receiver[KAD_ID_SIZE];
    int ret = ov_get_int8(&b->at, &b->left, &type);
    if (ret == 0)
        ret = kad_get_id(&b->at, &b->left, target);
    if (ret == 0)
        ret = kad_get_id(&b->at, &b->left, receiver);
    if (ret != 0 || !t)
        return ret;
    // The low five bits are the count, so 0x0B asks for 11. The receiver id must be this node's
    // own, which turns away requests meant for another node at this address.
    uint32_t wanted = (uint8_t)type & 0x1F;
    if (wanted < 1 || wanted > t->k || ov_memcmp(receiver, rt_get_local_id(t), KAD_ID_SIZE) != 0)
        return KAD_ERR_BAD_PACKET;
    K_DISTANCE d = K_DISTANCE{};
    ov_memcpy(d.bytes, target, KAD_ID_SIZE);
    d.length = KAD_ID_SIZE;
    LIST nearest;
    list_init(&nearest);
    uint32_t count = wanted;
    rt_get_nearest_nodes(t, &d, &nearest, &count);
    KAD_PACKET p;
    kad_packet_begin(&p, KAD_RES);
    ret = kad_put_id(&p.at, &p.left, target);
    // The count comes from the list, since the table may hold fewer nodes than wanted. With 31
    // contacts, the most five bits can ask for, the packet takes 2 + 17 + 31 * 25 = 794 bytes and
    // fits in 1024.
    if (ret == 0)
        ret = ov_set_int8(&p.at, &p.left, (int8_t)list_size(&nearest));
    for (LIST_ITERATOR it = list_begin(&nearest); ret == 0 && it != list_end(&nearest);
         it = list_next(it))
        ret = kad_put_contact(&p.at, &p.left, reinterpret_cast<K_NODE *>(it->data));
    list_clear(&nearest);
    return send_answer(ip, port, &p, ret);
}

int on_query(uint8_t opcode, BODY *b, uint32_t ip, uint16_t port)
{
    switch (opcode) {
    case KAD_BOOTSTRAP_REQ_V1:
        return on_v1_details(b, ip, port);
    case KAD_HELLO_REQ_V1: {
        KAD_PACKET p;
        kad_packet_begin(&p, KAD_HELLO_RES_V1);
        return send_answer(ip, port, &p, kad_fill_my_detail(0, &p.at, &p.left));
    }
    case KAD_HELLO_REQ:
        return on_hello_v2(b, ip, port);
    case KAD_REQ_V1:
    case KAD_REQ:
        return on_node_request(b, ip, port);
    default: // bootstrap requests of Kad 2 and searches: nothing is stored to answer with
        return 0;
    }
}

// count contact entries; each is pinged unless the table is ready.
int ping_contacts(BODY *b, uint32_t count)
{
    // A count larger than the body fails at the first missing entry; the contacts before it have
    // been handed to ping_contact by then.
    for (uint32_t i = 0; i < count; ++i) {
        KAD_CONTACT c = KAD_CONTACT{};
        int ret = kad_parser_contact_node(&b->at, &b->left, &c);
        if (ret != 0)
            return ret;
        ping_contact(c);
    }
    return 0;
}

int on_bootstrap_answer(uint8_t opcode, BODY *b, uint32_t ip, uint16_t port)
{
    int ret = 0;
    // Only the Kad 2 answer starts with the sender's id, so only there is the sender added; the
    // Kad 1 answer starts with the count.
    if (opcode == KAD_BOOTSTRAP_RES) {
        uint8_t id[KAD_ID_SIZE];
        uint16_t tcp = 0;
        uint8_t version = 0;
        if ((ret = read_v2_sender(b, id, &tcp, &version)) != 0)
            return ret;
        add_node(id, ip, port, tcp, version);
    }
    int16_t count = 0;
    ret = ov_get_int16_from_lt(&b->at, &b->left, &count);
    return ret != 0 ? ret : ping_contacts(b, (uint16_t)count);
}

// The handler of a request key, when its request went to this address.
void *asked_handler(uint32_t key, uint32_t ip, uint16_t port)
{
    SOCKET_HANDLER *sh = sh_ptr(DK_KAD);
    return sh ? sh_get_resp_handler(sh, key, ip, port) : nullptr;
}

bool is_search_handler(void *handler)
{
    // Reads the first field as a function pointer, so a handler that asked_handler returns must
    // begin with its response function. Without this test a search handler could be used as a
    // FIND_NODE_HANDLER.
    return *static_cast<fnh_response_fn *>(handler) == find_source_res_notify_handler;
}

int on_node_answer(uint8_t opcode, BODY *b, uint32_t ip, uint16_t port)
{
    uint8_t target[KAD_ID_SIZE];
    int8_t count = 0;
    int ret = kad_get_id(&b->at, &b->left, target);
    if (ret == 0)
        ret = ov_get_int8(&b->at, &b->left, &count);
    if (ret != 0)
        return ret;
    // All entries are read before any is used: one cut short drops the answer.
    KAD_CONTACT contacts[255];
    // Through uint8_t the count is 0 to 255 (0xFF is read as -1 and becomes 255), so the loop
    // cannot pass the end of the array.
    uint32_t n = (uint8_t)count;
    for (uint32_t i = 0; i < n; ++i) {
        if ((ret = kad_parser_contact_node(&b->at, &b->left, &contacts[i])) != 0)
            return ret;
    }
    void *handler = asked_handler(kad_node_key(target), ip, port);
    if (handler && !is_search_handler(handler)) {
        FIND_NODE_HANDLER *h = static_cast<FIND_NODE_HANDLER *>(handler);
        KAD_NODE_ANSWER answer = {(uint8_t)(opcode == KAD_RES ? 2 : 0), n, contacts};
        // The key is a 32-bit reduction of a 16-byte id, so different targets can share one; the
        // full comparison settles it.
        if (ov_memcmp(h->target.bytes, target, KAD_ID_SIZE) == 0 && h->response)
            h->response(h, ip, port, &answer);
    }
    for (uint32_t i = 0; i < n; ++i)
        ping_contact(contacts[i]);
    return 0;
}

int on_search_answer(uint8_t opcode, BODY *b, uint32_t ip, uint16_t port)
{
    uint8_t sender[KAD_ID_SIZE], hash[KAD_ID_SIZE];
    // The Kad 2 sender id is read only to move the cursor on to the hash.
    int ret = opcode == KAD_SEARCH_RES ? kad_get_id(&b->at, &b->left, sender) : 0;
    int16_t count = 0;
    if (ret == 0)
        ret = kad_get_id(&b->at, &b->left, hash);
    if (ret == 0)
        ret = ov_get_int16_from_lt(&b->at, &b->left, &count);
    if (ret != 0)
        return ret;
    void *handler = asked_handler(kad_search_key(hash), ip, port);
    if (!handler || !is_search_handler(handler) ||
        ov_memcmp(kad_search_handler_hash(handler), hash, KAD_ID_SIZE) != 0)
        return 0;
    // Results are handed over as they are read, unlike the contacts of a node answer: if the third
    // is cut short, the first two have already been delivered.
    for (uint32_t i = 0; i < (uint16_t)count; ++i) {
        uint8_t id[KAD_ID_SIZE];
        int8_t tag_count = 0;
        EMULE_TAG_LIST tags;
        emule_tag_list_init(&tags);
        ret = kad_get_id(&b->at, &b->left, id);
        if (ret == 0)
            ret = ov_get_int8(&b->at, &b->left, &tag_count);
        if (ret == 0)
            ret = emule_tag_list_read_tags(&tags, (uint8_t)tag_count, &b->at, &b->left);
        // A repeated tag name keeps the first and is no reason to drop the result.
        if (ret == 0 || ret == OV_ERR_DUPLICATE) {
            // Borrows id and tags, which last only for this pass of the loop, so the receiver must
            // copy what it wants to keep.
            KAD_SEARCH_RESULT result = {id, &tags};
            find_source_res_notify_handler(static_cast<FIND_NODE_HANDLER *>(handler), ip, port,
                                           &result);
            ret = 0;
        }
        // Comes before the status test so that a failed read releases its tags too.
        emule_tag_list_uninit(&tags, true);
        if (ret != 0)
            return ret;
        // The receiver may have ended the lookup: later results need it again.
        if (asked_handler(kad_search_key(hash), ip, port) != handler)
            return 0;
    }
    return 0;
}

int on_response(uint8_t opcode, BODY *b, uint32_t ip, uint16_t port)
{
    switch (opcode) {
    case KAD_BOOTSTRAP_RES_V1:
    case KAD_BOOTSTRAP_RES:
        return on_bootstrap_answer(opcode, b, ip, port);
    case KAD_HELLO_RES_V1:
        return on_v1_details(b, ip, port);
    // Adds the sender but sends nothing back; answering a response would keep two nodes answering
    // each other without end.
    case KAD_HELLO_RES: {
        uint8_t id[KAD_ID_SIZE];
        uint16_t tcp = 0;
        uint8_t version = 0;
        int ret = read_v2_sender(b, id, &tcp, &version);
        if (ret == 0)
            add_node(id, ip, port, tcp, version);
        return ret;
    }
    case KAD_RES_V1:
    case KAD_RES:
        return on_node_answer(opcode, b, ip, port);
    case KAD_SEARCH_RES_V1:
    case KAD_SEARCH_RES:
        return on_search_answer(opcode, b, ip, port);
    default:
        return 0;
    }
}

// Chooses the switch a packet goes to, so an opcode added to on_query must be listed here as well.
// Opcodes in neither switch reach the default of on_response and are ignored.
bool is_request(uint8_t opcode)
{
    switch (opcode) {
    case KAD_BOOTSTRAP_REQ_V1:
    case KAD_BOOTSTRAP_REQ:
    case KAD_HELLO_REQ_V1:
    case KAD_HELLO_REQ:
    case KAD_REQ_V1:
    case KAD_REQ:
    case KAD_SEARCH_REQ_V1:
    case KAD_SEARCH_SOURCE_REQ:
        return true;
    default:
        return false;
    }
}

} // namespace

int kad_handle_packet(uint32_t ip, uint16_t port, const char *data, uint32_t length)
{
    if (length < 2 || !rt_ptr(DK_KAD))
        return 0;
    uint8_t proto = (uint8_t)data[0], opcode = (uint8_t)data[1];
    char *inflated = nullptr;
    BODY b = {const_cast<char *>(data) + 2, (int32_t)(length - 2)};
    // These two protocol bytes are ignored with status 0, where other unknown ones give
    // KAD_ERR_BAD_PACKET.
    if (proto == 0xC5 || proto == 0xF1)
        return 0;
    if (proto == KAD_PROTO_PACKED) {
        uint32_t size = 0;
        int ret = ov_zlib_uncompress(data + 2, length - 2, &inflated, &size);
        if (ret != 0)
            return ret;
        // The cursor now points into inflated, which must outlive the handlers and is freed after
        // they return. Only the body is compressed; the opcode was read from the datagram itself.
        b = {inflated, (int32_t)size};
    } else if (proto != KAD_PROTO_PLAIN) {
        return KAD_ERR_BAD_PACKET;
    }
    int ret =
        is_request(opcode) ? on_query(opcode, &b, ip, port) : on_response(opcode, &b, ip, port);
    ov_free(inflated);
    return ret;
}

void kad_recv_handle_recv_packet(uint32_t ip, uint16_t port, const char *data, uint32_t length)
{
    kad_handle_packet(ip, port, data, length);
}

void kad_find_node_response_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer)
{
    const KAD_NODE_ANSWER *a = static_cast<const KAD_NODE_ANSWER *>(answer);
    for (uint32_t i = 0; i < a->count; ++i) {
        const KAD_CONTACT &c = a->contacts[i];
        if (fnh_handler_new_peer(h, c.ip, c.udp_port, c.id, KAD_ID_SIZE, c.version) != 0)
            break;
    }
    // Runs even when a refused contact ended the loop early; h is not used after it.
    find_node_remove_node_info(h, ip, port);
}
