// An eMule source of a task: a peer named by a server, by Kad, by another
// peer's source exchange or by the link itself. Engine thread only.
#pragma once

#include <cstdint>

#include "resource.h"

enum : uint32_t { EMULE_USER_HASH_SIZE = 16 };

struct EMULE_RESOURCE {
    RESOURCE head;      // kind 105
    uint32_t server_ip; // network order; 0 without a server
    uint32_t client_id; // an IPv4 address (network order) when >= 0x1000000, else a low id
    uint16_t tcp_port;
    uint16_t server_port;
    uint8_t user_hash[EMULE_USER_HASH_SIZE]; // all zero for every source this client adds
};

enum : uint32_t { EMULE_LOW_ID_LIMIT = 0x1000000 };

int emule_resource_create(RESOURCE **out, uint32_t client_id, uint16_t tcp_port, uint32_t server_ip,
                          uint16_t server_port);
// -1 for a resource of another kind; else frees it and clears the reference.
int emule_resource_destroy(RESOURCE **resource);
// The key under which the connect manager knows a source: an ELF-style hash
// of the address bytes in memory order and the port, low byte first.
int emule_get_peer_hash_value(uint32_t client_id, uint16_t port, uint32_t *out);
// Null for a resource of another kind.
EMULE_RESOURCE *emule_resource_of(RESOURCE *resource);
