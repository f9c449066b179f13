// The DHT/Kad module of the peer-to-peer networks: lookups of BitTorrent
// (DHT, 20-byte keys) and eMule (Kad, 16-byte keys) sources for a requester.
// Each kind has a manager with a five-second tick, a UDP socket, a routing
// table and the lookups of its registered queries. Core engine thread only.
#pragma once

#include <cstdint>

enum : int {
    DK_ERR_ALREADY_REGISTERED = 19460, // the requester or the key already has a lookup
    DK_ERR_NO_ROUTING_TABLE = 19461,   // ping asked for a kind without routing table
    DK_ERR_KEY_IN_USE = 19462,         // response key held by another handler
};

enum : uint32_t { DK_DHT = 0, DK_KAD = 1 };

// A DHT result: (requester, IPv4 address in network order, port).
typedef void (*dht_res_handler)(uintptr_t requester, uint32_t ip, uint16_t port);
// A Kad result: (requester, 16-byte source id, the result's tag list).
typedef void (*kad_res_handler)(uintptr_t requester, const uint8_t *source_id, void *tags);

// One entry of the node list that dht_add_routing_nodes takes.
struct DK_NODE_ADDR {
    uint32_t ip;   // network order
    uint16_t port; // host order
};

int dk_init_module(void);
int dk_uninit_module(void);
// Before the engine loop stops: every manager goes (tables saved), and its
// socket's operations are cancelled; dk_sockets_closing (any thread) counts
// the sockets whose cancellations have not come back yet.
int dk_close_managers(void);
uint32_t dk_sockets_closing(void);
// After the engine loop is gone: frees what waited for socket operations
// that will never come back.
int dk_force_close_module_res(void);
// Nodes in a kind's routing table (0 while the kind has no manager): none
// known means that its lookups cannot find anything yet.
uint32_t dk_known_node_count(uint32_t kind);
// kind DK_DHT (key of 20 bytes) or DK_KAD (16 bytes, with the file size).
int dk_register_qeury(const uint8_t *key, uint32_t key_length, uintptr_t requester,
                      uint32_t size_lo, uint32_t size_hi, uint32_t kind);
int dk_unregister_qeury(uintptr_t requester, uint32_t kind);
// nodes: a LIST of DK_NODE_ADDR pointers (the caller's), each pinged and made
// a first contact of the requester's lookup.
int dht_add_routing_nodes(uintptr_t requester, void *nodes);
int kad_add_routing_node(uint32_t ip, uint16_t port, uint8_t version);
int dht_register_res_handler(dht_res_handler handler);
int kad_register_res_handler(kad_res_handler handler);
