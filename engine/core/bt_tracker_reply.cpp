// The reply side of a tracker announce: the operations of the announce pipe,
// which collect the reply body until the pipe knows it is whole, and the
// reader of the bencoded reply that hands each peer to the peer handler.
#include <cstring>

#include "bencode.h"
#include "bt_tracker_internal.h"
#include "data_buffer.h"
#include "http_pipe.h"
#include "hub_protocol.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "pipe_interface.h"

namespace
{

enum : uint32_t {
    COMPACT_PEER_LEN = 6, // IPv4 address, then port, both in network order
    FIRST_BODY_CAPACITY = 2048,
};

PIPE_FUNCTION_TABLE g_table;
PIPE_INTERFACE g_interface;

// ---- the bencoded reply ----

void hand_over(uintptr_t requester, res_query_bt_res_handler handler, uint32_t ip, uint16_t port)
{
    if (handler)
        handler(requester, ip, port);
}

// "peers" as one string of 6-byte entries. A length that is not a multiple
// of 6 is no tracker's answer: no peer of it is handed over, and the reply
// fails as the other malformed ones do, so that the task says so.
bool read_compact_peers(uintptr_t requester, const BC_STR_VALUE *peers,
                        res_query_bt_res_handler handler)
{
    if (peers->length % COMPACT_PEER_LEN != 0)
        return false;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(peers->value);
    for (uint32_t i = 0; i < peers->length; i += COMPACT_PEER_LEN) {
        uint32_t ip = 0;
        std::memcpy(&ip, at + i, 4); // stays in network order
        uint16_t port = static_cast<uint16_t>((at[i + 4] << 8) | at[i + 5]);
        hand_over(requester, handler, ip, port);
    }
    return true;
}

// One element of a "peers" list: a dictionary with an "ip" in dotted IPv4
// form and a "port" integer that fits a port; anything else is skipped.
void read_listed_peer(uintptr_t requester, BC_VALUE *element, res_query_bt_res_handler handler)
{
    if (bc_get_type(element) != BC_DICT)
        return;
    BC_VALUE *ip_value = nullptr;
    BC_VALUE *port_value = nullptr;
    bc_dict_get_value(element, "ip", &ip_value);
    bc_dict_get_value(element, "port", &port_value);
    if (!ip_value || bc_get_type(ip_value) != BC_STR || !port_value ||
        bc_get_type(port_value) != BC_INT)
        return;
    const BC_STR_VALUE *ip_text = static_cast<const BC_STR_VALUE *>(ip_value);
    uint64_t port = static_cast<const BC_INT_VALUE *>(port_value)->value;
    uint32_t ip = 0;
    // A zero byte inside the text would hide the rest of it from the reader.
    if (!ip_text->value || std::strlen(ip_text->value) != ip_text->length || port > 0xFFFF ||
        ov_inet_aton(ip_text->value, &ip) != 0)
        return;
    hand_over(requester, handler, ip, static_cast<uint16_t>(port));
}

// A refusal's reason as the tracker wrote it; one that is no text, or
// empty, still refuses.
void keep_reason(const BC_VALUE *failure, char *reason)
{
    const char *text = "no reason given";
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    if (bc_get_type(failure) == BC_STR) {
        const BC_STR_VALUE *given = static_cast<const BC_STR_VALUE *>(failure);
        if (given->value && given->length != 0) {
            text = given->value;
            length = given->length;
        }
    }
    if (reason)
        bt_tracker_printable(text, length, reason, BT_TRACKER_REASON_SIZE);
}

int32_t read_reply(uintptr_t requester, BC_VALUE *root, res_query_bt_res_handler handler,
                   char *reason)
{
    BC_VALUE *failure = nullptr;
    BC_VALUE *peers = nullptr;
    if (bc_dict_get_value(root, "failure reason", &failure) != 0)
        return BT_TRACKER_FAILED;
    if (failure) {
        keep_reason(failure, reason);
        return BT_TRACKER_FAILED;
    }
    bc_dict_get_value(root, "peers", &peers);
    if (!peers)
        return BT_TRACKER_FAILED;
    if (bc_get_type(peers) == BC_STR) {
        if (!read_compact_peers(requester, static_cast<BC_STR_VALUE *>(peers), handler))
            return BT_TRACKER_FAILED;
    } else if (bc_get_type(peers) == BC_LIST) {
        LIST *list = &static_cast<BC_LIST_VALUE *>(peers)->list;
        for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
            read_listed_peer(requester, reinterpret_cast<BC_VALUE *>(it->data), handler);
    }
    return BT_TRACKER_PARSED;
}

// ---- collecting the body ----

// Makes room for a body of length bytes, keeping what was collected.
int reserve_body(BT_TRACKER_QUERY *query, uint32_t length)
{
    if (length > BT_TRACKER_MAX_REPLY)
        return RES_QUERY_ERR_REPLY_TOO_LARGE;
    if (length <= query->body_capacity)
        return 0;
    uint32_t capacity = query->body_capacity ? query->body_capacity : FIRST_BODY_CAPACITY;
    while (capacity < length)
        capacity *= 2;
    if (capacity > BT_TRACKER_MAX_REPLY)
        capacity = BT_TRACKER_MAX_REPLY;
    void *mem = nullptr;
    int ret = ov_malloc(capacity, &mem);
    if (ret != 0)
        return ret;
    if (query->body) {
        std::memcpy(mem, query->body, query->body_length);
        ov_free(query->body);
    }
    query->body = static_cast<char *>(mem);
    query->body_capacity = capacity;
    return 0;
}

// Once the body is whole it is parsed, and the announce has its outcome.
void parse_when_whole(BT_TRACKER_QUERY *query)
{
    if (query->status != BT_TRACKER_WAITING || query->body_size == 0 ||
        query->body_length != query->body_size)
        return;
    query->status = bt_tracker_parse_reply(query->requester, query->body, query->body_length,
                                           bt_tracker_peer_handler(), query->reason);
    bt_tracker_wake();
}

int announce_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t)
{
    return http_pipe_change_ranges(pipe, range);
}

