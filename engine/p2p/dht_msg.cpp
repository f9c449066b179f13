// KRPC messages as this node builds them: one bencoded dictionary each,
// written through a 1,024-byte buffer.
#include "dht_internal.h"
#include "ov_errors.h"
#include "ov_number.h"
#include "ov_string.h"

namespace
{

// Raised before each use, so the first query carries 10000001.
uint32_t g_transaction = DHT_FIRST_TRANSACTION;

void release(BC_VALUE *value)
{
    if (value)
        value->uninit(value);
}

// Sets key to value in dict; on failure the value is released.
int put(BC_VALUE *dict, const char *key, BC_VALUE *value, int made)
{
    // The result of creating the value is passed in, so the helpers below need no check of their
    // own. Once set, the value belongs to dict, and callers release only the dictionary.
    if (made != 0)
        return made;
    int ret = bc_dict_set_value(dict, key, value);
    if (ret != 0)
        release(value);
    return ret;
}

// The length is explicit because ids, hashes and tokens are raw bytes that may contain zeros.
int put_str(BC_VALUE *dict, const char *key, const void *bytes, uint32_t length)
{
    BC_VALUE *value = nullptr;
    int made = bc_str_create_with_value(static_cast<const char *>(bytes), length, &value);
    return put(dict, key, value, made);
}

int put_int(BC_VALUE *dict, const char *key, uint64_t number)
{
    BC_VALUE *value = nullptr;
    int made = bc_int_create_with_value(number, &value);
    return put(dict, key, value, made);
}

// A new dictionary holding "id": the local id.
int make_id_dict(BC_VALUE **out)
{
    // The local id lives in the routing table, so no message can be built before that table
    // exists.
    ROUTING_TABLE *t = rt_ptr(DK_DHT);
    if (!t)
        return DK_ERR_NO_ROUTING_TABLE;
    int ret = bc_dict_create(out);
    // A half-made dictionary is released here, so the caller owns one only when 0 is returned.
    if (ret == 0 && (ret = put_str(*out, "id", rt_get_local_id(t), DK_DHT_ID_LEN)) != 0) {
        release(*out);
        *out = nullptr;
    }
    return ret;
}

// Writes the message and releases it; the packet is the caller's.
int finish(BC_VALUE *root, int ret, char **packet, uint32_t *length)
{
    char buffer[DHT_MSG_BUFFER_SIZE];
    uint32_t written = 0;
    // An error from the earlier steps arrives in ret and skips the encoding, yet root is still
    // released below. Builders can therefore end with this call whether or not they succeeded.
    if (ret == 0)
        ret = root->to_str(root, buffer, sizeof(buffer), &written);
    release(root);
    void *mem = nullptr;
    // The packet is a heap copy of exactly the written size, as the buffer ends with this call. On
    // failure *packet and *length are not set.
    if (ret == 0 && (ret = ov_malloc(written, &mem)) == 0) {
        ov_memcpy(mem, buffer, written);
        *packet = static_cast<char *>(mem);
        *length = written;
    }
    return ret;
}

// {"a": args, "q": name, "t": next transaction, "y": "q"}; takes args.
int make_query(const char *name, BC_VALUE *args, char **packet, uint32_t *length, uint32_t *key)
{
    BC_VALUE *root = nullptr;
    int ret = bc_dict_create(&root);
    if (ret != 0) {
        // args is taken even when no message can be made, so callers must not touch it after the
        // call.
        release(args);
        return ret;
    }
    // The number is used up even if a later step fails, so gaps in the sequence are normal.
    uint32_t number = ++g_transaction;
    char t[16];
    // The number travels as decimal text, "10000001" for the first query; the receive path turns
    // the digits of an answer's "t" back into the number to find the lookup.
    uint32_t t_len = (uint32_t)ov_u32_to_str(number, t, sizeof(t));
    // If this fails, put has already released args, and finish has only root left to free. The
    // keys are added in ascending order, the order bencoding prescribes.
    ret = put(root, "a", args, 0);
    if (ret == 0)
        ret = put_str(root, "q", name, ov_strlen(name));
    if (ret == 0)
        ret = put_str(root, "t", t, t_len);
    if (ret == 0)
        ret = put_str(root, "y", "q", 1);
    // Set even when a step above failed, so the key means something only if the call returns 0.
    if (key)
        *key = number;
    return finish(root, ret, packet, length);
}

// The counterpart of make_query for answers: it takes r on success and on failure alike. The "t"
// is copied by length, so a binary transaction id is returned byte for byte, and the counter is
// not advanced.
int make_response(const char *t, uint32_t t_len, BC_VALUE *r, char **packet, uint32_t *length)
{
    BC_VALUE *root = nullptr;
    int ret = bc_dict_create(&root);
    if (ret != 0) {
        release(r);
        return ret;
    }
    ret = put(root, "r", r, 0);
    if (ret == 0)
        ret = put_str(root, "t", t, t_len);
    if (ret == 0)
        ret = put_str(root, "y", "r", 1);
    return finish(root, ret, packet, length);
}

// find_node and get_peers differ only in the query's name and in the key that holds the 20-byte
// target, so both are built here. args is released here only if adding the target fails; after
// that make_query owns it.
int make_target_query(const char *name, const char *key_name, const K_DISTANCE *target,
                      char **packet, uint32_t *length, uint32_t *key)
{
    BC_VALUE *args = nullptr;
    int ret = make_id_dict(&args);
    if (ret == 0 && (ret = put_str(args, key_name, target->bytes, DK_DHT_ID_LEN)) != 0)
        release(args);
    return ret != 0 ? ret : make_query(name, args, packet, length, key);
}

} // namespace

