// The DHT/Kad module of the peer-to-peer networks: lookups of BitTorrent
// (DHT, 20-byte keys) and eMule (Kad, 16-byte keys) sources for a requester.
#pragma once

#include <cstdint>

enum : int {
    DK_ERR_ALREADY_REGISTERED = 19460, // the requester or the key already has a lookup
};

enum : uint32_t { DK_DHT = 0, DK_KAD = 1 };

// A DHT result: (requester, IPv4 address in network order, port).
typedef void (*dht_res_handler)(uintptr_t requester, uint32_t ip, uint16_t port);
// A Kad result: (requester, 16-byte source id, the result's tag list).
typedef void (*kad_res_handler)(uintptr_t requester, const uint8_t *source_id, void *tags);

int dk_init_module(void);
int dk_uninit_module(void);
// kind DK_DHT (key of 20 bytes) or DK_KAD (16 bytes, with the file size).
int dk_register_qeury(const uint8_t *key, uint32_t key_length, uintptr_t requester,
                      uint32_t size_lo, uint32_t size_hi, uint32_t kind);
int dk_unregister_qeury(uintptr_t requester, uint32_t kind);
// nodes: the requester's list of node addresses to ping.
int dht_add_routing_nodes(uintptr_t requester, void *nodes);
int kad_add_routing_node(uint32_t ip, uint16_t port, uint8_t version);
int dht_register_res_handler(dht_res_handler handler);
int kad_register_res_handler(kad_res_handler handler);
