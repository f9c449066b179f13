// The DHT receive path: queries of other nodes are answered (never with
// peers: none are stored), answers go to the lookup that asked that address,
// and every sender with a valid id is offered to the routing table.
// Everything in a datagram is outside input: each field is checked for its
// type and length, and anything else drops the datagram.
#include "dht_internal.h"
#include "ov_byte_order.h"
#include "ov_number.h"
#include "ov_string.h"

namespace
{

enum : uint32_t { BC_SHORTEST_WINDOW = BC_MIN_WINDOW };

BC_VALUE *dict_value(BC_VALUE *dict, const char *key, uint32_t type)
{
    BC_VALUE *value = nullptr;
    if (bc_dict_get_value(dict, key, &value) != 0 || !value || bc_get_type(value) != type)
        return nullptr;
    return value;
}

// A 20-byte id under "id" of the dictionary, or null.
const uint8_t *node_id_of(BC_VALUE *dict)
{
    BC_STR_VALUE *id = dict ? dht_dict_str(dict, "id") : nullptr;
    if (!id || id->length != DK_DHT_ID_LEN)
        return nullptr;
    return reinterpret_cast<const uint8_t *>(id->value);
}

bool str_is(const BC_STR_VALUE *text, const char *expected)
{
    uint32_t length = ov_strlen(expected);
    return text->length == length && ov_memcmp(text->value, expected, length) == 0;
}

void add_sender(const uint8_t *id, uint32_t ip, uint16_t port)
{
    ROUTING_TABLE *t = rt_ptr(DK_DHT);
    K_NODE *node = nullptr;
    if (!t || !id || port == 0 || k_node_create(DK_DHT, id, DK_DHT_ID_LEN, ip, port, &node) != 0)
        return;
    if (rt_add_rout_node(t, node) != 0)
        k_node_destroy(node);
}

void send_to(uint32_t ip, uint16_t port, int built, char *packet, uint32_t length)
{
    SOCKET_HANDLER *sh = sh_ptr(DK_DHT);
    if (built != 0)
        return;
    if (sh)
        sh_send_packet(sh, ip, port, packet, length, nullptr, 0);
    else
        ov_free(packet);
}

// find_node and get_peers: the nodes nearest the key, as compact node
// information; get_peers also carries a fresh random token.
void answer_nodes(BC_STR_VALUE *t, BC_STR_VALUE *key, bool with_token, uint32_t ip, uint16_t port)
{
    ROUTING_TABLE *table = rt_ptr(DK_DHT);
    if (!key || key->length != DK_DHT_ID_LEN || !table)
        return;
    K_DISTANCE target = K_DISTANCE{};
    ov_memcpy(target.bytes, key->value, DK_DHT_ID_LEN);
    target.length = DK_DHT_ID_LEN;
    LIST nearest;
    list_init(&nearest);
    uint32_t count = (uint32_t)dk_setting()->get_nearest_node_max_num[DK_DHT];
    rt_get_nearest_nodes(table, &target, &nearest, &count);
    if (list_size(&nearest) * DHT_COMPACT_NODE_SIZE > DHT_NODES_ANSWER_MAX) {
        list_clear(&nearest);
        return;
    }
    uint8_t nodes[DHT_NODES_ANSWER_MAX];
    uint8_t *at = nodes;
    for (LIST_ITERATOR it = list_begin(&nearest); it != list_end(&nearest); it = list_next(it)) {
        K_NODE *node = reinterpret_cast<K_NODE *>(it->data);
        ov_memcpy(at, node->id, DK_DHT_ID_LEN);
        ov_store_be32(at + 20, ov_ntohl(node->ip));
        at[24] = (uint8_t)(node->port >> 8);
        at[25] = (uint8_t)node->port;
        at += DHT_COMPACT_NODE_SIZE;
    }
    list_clear(&nearest);
    uint8_t token[DHT_TOKEN_SIZE];
    if (with_token && dk_random_bytes(token, sizeof(token)) != 0)
        return;
    char *packet = nullptr;
    uint32_t length = 0;
    int ret = dht_build_nodes_resp_cmd(t->value, t->length, reinterpret_cast<char *>(nodes),
                                       (uint32_t)(at - nodes), with_token ? token : nullptr,
                                       &packet, &length);
    send_to(ip, port, ret, packet, length);
}

void dht_on_query(BC_VALUE *root, uint32_t ip, uint16_t port)
{
    BC_STR_VALUE *q = dht_dict_str(root, "q");
    if (!q)
        return;
    BC_STR_VALUE *t = dht_dict_str(root, "t");
    BC_VALUE *a = dict_value(root, "a", BC_DICT);
    char *packet = nullptr;
    uint32_t length = 0;
    if (str_is(q, "ping") || str_is(q, "announce_peer")) {
        if (t) {
            int ret = dht_build_ping_or_announce_resp_cmd(t->value, t->length, &packet, &length);
            send_to(ip, port, ret, packet, length);
        }
    } else if (str_is(q, "find_node")) {
        if (t && a)
            answer_nodes(t, dht_dict_str(a, "target"), false, ip, port);
    } else if (str_is(q, "get_peers")) {
        if (t && a)
            answer_nodes(t, dht_dict_str(a, "info_hash"), true, ip, port);
    } else {
        return;
    }
    add_sender(node_id_of(a), ip, port);
}

// "t" of an answer: an integer as it is, or a text of decimal digits.
bool response_key(BC_VALUE *root, uint32_t *key)
{
    BC_VALUE *t = nullptr;
    if (bc_dict_get_value(root, "t", &t) != 0 || !t)
        return false;
    if (bc_get_type(t) == BC_INT) {
        *key = (uint32_t) static_cast<BC_INT_VALUE *>(t)->value;
        return true;
    }
    if (bc_get_type(t) != BC_STR)
        return false;
    BC_STR_VALUE *text = static_cast<BC_STR_VALUE *>(t);
    uint64_t number = 0;
    if (!text->value || ov_str_to_u64(text->value, text->length, &number) != 0)
        return false;
    *key = (uint32_t)number;
    return true;
}

void dht_on_response(BC_VALUE *root, uint32_t ip, uint16_t port)
{
    uint32_t key = 0;
    if (!response_key(root, &key))
        return;
    BC_VALUE *r = dict_value(root, "r", BC_DICT);
    const uint8_t *id = node_id_of(r);
    if (!id)
        return;
    SOCKET_HANDLER *sh = sh_ptr(DK_DHT);
    FIND_NODE_HANDLER *h =
        sh ? static_cast<FIND_NODE_HANDLER *>(sh_get_resp_handler(sh, key, ip, port)) : nullptr;
    if (h && h->response)
        h->response(h, ip, port, r);
    add_sender(id, ip, port);
}

} // namespace