uint32_t dht_last_transaction(void)
{
    return g_transaction;
}

int dht_build_ping_cmd(char **packet, uint32_t *length)
{
    BC_VALUE *args = nullptr;
    int ret = make_id_dict(&args);
    // The null key means the caller does not learn the transaction number.
    return ret != 0 ? ret : make_query("ping", args, packet, length, nullptr);
}

// The contact is not used: the message depends only on the lookup's target and the local id.
int dht_build_find_node_cmd(FIND_NODE_HANDLER *h, const NODE_INFO *, char **packet,
                            uint32_t *length, uint32_t *key)
{
    return make_target_query("find_node", "target", &h->target, packet, length, key);
}

int dht_build_get_peers_cmd(FIND_NODE_HANDLER *h, const NODE_INFO *, char **packet,
                            uint32_t *length, uint32_t *key)
{
    // For this kind of lookup the handler's target is the info hash itself.
    return make_target_query("get_peers", "info_hash", &h->target, packet, length, key);
}

// The token is the one the node handed out in its get_peers answer, sent back unchanged. Until
// make_query takes args, each failure has to release it here.
int dht_build_announce_cmd(const uint8_t info_hash[20], uint16_t port, const char *token,
                           uint32_t token_len, char **packet, uint32_t *length)
{
    BC_VALUE *args = nullptr;
    int ret = make_id_dict(&args);
    if (ret != 0)
        return ret;
    ret = put_str(args, "info_hash", info_hash, DK_DHT_ID_LEN);
    if (ret == 0)
        ret = put_int(args, "port", port);
    if (ret == 0)
        ret = put_str(args, "token", token, token_len);
    if (ret != 0) {
        release(args);
        return ret;
    }
    return make_query("announce_peer", args, packet, length, nullptr);
}

// One builder serves both queries because their answers have the same form: "r" holds nothing but
// the local id.
int dht_build_ping_or_announce_resp_cmd(const char *t, uint32_t t_len, char **packet,
                                        uint32_t *length)
{
    BC_VALUE *r = nullptr;
    int ret = make_id_dict(&r);
    return ret != 0 ? ret : make_response(t, t_len, r, packet, length);
}

int dht_build_nodes_resp_cmd(const char *t, uint32_t t_len, const char *nodes, uint32_t nodes_len,
                             const uint8_t *token, char **packet, uint32_t *length)
{
    BC_VALUE *r = nullptr;
    int ret = make_id_dict(&r);
    if (ret != 0)
        return ret;
    ret = put_str(r, "nodes", nodes, nodes_len);
    // Without a token the key is left out altogether; with one, exactly DHT_TOKEN_SIZE bytes are
    // read from the pointer.
    if (ret == 0 && token)
        ret = put_str(r, "token", token, DHT_TOKEN_SIZE);
    if (ret != 0) {
        release(r);
        return ret;
    }
    // r changes hands here, so the release above covers only the steps before this call.
    return make_response(t, t_len, r, packet, length);
}
