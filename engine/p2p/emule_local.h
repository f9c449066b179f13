// What the server link and the transports use of the eMule task module: the
// process-wide eMule identity and the intake of sources and of a new client
// id. Core engine thread only.
#pragma once

#include <cstdint>

#include "emule_tag.h"

struct EMULE_LOCAL_PEER {
    uint32_t client_id; // 0 until a server assigns one; below 0x1000000 a low id
    uint8_t user_hash[EMULE_HASH_SIZE];
    uint16_t tcp_port; // this client accepts no TCP connections: 0
    uint16_t udp_port;
    EMULE_TAG_LIST tags; // hello tags
};

EMULE_LOCAL_PEER *emule_get_local_peer(void);
// A server gave this client a new id: stored, and every task that wants more
// peers asks the servers again.
void emule_notify_client_id_change(uint32_t client_id);
// A source of the file with this hash, named by a server (0 and 0 for a UDP
// answer).
void emule_notify_find_source(const uint8_t file_hash[EMULE_HASH_SIZE], uint32_t client_id,
                              uint16_t port, uint32_t server_ip, uint16_t server_port);
