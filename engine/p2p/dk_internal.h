// Inside the DHT/Kad module: settings, ids and distances, nodes, routing
// tables with their ping handler, the iterative node lookup, the UDP socket
// handler, and the per-kind operations that tie them to a network's messages.
#pragma once

#include <cstdint>

#include "dk_module.h"
#include "ov_list.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_set.h"

enum : int {
    DK_ERR_BAD_KIND = -1,   // a kind above 1
    DK_ERR_NOT_TAKEN = -1,  // node not taken: full bucket that may not split
    DK_ERR_QUEUE_FULL = -1, // socket send queue full
    DK_ERR_BAD_CONTACT = 19459,
};

enum : uint32_t {
    DK_KIND_COUNT = 2,
    DK_MAX_ID_LEN = 20,
    DK_DHT_ID_LEN = 20,
    DK_KAD_ID_LEN = 16,
    DK_RECV_BUFFER_SIZE = 4096,
    DK_SEND_RETRIES = 3,    // further tries of a failed send
    DK_CFG_LOAD_MAX = 4096, // a table file of 512 saved nodes and more fits
    DK_BOOT_TEXT_MAX = 1024,
};

// ---- settings -------------------------------------------------------------

struct DK_SETTING {
    int32_t time_out_interval;
    int32_t ping_tick_cycle;
    int32_t find_empty_bucket_cycle;
    int32_t empty_bucket_find_node_max_num;
    int32_t node_max_old_time;
    int32_t node_old_time; // seconds, derived from the interval and the ping cycle
    int32_t once_ping_num;
    int32_t max_wait_ping_num;
    int32_t can_split_max_distance;
    int32_t ping_inited_node_num;
    int32_t res_query_interval;
    int32_t once_find_node_num;
    int32_t find_node_from_rt_low_limit;
    int32_t find_node_idle_count;
    int32_t find_node_retry_times;
    int32_t manager_idle_count;
    int32_t root_node_interval;
    int32_t ping_root_node_max_times;
    int32_t avg_node_num;
    int32_t socket_packet_max_num;
    int32_t find_node_max_num;
    int32_t filter_cycle;
    // Per kind (index DK_DHT, DK_KAD).
    int32_t bucket_k[DK_KIND_COUNT];
    int32_t bucket_max_level[DK_KIND_COUNT];
    int32_t bucket_min_level[DK_KIND_COUNT];
    char cfg_path[DK_KIND_COUNT][256];
    int32_t peer_save_num[DK_KIND_COUNT];
    int32_t udp_port[DK_KIND_COUNT];
    int32_t get_nearest_node_max_num[DK_KIND_COUNT];
    int32_t node_filter_low_limit[DK_KIND_COUNT];
    // "host:port;" entries of the DHT bootstrap routers; empty: none.
    char dht_boot_hosts[256];
};

int dk_setting_init(void);
void dk_setting_uninit(void);
const DK_SETTING *dk_setting(void);

// ---- ids, distances and keys ----------------------------------------------

// An id or a distance in big-endian form: bit i is bit 7 - (i mod 8) of byte i / 8.
struct K_DISTANCE {
    uint8_t bytes[DK_MAX_ID_LEN];
    uint32_t length;
};

// OV_ERR_INVALID_ARGUMENT (1624) for ids of different lengths.
int k_distance_xor(const uint8_t *a, uint32_t a_len, const uint8_t *b, uint32_t b_len,
                   K_DISTANCE *out);
// -1 when a is closer (smaller), 0 equal, 1 farther.
int k_distance_compare(const K_DISTANCE *a, const K_DISTANCE *b);
int k_distance_bit(const K_DISTANCE *d, uint32_t bit);
void k_distance_set_bit(K_DISTANCE *d, uint32_t bit, int value);
// The number formed by the first bit_count bits, kept to its low 64 bits.
uint64_t k_distance_get_value(const K_DISTANCE *prefix, uint32_t bit_count);
// Seconds of the engine's monotonic clock: node ages are measured on it.
uint32_t dk_now_s(void);
// ELF hash over the id, then the address and the port, low byte first; 31 bits.
uint32_t dk_calc_key(const uint8_t *id, uint32_t id_len, uint32_t ip, uint16_t port);

// ---- nodes and contacts ---------------------------------------------------

struct K_NODE {
    uint8_t id[DK_MAX_ID_LEN];
    uint32_t id_len;
    uint32_t ip;   // network order
    uint16_t port; // host order
    uint16_t tcp_port;
    uint8_t version;
    uint32_t last_seen; // seconds
    uint32_t old_count;
};

