// The eMule Kad side of the DHT/Kad module: Kad packets (protocol 0xE4, or
// 0xE5 with a zlib body), the receive path that answers hellos and node
// requests and feeds the routing table, and the source lookup of a
// registered query. Integers are little-endian; a Kad id travels as its four
// 32-bit words, each little-endian.
#pragma once

#include <cstdint>

#include "dk_internal.h"
#include "emule_tag.h"

enum : int {
    KAD_ERR_BAD_REQUEST_TYPE = 19457, // node request type above 8
    KAD_ERR_BAD_PACKET = 19458,       // protocol byte, contact count or receiver id refused
};

enum : uint8_t {
    KAD_PROTO_PLAIN = 0xE4,
    KAD_PROTO_PACKED = 0xE5,
    KAD_BOOTSTRAP_REQ_V1 = 0x00,
    KAD_BOOTSTRAP_REQ = 0x01,
    KAD_BOOTSTRAP_RES_V1 = 0x08,
    KAD_BOOTSTRAP_RES = 0x09,
    KAD_HELLO_REQ_V1 = 0x10,
    KAD_HELLO_REQ = 0x11,
    KAD_HELLO_RES_V1 = 0x18,
    KAD_HELLO_RES = 0x19,
    KAD_REQ_V1 = 0x20,
    KAD_REQ = 0x21,
    KAD_RES_V1 = 0x28,
    KAD_RES = 0x29,
    KAD_SEARCH_REQ_V1 = 0x30,
    KAD_SEARCH_SOURCE_REQ = 0x34,
    KAD_SEARCH_RES_V1 = 0x38,
    KAD_SEARCH_RES = 0x3B,
    KAD_PUBLISH_REQ_V1 = 0x40,
    KAD_PUBLISH_SOURCE_REQ = 0x44,
    KAD_FIREWALLED_ACK = 0x5A,
};

enum : uint32_t {
    KAD_PACKET_SIZE = 1024,
    KAD_ID_SIZE = 16,
    KAD_CONTACT_SIZE = 25,
    KAD_TCP_PORT = 22,
    KAD_VERSION = 4,
    KAD_REQUEST_TYPE_TABLE = 0,
    KAD_REQUEST_TYPE_SOURCE = 4,
    KAD_NODE_KEY_NUMBER = 16,     // request key of a node request and its answer
    KAD_SEARCH_KEY_NUMBER = 1024, // request key of a source search and its answer
};

enum : uint64_t { KAD_SIZE_32_MAX = 4290048000ull };

// A contact entry: id (big-endian form), address (network order), ports, version.
struct KAD_CONTACT {
    uint8_t id[KAD_ID_SIZE];
    uint32_t ip;
    uint16_t udp_port;
    uint16_t tcp_port;
    uint8_t version;
};

// A node answer as the receive path hands it to the lookup that asked.
struct KAD_NODE_ANSWER {
    uint8_t version; // 2 for 0x29, 0 for 0x28
    uint32_t count;
    const KAD_CONTACT *contacts;
};

// One search result: its id (big-endian form) and its tags.
struct KAD_SEARCH_RESULT {
    const uint8_t *id;
    EMULE_TAG_LIST *tags;
};

// Ids on the wire and contact entries.
int kad_put_id(char **buf, int32_t *left, const uint8_t id[KAD_ID_SIZE]);
int kad_get_id(char **buf, int32_t *left, uint8_t id[KAD_ID_SIZE]);
int kad_parser_contact_node(char **buf, int32_t *left, KAD_CONTACT *out);
int kad_put_contact(char **buf, int32_t *left, const K_NODE *node);
// The device's details: 0 Kad 1 form, 1 Kad 2 form.
int kad_fill_my_detail(uint32_t form, char **buf, int32_t *left);
uint32_t kad_node_key(const uint8_t target[KAD_ID_SIZE]);
uint32_t kad_search_key(const uint8_t file_hash[KAD_ID_SIZE]);

// Packets; each is an ov_malloc buffer of exactly *length bytes.
struct KAD_PACKET {
    char data[KAD_PACKET_SIZE];
    char *at;
    int32_t left;
};
void kad_packet_begin(KAD_PACKET *p, uint8_t opcode);
int kad_packet_finish(KAD_PACKET *p, int status, char **packet, uint32_t *length);
int kad_build_ping_cmd(uint8_t version, char **packet, uint32_t *length);
int kad_build_find_node_cmd(FIND_NODE_HANDLER *h, const NODE_INFO *contact, char **packet,
                            uint32_t *length, uint32_t *key);
int kad_build_find_source_cmd(const uint8_t file_hash[KAD_ID_SIZE], uint8_t version,
                              uint64_t file_size, char **packet, uint32_t *length);
int kad_build_announce_source_cmd(const uint8_t file_hash[KAD_ID_SIZE], uint8_t version,
                                  uint64_t file_size, char **packet, uint32_t *length);
// The publish tags: empty behind a private address, else size, type and port.
int find_source_fill_announce_tag_list(uint64_t file_size, EMULE_TAG_LIST *list);

// The receive path. kad_handle_packet gives the status the datagram came to
// (0 also for what is ignored); the socket's receive function drops it.
int kad_handle_packet(uint32_t ip, uint16_t port, const char *data, uint32_t length);
void kad_recv_handle_recv_packet(uint32_t ip, uint16_t port, const char *data, uint32_t length);
void kad_find_node_response_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer);
// The search-answer handler's response function; handlers whose first field
// holds it are search handlers, all others find-node handlers.
void find_source_res_notify_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer);
// The file hash a search handler looks for.
const uint8_t *kad_search_handler_hash(void *handler);

// The source lookup (the kind-1 task logic).
int kad_task_logic_create(DK_TASK *task);
int kad_task_logic_init(DK_TASK *task);
int kad_task_logic_update(DK_TASK *task);
int kad_task_logic_uninit(DK_TASK *task);
void kad_task_logic_destory(DK_TASK *task);
void kad_task_set_file_size(DK_TASK *task, uint64_t file_size);
void kad_res_nofity(uintptr_t user, const uint8_t *result_id, EMULE_TAG_LIST *tags);
void kad_set_res_handler(kad_res_handler handler);