BC_STR_VALUE *dht_dict_str(BC_VALUE *dict, const char *key)
{
    BC_STR_VALUE *value = static_cast<BC_STR_VALUE *>(dict_value(dict, key, BC_STR));
    return value && value->value ? value : nullptr;
}

void dht_recv_handle_recv_packet(uint32_t ip, uint16_t port, const char *data, uint32_t length)
{
    // No KRPC message is this short (each carries a 20-byte id).
    if (length < BC_SHORTEST_WINDOW || !rt_ptr(DK_DHT))
        return;
    BC_PARSER *parser = nullptr;
    if (bc_parser_create(const_cast<char *>(data), length, length, &parser) != 0)
        return;
    BC_VALUE *root = nullptr;
    if (bc_parser_str(parser, &root) == 0 && root) {
        BC_STR_VALUE *y = bc_get_type(root) == BC_DICT ? dht_dict_str(root, "y") : nullptr;
        if (y && y->length == 1 && y->value[0] == 'q')
            dht_on_query(root, ip, port);
        else if (y && y->length == 1 && y->value[0] == 'r')
            dht_on_response(root, ip, port);
        root->uninit(root);
    }
    bc_parser_destory(parser);
}

void dht_find_node_response_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer)
{
    BC_STR_VALUE *nodes = dht_dict_str(static_cast<BC_VALUE *>(answer), "nodes");
    if (!nodes || nodes->length % DHT_COMPACT_NODE_SIZE != 0)
        return;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(nodes->value);
    for (uint32_t i = 0; i < nodes->length / DHT_COMPACT_NODE_SIZE;
         ++i, at += DHT_COMPACT_NODE_SIZE) {
        uint32_t node_ip = ov_htonl(ov_load_be32(at + 20));
        uint16_t node_port = (uint16_t)(at[24] << 8 | at[25]);
        rt_ping_node(DK_DHT, node_ip, node_port, 0, false);
        if (fnh_handler_new_peer(h, node_ip, node_port, at, DK_DHT_ID_LEN, 0) != 0)
            break;
    }
    find_node_remove_node_info(h, ip, port);
}

// The peers of a get_peers answer ("values", else "value": a list of strings
// of 6-byte entries) with its token: false, and nothing reported, when they
// are missing or malformed.
static bool take_values(FIND_NODE_HANDLER *h, BC_VALUE *r, BC_STR_VALUE **token)
{
    BC_VALUE *values = nullptr;
    bc_dict_get_value(r, "values", &values);
    if (!values)
        bc_dict_get_value(r, "value", &values);
    *token = dht_dict_str(r, "token");
    if (!values || bc_get_type(values) != BC_LIST || !*token || (*token)->length > DHT_TOKEN_MAX)
        return false;
    LIST *items = &static_cast<BC_LIST_VALUE *>(values)->list;
    for (LIST_ITERATOR it = list_begin(items); it != list_end(items); it = list_next(it)) {
        BC_VALUE *item = reinterpret_cast<BC_VALUE *>(it->data);
        BC_STR_VALUE *peers = static_cast<BC_STR_VALUE *>(item);
        if (bc_get_type(item) != BC_STR || !peers->value ||
            peers->length % DHT_COMPACT_PEER_SIZE != 0)
            return false;
    }
    for (LIST_ITERATOR it = list_begin(items); it != list_end(items); it = list_next(it)) {
        BC_STR_VALUE *peers = reinterpret_cast<BC_STR_VALUE *>(it->data);
        const uint8_t *at = reinterpret_cast<const uint8_t *>(peers->value);
        for (uint32_t i = 0; i < peers->length / DHT_COMPACT_PEER_SIZE;
             ++i, at += DHT_COMPACT_PEER_SIZE)
            dht_res_nofity(dht_lookup_user(h), ov_htonl(ov_load_be32(at)),
                           (uint16_t)(at[4] << 8 | at[5]));
    }
    return true;
}

// Nodes that hold peers answer with "values" and, as most nodes do, with
// "nodes" too: the peers are reported (and the node is announced to), and
// the nodes are taken as further contacts.
void get_peers_response_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer)
{
    BC_VALUE *r = static_cast<BC_VALUE *>(answer);
    BC_STR_VALUE *token = nullptr;
    bool has_values = take_values(h, r, &token);
    if (has_values) {
        char *packet = nullptr;
        uint32_t length = 0;
        int ret = dht_build_announce_cmd(dht_lookup_info_hash(h), sh_get_udp_port(DK_DHT),
                                         token->value, token->length, &packet, &length);
        send_to(ip, port, ret, packet, length);
    }
    if (dht_dict_str(r, "nodes"))
        dht_find_node_response_handler(h, ip, port, answer);
    else if (has_values)
        find_node_remove_node_info(h, ip, port);
}
