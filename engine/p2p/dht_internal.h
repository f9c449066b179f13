// The BitTorrent DHT side of the DHT/Kad module: KRPC messages, the receive
// path and the get_peers lookup of a registered query.
#pragma once

#include <cstdint>

#include "bencode.h"
#include "dk_internal.h"

enum : uint32_t {
    DHT_MSG_BUFFER_SIZE = 1024, // a message that does not fit is not sent
    DHT_COMPACT_NODE_SIZE = 26,
    DHT_COMPACT_PEER_SIZE = 6,
    DHT_NODES_ANSWER_MAX = 512, // bytes of compact nodes in one answer
    DHT_TOKEN_SIZE = 10,
    DHT_TOKEN_MAX = 64, // longest token taken from an answer and echoed back
    DHT_FIRST_TRANSACTION = 10000000,
    DHT_REQUEST_GET_PEERS = 9, // request type of a get_peers lookup (not sent)
};

// Queries; *key is the transaction number (the counter after its increment).
int dht_build_ping_cmd(char **packet, uint32_t *length);
int dht_build_find_node_cmd(FIND_NODE_HANDLER *h, const NODE_INFO *contact, char **packet,
                            uint32_t *length, uint32_t *key);
int dht_build_get_peers_cmd(FIND_NODE_HANDLER *h, const NODE_INFO *contact, char **packet,
                            uint32_t *length, uint32_t *key);
int dht_build_announce_cmd(const uint8_t info_hash[20], uint16_t port, const char *token,
                           uint32_t token_len, char **packet, uint32_t *length);
// Responses echo the query's "t".
int dht_build_ping_or_announce_resp_cmd(const char *t, uint32_t t_len, char **packet,
                                        uint32_t *length);
// nodes: compact node information; token null for find_node.
int dht_build_nodes_resp_cmd(const char *t, uint32_t t_len, const char *nodes, uint32_t nodes_len,
                             const uint8_t *token, char **packet, uint32_t *length);
// The transaction counter, for tests that check the numbering.
uint32_t dht_last_transaction(void);

// The receive path.
void dht_recv_handle_recv_packet(uint32_t ip, uint16_t port, const char *data, uint32_t length);
void dht_find_node_response_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer);
void get_peers_response_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer);
// A string value of the dictionary, or null when absent or not a string.
BC_STR_VALUE *dht_dict_str(BC_VALUE *dict, const char *key);

// The get_peers lookup (the kind-0 task logic).
int dht_task_logic_create(DK_TASK *task);
int dht_task_logic_init(DK_TASK *task);
int dht_task_logic_update(DK_TASK *task);
int dht_task_logic_uninit(DK_TASK *task);
void dht_task_logic_destory(DK_TASK *task);
int dht_add_node(DK_TASK *task, uint32_t ip, uint16_t port);
const uint8_t *dht_lookup_info_hash(FIND_NODE_HANDLER *h);
uintptr_t dht_lookup_user(FIND_NODE_HANDLER *h);
void dht_res_nofity(uintptr_t user, uint32_t ip, uint16_t port);
void dht_set_res_handler(dht_res_handler handler);