// A contact of a lookup or of the ping queue.
struct NODE_INFO {
    uint32_t ip;
    uint16_t port;
    uint8_t version;
    bool has_id;
    uint32_t send_count;
    uint8_t id[DK_MAX_ID_LEN];
};

int dk_pools_create(void);
void dk_pools_destroy(void);
// id_len must be the kind's id length (OV_ERR_INVALID_ARGUMENT otherwise).
int k_node_create(uint32_t kind, const uint8_t *id, uint32_t id_len, uint32_t ip, uint16_t port,
                  K_NODE **out);
void k_node_destroy(K_NODE *node);
// id may be null; a given id of another length than the kind's gives 19459.
int node_info_create(uint32_t kind, uint32_t ip, uint16_t port, const uint8_t *id, uint32_t id_len,
                     uint8_t version, NODE_INFO **out);
void node_info_destroy(NODE_INFO *info);

// ---- routing table --------------------------------------------------------

struct ROUTING_TABLE;

struct K_BUCKET {
    K_BUCKET *parent;
    K_BUCKET *child[2]; // both or neither; only leaves hold nodes
    LIST nodes;         // K_NODE pointers, least recently seen first
    K_DISTANCE prefix;
    uint32_t prefix_bits;
    ROUTING_TABLE *table;
};

struct PING_HANDLER {
    LIST waiting; // NODE_INFO pointers
    uint32_t kind;
};

enum : uint32_t { RT_STARTING = 0, RT_SELF_LOOKUP = 1, RT_READY = 2 };

struct ROUTING_TABLE {
    K_BUCKET *root;
    uint32_t max_level;
    uint32_t min_level;
    uint32_t k;
    uint64_t can_split_distance;
    uint32_t kind;
    uint32_t id_len;
    uint8_t local_id[DK_MAX_ID_LEN];
    PING_HANDLER ping;
    uint32_t tick;
    uint32_t reload_count;
    LIST lookups; // FIND_NODE_HANDLER pointers: self and empty-bucket lookups
    uint32_t state;
    uint32_t node_count;
};

int dk_routing_table_create(uint32_t kind);
int dk_routing_table_destory(uint32_t kind);
ROUTING_TABLE *rt_ptr(uint32_t kind);
// Non-zero when the node was not taken (the caller keeps and destroys it).
int rt_add_rout_node(ROUTING_TABLE *table, K_NODE *node);
// Up to *count nodes near target appended to out (K_NODE pointers owned by
// the table); *count is reduced by the number given.
int rt_get_nearest_nodes(ROUTING_TABLE *table, const K_DISTANCE *target, LIST *out,
                         uint32_t *count);
const uint8_t *rt_get_local_id(ROUTING_TABLE *table);
bool rt_is_ready(uint32_t kind);
int rt_distance_calc(uint32_t kind, const uint8_t *id, uint32_t id_len, K_DISTANCE *out);
int rt_ping_node(uint32_t kind, uint32_t ip, uint16_t port, uint8_t version, bool force);
int rt_update(ROUTING_TABLE *table);
// Table file: load (local id and saved nodes queued for a ping) and save.
int rt_load_from_cfg(ROUTING_TABLE *table);
int rt_save_to_cfg(ROUTING_TABLE *table);

// Buckets (dk_bucket.cpp).
int kb_create(ROUTING_TABLE *table, K_BUCKET *parent, K_BUCKET **out);
void kb_destroy(K_BUCKET *bucket);
int kb_add_node(K_BUCKET *bucket, K_NODE *node);
int kb_get_nearst_node_by_key(K_BUCKET *bucket, const K_DISTANCE *key, LIST *out, uint32_t *count);
// Drops abandoned heads and puts old heads (their last-seen refreshed and
// old count raised) on out as K_NODE pointers that the table still owns.
int kb_get_old_node_list(K_BUCKET *bucket, LIST *out);
// Empty leaves in tree order, at most max of them.
void kb_get_empty_leaves(K_BUCKET *bucket, K_BUCKET **out, uint32_t max, uint32_t *count);
// A node of the first non-empty leaf of the subtree, or null.
K_NODE *kb_first_node(K_BUCKET *bucket);

// Ping handler.
void ph_init(PING_HANDLER *ph, uint32_t kind);
void ph_uninit(PING_HANDLER *ph);
int ph_ping_node(PING_HANDLER *ph, uint32_t ip, uint16_t port, uint8_t version);
int ph_update(PING_HANDLER *ph);
int ph_ping_dht_boot_host(const char *text);

// ---- iterative node lookup ------------------------------------------------