int announce_same_range(DATA_PIPE *, const RANGE *range, RANGE *out)
{
    *out = *range;
    return 0;
}

uint64_t announce_get_file_size(DATA_PIPE *)
{
    return 0;
}

// The pipe tells the body's length: from the Content-Length before the body,
// or from the end of the data for a reply that ends with the connection or
// with its last chunk.
int announce_set_file_size(DATA_PIPE *, uint64_t size)
{
    BT_TRACKER_QUERY *query = bt_tracker_running();
    if (!query)
        return 0;
    query->body_size = size; // one too large is never whole, and says why the announce failed
    if (size > BT_TRACKER_MAX_REPLY)
        return RES_QUERY_ERR_REPLY_TOO_LARGE;
    parse_when_whole(query);
    return 0;
}

int announce_get_data_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    return dm_get_buffer_from_data_buffer(length, buffer);
}

int announce_free_data_buffer(DATA_PIPE *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

// Each buffer lands at its place in the body; a reply sent again from its
// start (after a reconnect) overwrites what came before.
int keep_body_bytes(BT_TRACKER_QUERY *query, const RANGE *range, const char *data, uint32_t length)
{
    uint64_t at = get_data_pos_from_index(range->index);
    if (at > query->body_length)
        return RES_QUERY_ERR_REPLY_TOO_LARGE; // a gap: not the reply read in order
    uint64_t end = at + length;
    if (end > BT_TRACKER_MAX_REPLY)
        return RES_QUERY_ERR_REPLY_TOO_LARGE;
    int ret = reserve_body(query, static_cast<uint32_t>(end));
    if (ret != 0)
        return ret;
    std::memcpy(query->body + at, data, length);
    query->body_length = static_cast<uint32_t>(end);
    return 0;
}

int announce_put_data(DATA_PIPE *, const RANGE *range, char **buffer, uint32_t data_length,
                      uint32_t buffer_length, RESOURCE *)
{
    BT_TRACKER_QUERY *query = bt_tracker_running();
    int ret = 0;
    if (query && query->status == BT_TRACKER_WAITING) {
        ret = keep_body_bytes(query, range, *buffer, data_length);
        if (ret == 0)
            parse_when_whole(query);
    }
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    return ret;
}

int announce_nothing(DATA_PIPE *)
{
    return 0;
}

int announce_read_data(DATA_PIPE *, RANGE_DATA_BUFFER *, pipe_read_data_callback, void *)
{
    return 0;
}

uint32_t announce_get_file_type(DATA_PIPE *)
{
    return 0;
}

} // namespace

int32_t bt_tracker_parse_reply(uintptr_t requester, char *body, uint32_t length,
                               res_query_bt_res_handler handler, char *reason)
{
    if (reason)
        reason[0] = '\0';
    BC_PARSER *parser = nullptr;
    // The reader refuses a message shorter than its 16-byte minimum window.
    if (bc_parser_create(body, length, length, &parser) != 0)
        return BT_TRACKER_FAILED;
    BC_VALUE *root = nullptr;
    int ret = bc_parser_str(parser, &root);
    bc_parser_destory(parser);
    if (ret != 0 || !root)
        return BT_TRACKER_FAILED;
    int32_t status =
        bc_get_type(root) == BC_DICT ? read_reply(requester, root, handler, reason)
                                     : BT_TRACKER_FAILED;
    root->uninit(root);
    return status;
}

void bt_tracker_printable(const char *text, uint32_t length, char *out, uint32_t capacity)
{
    static const char ellipsis[] = "...";
    if (capacity == 0)
        return;
    uint32_t room = capacity - 1;
    bool cut = length > room;
    uint32_t keep = cut ? (room > 3 ? room - 3 : 0) : length;
    uint32_t n = 0;
    for (; n < keep; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        out[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    for (uint32_t i = 0; cut && i < 3 && n < room; ++i)
        out[n++] = ellipsis[i];
    out[n] = '\0';
}

void bt_tracker_init_pipe_interface(void)
{
    PIPE_FUNCTION_TABLE *t = &g_table;
    std::memset(t, 0, sizeof(*t));
    pft_register_change_range_handler(t, announce_change_range);
    pft_register_get_dispatcher_range_handler(t, announce_same_range);
    pft_register_set_dispatcher_range_handler(t, announce_same_range);
    pft_register_get_file_size_handler(t, announce_get_file_size);
    pft_register_set_file_size_handler(t, announce_set_file_size);
    pft_register_get_data_buffer_handler(t, announce_get_data_buffer);
    pft_register_free_data_buffer_handler(t, announce_free_data_buffer);
    pft_register_put_data_handler(t, announce_put_data);
    pft_register_read_data_handler(t, announce_read_data);
    pft_register_notify_dispatch_data_finish_handler(t, announce_nothing);
    pft_register_get_file_type_handler(t, announce_get_file_type);
    pi_init_pipe_interface(&g_interface, PIPE_INTERFACE_P2SP, 0, nullptr, t);
}

PIPE_INTERFACE *bt_tracker_pipe_interface(void)
{
    return &g_interface;
}

void bt_tracker_free_body(BT_TRACKER_QUERY *query)
{
    if (query->body)
        ov_free(query->body);
    query->body = nullptr;
    query->body_length = query->body_capacity = 0;
    query->body_size = 0;
}
