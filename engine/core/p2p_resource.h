// Peer resources of the peer networks: the service's own peers, BitTorrent
// peers and eMule peers, with the hashes that tell one peer from another.
#pragma once

#include <cstdint>

#include "resource.h"

enum : uint8_t {
    P2P_FROM_CDN_MANAGER = 2,
    P2P_FROM_CDN_PEER = 3,
    P2P_FROM_REFUSED = 6, // not taken as an active peer
    P2P_FROM_VAVERI = 7,  // offline-service peer
};

enum : int32_t {
    P2P_CONNECT_NONE = 0,
    P2P_CONNECT_SAME_NAT = 1,
    P2P_CONNECT_TCP = 3,
    P2P_CONNECT_UDT = 5,
    P2P_CONNECT_PUNCH_HOLE = 7,
    P2P_CONNECT_UDP_BROKER = 9,
    P2P_CONNECT_TCP_BROKER = 11,
};

enum : uint32_t {
    P2P_ERR_HANDSHAKE_REFUSED = 11269, // the peer refused the handshake
    P2P_ERR_PEER_BUSY = 11271,         // the handshake reply carried the busy result
};

int p2p_resource_create(RESOURCE **resource, const char *peer_id, const uint8_t *gcid,
                        uint32_t size_low, uint32_t size_high, uint8_t capability, uint32_t address,
                        uint16_t port, uint16_t second_port, uint8_t level, uint8_t source_kind);
int p2p_resource_destroy(RESOURCE **resource);
uint8_t p2p_get_res_level(RESOURCE *resource);
uint8_t p2p_get_from(RESOURCE *resource);
// 1 when the peer resource is reached at this address and port.
int32_t p2p_resource_has_address(RESOURCE *resource, uint32_t address, uint16_t port);
int32_t p2p_resource_copy_lack_info(RESOURCE *dst, RESOURCE *src);
int32_t is_peer_res_equal(RESOURCE *a, RESOURCE *b);
int get_peer_hash_value(const char *peer_id, uint32_t length, uint32_t address, uint16_t port,
                        uint32_t *hash);
int32_t ptl_get_connect_type(uint8_t capability);

int bt_resource_create(RESOURCE **resource, uint32_t address, uint16_t port);
int bt_resource_destroy(RESOURCE **resource);
int bt_get_peer_hash_value(uint32_t address, uint16_t port, const uint8_t *peer_id, uint32_t *hash);