struct FIND_NODE_HANDLER;
// (lookup, responder's address and port, the kind's parsed answer)
typedef void (*fnh_response_fn)(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer);
// Builds the request to contact; *key is the key its answer comes back under.
typedef int (*fnh_build_fn)(FIND_NODE_HANDLER *h, const NODE_INFO *contact, char **packet,
                            uint32_t *length, uint32_t *key);

enum : uint32_t { FNH_SEEDING = 0, FNH_RUNNING = 1, FNH_FINISHED = 2 };

struct FIND_NODE_HANDLER {
    fnh_response_fn response; // first field: the receive paths call it through the handler
    fnh_build_fn build;
    K_DISTANCE target;
    LIST pending; // NODE_INFO pointers
    SET seen;     // contact keys
    bool has_best;
    K_DISTANCE best;
    K_DISTANCE saved;
    uint32_t closer_count;
    uint32_t status;
    uint32_t kind;
    uint32_t request_type;
    uint32_t answered;
    uint32_t idle_ticks;
    uint32_t seed_count;
    uint32_t filter_window;
};

// Makes a handler usable (empty lists, finished); fnh_create does it for the
// handlers that it allocates, a lookup that embeds one calls it itself.
void fnh_construct(FIND_NODE_HANDLER *h);
int fnh_create(FIND_NODE_HANDLER **out);
int fnh_init(uint32_t kind, FIND_NODE_HANDLER *h, const uint8_t *target, uint32_t target_len,
             uint32_t request_type);
int fnh_update(FIND_NODE_HANDLER *h);
int fnh_uninit(FIND_NODE_HANDLER *h);
void fnh_destory(FIND_NODE_HANDLER *h);
uint32_t fnh_get_status(const FIND_NODE_HANDLER *h);
// A first contact: no id, no seen check.
int fnh_add_node(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port);
int fnh_handler_new_peer(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, const uint8_t *id,
                         uint32_t id_len, uint8_t version);
// Removes the contacts of that address from the pending list; each counts as answered.
int find_node_remove_node_info(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port);
void find_node_set_build_cmd_handler(FIND_NODE_HANDLER *h, fnh_build_fn build);
void find_node_set_response_handler(FIND_NODE_HANDLER *h, fnh_response_fn response);

// ---- UDP socket handler ---------------------------------------------------

typedef void (*sh_recv_fn)(uint32_t ip, uint16_t port, const char *data, uint32_t length);

struct SOCKET_HANDLER {
    uint32_t kind;
    int32_t sock;
    uint16_t port;
    char *buffer;
    LIST queue;    // DK_REQUEST pointers; the head is being sent
    MAP responses; // key -> DK_RESPONSE_ENTRY pointer
    bool sending;
    bool receiving;
    bool closing; // destroyed once its last socket operation comes back
};

int sh_create(uint32_t kind);
void sh_try_destory(uint32_t kind);
void sh_forget_closing(void);
uint32_t sh_closing_count(void);
SOCKET_HANDLER *sh_ptr(uint32_t kind);
uint16_t sh_get_udp_port(uint32_t kind);
// Takes the packet in every case. handler null: no answer is expected.
int sh_send_packet(SOCKET_HANDLER *sh, uint32_t ip, uint16_t port, char *packet, uint32_t length,
                   void *handler, uint32_t key);
int sh_send_packet_by_domain(SOCKET_HANDLER *sh, const char *host, uint16_t port, char *packet,
                             uint32_t length);
// The handler whose request with this key went to that address, or null:
// an answer from anyone else is not taken for it.
void *sh_get_resp_handler(SOCKET_HANDLER *sh, uint32_t key, uint32_t ip, uint16_t port);
void sh_clear_resp_handler(SOCKET_HANDLER *sh, void *handler);

// ---- registered queries ---------------------------------------------------

enum : uint32_t { DK_TASK_IDLE = 0, DK_TASK_RUNNING = 1, DK_TASK_FINISHED = 2 };

struct DK_TASK {
    uint32_t kind;
    uint8_t key[DK_MAX_ID_LEN];
    uint32_t key_len;
    uintptr_t user;
    uint32_t status;
    uint32_t counter; // ticks since the lookup finished
    uint64_t file_size;
    void *lookup; // the kind's lookup state
};

// ---- per-kind messages ----------------------------------------------------

struct DK_KIND_OPS {
    uint32_t id_len;
    // The ping of a node of that version (Kad pings depend on it).
    int (*build_ping)(uint8_t version, char **packet, uint32_t *length);
    fnh_build_fn build_find_node;
    fnh_response_fn find_node_response;
    sh_recv_fn recv;
};

// Null for a kind above 1.
const DK_KIND_OPS *dk_kind_ops(uint32_t kind);

// Random bytes of the module (seeded at module start).
int dk_random_bytes(uint8_t *out, uint32_t length);
