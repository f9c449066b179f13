// Inside the super-node side of the transport: the command codec, the peer
// super-node lookup, the own registration, hole punching and the brokers.
// Everything a super node or peer sends is checked field by field here; the
// handlers also check who sent it (the super node asked, the peer expected).
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "ptl_internal.h"

enum : uint32_t {
    PTL_SN_DEFAULT_SERVER_PORT = 8000,
    PTL_SN_DEFAULT_REQ_TIMEOUT_MS = 10000,
    PTL_SN_DEFAULT_CACHE_TIMEOUT_MS = 120000,
    PTL_SN_MAX_SENDS = 5,
    PTL_SN_CACHE_SWEEP_SIZE = 200,
    PTL_SN_PING_MS = 45000,
    PTL_SN_MISSED_PINGS = 5,
    PTL_PUNCH_CALL_MS = 10000,
    PTL_PUNCH_CALL_FIRINGS = 3,
    PTL_PUNCH_SYN_MS = 4000,
    PTL_PUNCH_SYN_TRIES = 9,
    PTL_PUNCH_PASSIVE_MS = 5000,
    PTL_PUNCH_PASSIVE_TICKS = 10,
    PTL_BROKER_MS = 6000,
    PTL_BROKER_FIRINGS = 3,
    PTL_BROKER_UDP_KEEP_S = 600,
    PTL_TRANSFER_CONTROL_SIZE = 21,
    PTL_TRANSFER_CONTROL_RESP_SIZE = 13,
    // Bounds on what others can make this client hold or send: pending
    // lookups, and records started by super nodes and peers.
    PTL_SN_MAX_LOOKUPS = 256,
    PTL_SN_MAX_PASSIVE = 32,
};

// A super-node or peer command as received. Which fields are filled depends
// on the id (see ptl_sn_parse).
struct PTL_SN_MSG {
    uint32_t version;
    uint8_t id;
    // 4, 252: the caller; 5: the sender; 11, 253, 254, 255: the super node;
    // 135: the requester.
    char peer_id[PTL_PEERID_LEN + 1];
    // 252: the target; 255: the wanted peer.
    char other_id[PTL_PEERID_LEN + 1];
    uint8_t result;  // 252 online, 254 and 255 result
    uint32_t count;  // 254
    uint32_t number; // 131, 135
    uint32_t ip;     // network order: 4 caller, 252 target, 254/255 super node, 131/135 requester
    // 4 and 252: ports 1, 2, 3; 254, 255, 131, 135: port1 only; 5: port1 = A, port2 = B.
    uint16_t port1;
    uint16_t port2;
    uint16_t port3;
    uint16_t vport; // 4 and 252: the caller's virtual port
};

// 0 for a well-formed command of ids 4, 5, 11, 131, 135, 252, 253, 254, 255;
// -1 for anything else (short fields, a peer id whose length is not 16, an
// answer too old to name what it answers).
int ptl_sn_parse(const char *packet, uint32_t length, PTL_SN_MSG *out);

// Builders: a new buffer (ov_malloc) holding the whole command.
int ptl_sn_build_get_peer_sn(const char *peer_id, char **out, uint32_t *length);
// previous: the old super node's id, or null for a first registration.
int ptl_sn_build_get_my_sn(const char *own_id, const char *previous, char **out, uint32_t *length);
int ptl_sn_build_ping(const char *own_id, char **out, uint32_t *length);
int ptl_sn_build_call(const char *own_id, const char *target_id, uint16_t vport, char **out,
                      uint32_t *length);
int ptl_sn_build_punch(const char *own_id, uint16_t port_a, uint16_t port_b, char **out,
                       uint32_t *length);
// id: 130 (TCP: no own peer id) or 134 (UDP).
int ptl_sn_build_broker_req(uint8_t id, uint32_t number, uint32_t own_ip, uint16_t own_port,
                            const char *target_id, const char *own_id, char **out,
                            uint32_t *length);
// The TCP commands in the peer command framing; out holds their size.
void ptl_sn_build_transfer_control(uint32_t number, char out[PTL_TRANSFER_CONTROL_SIZE]);
void ptl_sn_build_transfer_control_resp(uint32_t result, char out[PTL_TRANSFER_CONTROL_RESP_SIZE]);
// 0 with the result of a well-formed command 133, else -1.
int ptl_sn_parse_transfer_control_resp(const char *packet, uint32_t length, uint32_t *result);

// ---- shared pieces (ptl_sn_module.cpp) ------------------------------------

// This client's peer id (16 characters and a zero).
void ptl_sn_own_id(char out[PTL_PEERID_LEN + 1]);
bool ptl_sn_same_id(const char *a, const char *b);
uint32_t ptl_sn_now_ms(void);
// Sends a built command (the buffer goes) to an address or to the super-node
// server; the server one fails when no server is configured.
int ptl_sn_send(char *buffer, uint32_t length, uint32_t ip, uint16_t port);
int ptl_sn_send_to_server(char *buffer, uint32_t length);
bool ptl_sn_server_configured(void);
// Whether a datagram came from the configured super-node server.
bool ptl_sn_from_server(uint32_t ip, uint16_t port);
// A record of these files whose timer may still run after the record went:
// the record, when it is alive and the message is its current timer.
void *ptl_sn_timer_record(const MSG_INFO *info, int32_t result);
int ptl_sn_start_timer(MSG_CALLBACK callback, uint32_t interval_ms, void *record, uint32_t *timer);
void ptl_sn_stop_timer(uint32_t *timer);
// Finds the first value of a list that matches key, or list_end.
LIST_ITERATOR ptl_sn_find(LIST *list, bool (*match)(uintptr_t value, const void *key),
                          const void *key);
bool ptl_sn_list_remove(LIST *list, uintptr_t value);

// ---- lookup (ptl_sn_lookup.cpp) ---------------------------------------------

// result: 0 (ip and port of the super node), PTL_ERR_SUPER_NODE_UNKNOWN, -1
// unanswered, -2 cancelled at module stop.
typedef void (*ptl_peersn_cb)(int32_t result, uint32_t ip, uint16_t port, void *user);
int ptl_get_peersn(const char *peer_id, ptl_peersn_cb callback, void *user);
// Withdraws every pending lookup of this user (it never gets a callback).
void ptl_cancel_peersn(void *user);
int ptl_sn_lookup_init(void);
void ptl_sn_lookup_uninit(void);
void ptl_sn_handle_peer_sn(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);

// ---- own registration (ptl_sn_register.cpp) ---------------------------------

int ptl_sn_register_init(void);
void ptl_sn_register_uninit(void);
// Whether a datagram came from the super node this client is registered with.
bool ptl_sn_from_own_super_node(uint32_t ip, uint16_t port);
void ptl_sn_handle_my_sn(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);
void ptl_sn_handle_ping_resp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);
void ptl_sn_handle_logout(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);

// ---- hole punching (ptl_punch.cpp) --------------------------------------------

int ptl_punch_init(void);
void ptl_punch_uninit(void);
void ptl_punch_handle_called(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);
void ptl_punch_handle_punch(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);
void ptl_punch_handle_call_resp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);

// ---- brokers (ptl_broker_active.cpp, ptl_broker_passive.cpp) -------------------

int ptl_broker_init(void);
void ptl_broker_uninit(void);
int ptl_broker_passive_init(void);
void ptl_broker_passive_uninit(void);
void ptl_broker_handle_tcp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);
void ptl_broker_handle_udp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port);
