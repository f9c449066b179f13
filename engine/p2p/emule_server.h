// The eMule module's eDonkey servers and its NAT traversal server: the
// server list (from "server.met" or one configured server), the one server
// link (login, client id, source queries, callback requests, optionally
// obfuscated), the UDP source queries, and the registration with the NAT
// traversal server. Every message from a server is checked field by field;
// a malformed one closes the link, which moves on to the next server.
// Core engine thread only.
#pragma once

#include <cstdint>

#include "emule_tag.h"

enum : int {
    EMULE_SERVER_ERR_BAD_LIST = -1,          // "server.met" does not start with 0x0E or 0xE0
    EMULE_SERVER_ERR_BAD_PACKET = 20540,     // a server packet that ends early or is malformed
    EMULE_SERVER_ERR_BAD_PROTOCOL = 20541,   // a packet whose first byte is no server protocol
    EMULE_SERVER_ERR_TOO_LARGE = 20542,      // a packet (or its inflated payload) beyond the bound
    EMULE_SERVER_ERR_NO_LINK = 20543,        // no server link to send on
    EMULE_SERVER_ERR_NOT_CONFIGURED = 20544, // no NAT traversal server is configured
};

enum : uint32_t {
    EMULE_SERVER_NAME_MAX = 32,
    // The largest server packet taken, packed or inflated.
    EMULE_SERVER_PACKET_MAX = 1024 * 1024,
    EMULE_NAT_SERVER_PORT = 2004,
};

struct EMULE_SERVER {
    uint32_t ip; // network order
    uint16_t port;
    uint32_t udp_flags;   // the list file's tag 0x92
    uint32_t tcp_flags;   // from the server's id change
    uint32_t reported_ip; // this client's address as the server sees it
    char name[EMULE_SERVER_NAME_MAX + 1];
};

int emule_server_start(void);
void emule_server_stop(void);
// Loads "server.met" of the engine's data folder (or the path given) into the
// server list; a missing or empty file loads nothing.
int emule_server_load_impl(const char *path);
int emule_server_query_source(const uint8_t file_hash[EMULE_HASH_SIZE], uint64_t file_size);
int emule_server_request_callback(uint32_t client_id);
int emule_is_local_server(uint32_t ip, uint16_t port);
void emule_get_local_server(uint32_t *ip, uint16_t *port);
// Number of listed servers; whether the link has a device (connecting,
// connected or closing) and has logged in.
uint32_t emule_server_count(void);
bool emule_server_link_busy(void);
bool emule_server_logged_in(void);

// One whole server packet: the protocol byte, then opcode and payload (the
// length field already taken). A packed payload is inflated first.
int emule_server_handle_packet(uint8_t protocol, const char *body, uint32_t length);

// Where the sources that servers name go: the tasks (null), or a test's sink.
typedef void (*emule_source_sink)(const uint8_t file_hash[EMULE_HASH_SIZE], uint32_t client_id,
                                  uint16_t port, uint32_t server_ip, uint16_t server_port);
void emule_server_set_source_sink(emule_source_sink sink);

// NAT traversal registration. The server is reached by the host name in
// "emule.nat_server_host" (empty: not configured) and "emule.nat_server_port"
// (default 2004) until its answer names another port.
int emule_nat_server_init(void);
void emule_nat_server_uninit(void);
int emule_nat_server_send(char *data, uint32_t length);
void emule_nat_server_notify_register(uint32_t ip, uint16_t port);
// One tick of the registration timer.
void emule_nat_server_tick(void);
bool emule_nat_server_registered(void);
uint16_t emule_nat_server_port(void);
