// The process-wide eMule identity (client id, user hash, ports and the tags
// that describe this client in hellos and logins), and the three ways news
// from the network goes up to the eMule task module: a new client id, a
// source a server named, and a peer's UDP datagram. The task module lives
// above this layer, so it registers handlers for them here; without a handler
// the news is dropped, as by a client that has no task to give it to. Core
// engine thread only.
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

typedef void (*emule_client_id_handler)(uint32_t client_id);
typedef void (*emule_source_handler)(const uint8_t file_hash[EMULE_HASH_SIZE], uint32_t client_id,
                                     uint16_t port, uint32_t server_ip, uint16_t server_port);
// A peer datagram of the eMule protocol: the bytes after the protocol byte.
typedef void (*emule_peer_datagram_handler)(uint32_t ip, uint16_t port, const char *data,
                                            uint32_t length);

// Client id 0; the user hash stored under "emule.userid" (a new random one,
// with the eMule marks, is made and stored when none is); the bound UDP port;
// the hello tags. Call after the UDP device is bound.
int emule_local_peer_init(void);
void emule_local_peer_uninit(void);
EMULE_LOCAL_PEER *emule_get_local_peer(void);

// The task module's intake of ids and sources, and the peer pipes' receiver
// of datagrams; a null handler drops the news again.
void emule_register_source_handlers(emule_client_id_handler id_changed,
                                    emule_source_handler source_found);
void emule_register_peer_datagram_handler(emule_peer_datagram_handler handler);

// A server gave this client a new id: stored, then handed up.
void emule_notify_client_id_change(uint32_t client_id);
// A source of the file with this hash, named by a server (0 and 0 for a UDP
// answer).
void emule_notify_find_source(const uint8_t file_hash[EMULE_HASH_SIZE], uint32_t client_id,
                              uint16_t port, uint32_t server_ip, uint16_t server_port);
