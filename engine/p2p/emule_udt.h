// The reliable-UDP device: a low-id eMule peer is reached through the NAT
// traversal server (both sides learn each other's public address from it and
// punch a path with pings), then data flows as numbered segments with
// acknowledgements, a congestion window and retransmission over the module's
// one UDP socket. Every packet is 0xF1, a u32 little-endian length counting
// the opcode and payload, the opcode, the payload. Core engine thread only.
#pragma once

#include <cstdint>

#include "emule_device.h"
#include "ov_list.h"

enum : int32_t {
    EMULE_UDT_TRAVERSAL_FAILED = -1, // the peer could not be reached
};

enum : uint8_t {
    EMULE_UDT_PROTO = 0xF1,
    EMULE_UDT_OP_PING_OLD = 0xE1,
    EMULE_UDT_OP_PING = 0xE2,
    EMULE_UDT_OP_REGISTER = 0xE4,
    EMULE_UDT_OP_FAILED = 0xE5,
    EMULE_UDT_OP_REPING = 0xE8,
    EMULE_UDT_OP_RENDEZVOUS = 0xE9,
    EMULE_UDT_OP_DATA = 0xEA,
    EMULE_UDT_OP_ACK = 0xEB,
};

enum : uint32_t {
    EMULE_UDT_HEADER_SIZE = 6,       // 0xF1, u32 length, opcode
    EMULE_UDT_DATA_HEADER_SIZE = 14, // and u32 connection number, u32 sequence
    EMULE_UDT_SEGMENT_PAYLOAD = 1286,
    EMULE_UDT_SEGMENT_BUFFER = 1320,
    EMULE_UDT_RECV_WINDOW = 24576,
};

enum : uint32_t { EMULE_UDT_CONNECTING = 1, EMULE_UDT_CONNECTED = 2, EMULE_UDT_CLOSED = 3 };

struct EMULE_UDT_DEVICE;

struct EMULE_UDT_SEGMENT {
    uint32_t seq;
    uint32_t sent_at; // ms
    uint32_t sends;
    uint32_t length; // payload
    char buffer[EMULE_UDT_SEGMENT_BUFFER];
};

struct EMULE_UDT_SEND_REQUEST {
    char *data; // the owner's, returned through the sent callback
    uint32_t length;
};

struct EMULE_UDT_SEND_QUEUE {
    LIST requests;  // EMULE_UDT_SEND_REQUEST waiting
    LIST unsent;    // segments of the current request not sent yet
    LIST in_flight; // sent, not acknowledged, in sequence order
    EMULE_UDT_SEND_REQUEST *current;
    EMULE_UDT_DEVICE *device;
    uint32_t last_seq;
    uint32_t peer_window;
    uint32_t cwnd;
    uint32_t ssthresh;
    uint32_t flight_bytes;
    uint32_t msg_id; // the posted completion of the current request
    int32_t status;  // its status (a request that could not be cut fails)
    uint32_t backoff;
    uint32_t rto; // ms
    uint32_t srtt;
    uint32_t rttvar;
};

struct EMULE_UDT_RECV_SEGMENT {
    uint32_t seq;
    char *datagram;  // the UDP device's buffer, kept until consumed
    uint32_t length; // payload after the data header
};

struct EMULE_UDT_RECV_QUEUE {
    char *buffer; // the owner's pending read; none when no read is pending
    uint32_t wanted;
    uint32_t delivered;
    uint32_t msg_id;
    EMULE_UDT_DEVICE *device;
    LIST held; // EMULE_UDT_RECV_SEGMENT in sequence order
    uint32_t expected;
    uint32_t head_taken;
    uint32_t held_bytes;
};

enum : uint32_t { EMULE_TRANSFER_BY_SERVER = 0 };

struct EMULE_TRAVERSAL {
    uint32_t kind;
    uint32_t state; // 0 asking; +1 address known; +4 refused; 3 gave up
    EMULE_UDT_DEVICE *device;
    uint32_t requests;
    uint32_t last_request; // ms
    uint32_t pings;
    uint32_t last_ping; // ms
    uint32_t peer_ip;   // network order
    uint16_t peer_port;
    uint32_t timer;
};

struct EMULE_UDT_DEVICE {
    uint8_t key[EMULE_HASH_SIZE]; // the peer's user hash; first: the set compares it
    uint32_t conn;                // ours, carried by what we send
    uint32_t peer_conn;           // the peer's, from its ping
    EMULE_TRAVERSAL *traversal;
    uint32_t state;
    uint32_t peer_ip; // network order
    uint16_t peer_port;
    EMULE_UDT_SEND_QUEUE *sendq;
    EMULE_UDT_RECV_QUEUE *recvq;
    EMULE_SOCKET_DEVICE *device;
    uint32_t timer;
    uint32_t last_keepalive; // s
};

// The device set (created with the module's pools).
int emule_udt_init(void);
void emule_udt_uninit(void);

int emule_udt_device_create(EMULE_SOCKET_DEVICE *device, EMULE_UDT_DEVICE **out);
int emule_udt_device_connect(EMULE_UDT_DEVICE *udt, const uint8_t *user_hash);
int emule_udt_device_send(EMULE_UDT_DEVICE *udt, char *data, uint32_t length);
int emule_udt_device_recv(EMULE_UDT_DEVICE *udt, char *buffer, uint32_t length);
int emule_udt_device_close(EMULE_UDT_DEVICE *udt);
void emule_udt_device_destroy(EMULE_UDT_DEVICE *udt);

// Lookups of received packets.
EMULE_UDT_DEVICE *emule_udt_find_by_hash(const uint8_t *user_hash);
// Connected devices only: the peer's address and port and either side's number.
EMULE_UDT_DEVICE *emule_udt_find_by_conn(uint32_t ip, uint16_t port, uint32_t conn);
// A ping with payload from the peer: its address, and the connection completes.
void emule_udt_on_ping(EMULE_UDT_DEVICE *udt, uint32_t ip, uint16_t port, uint32_t peer_conn);
void emule_udt_on_reping(EMULE_UDT_DEVICE *udt);
// The traversal ended without reaching the peer.
void emule_udt_on_traversal_failed(EMULE_UDT_DEVICE *udt);
// A ping (with own hash and connection number) to ip and port.
int emule_udt_send_ping(EMULE_UDT_DEVICE *udt, uint8_t opcode, uint32_t ip, uint16_t port);

// A packet in a new ov_malloc buffer: header, then payload.
int emule_udt_make_packet(uint8_t opcode, const char *payload, uint32_t length, char **out,
                          uint32_t *out_length);
// A copy of bytes to ip and port (the segment buffers stay ours while the
// socket sends the copy).
int emule_udt_send_copy(const char *bytes, uint32_t length, uint32_t ip, uint16_t port);
uint32_t emule_udt_now_ms(void);

// Traversal: kind 0, by the NAT traversal server; other kinds do nothing.
int emule_transfer_create(uint32_t kind, EMULE_UDT_DEVICE *udt, EMULE_TRAVERSAL **out);
int emule_transfer_start(EMULE_TRAVERSAL *t);
// A packet from the NAT traversal server for this traversal.
void emule_transfer_recv(EMULE_TRAVERSAL *t, uint8_t opcode, uint32_t ip, uint16_t port);
void emule_transfer_close(EMULE_TRAVERSAL *t);
int emule_traverse_by_svr_create(EMULE_UDT_DEVICE *udt, EMULE_TRAVERSAL **out);
int emule_traverse_by_svr_start(EMULE_TRAVERSAL *t);
void emule_traverse_by_svr_recv(EMULE_TRAVERSAL *t, uint8_t opcode, uint32_t ip, uint16_t port);
void emule_traverse_by_svr_timeout(EMULE_TRAVERSAL *t);
void emule_traverse_by_svr_close(EMULE_TRAVERSAL *t);

// Send queue.
int emule_udt_send_queue_create(EMULE_UDT_DEVICE *udt, EMULE_UDT_SEND_QUEUE **out);
// Reports every request still held as cancelled, then frees the queue.
void emule_udt_send_queue_destroy(EMULE_UDT_SEND_QUEUE *q);
int emule_udt_send_queue_add(EMULE_UDT_SEND_QUEUE *q, char *data, uint32_t length);
// An acknowledgement of seq, with the peer's receive window.
void emule_udt_send_queue_remove(EMULE_UDT_SEND_QUEUE *q, uint32_t seq, uint32_t window);
// Retransmission pass of the 30 ms timer.
void emule_udt_send_queue_on_timer(EMULE_UDT_SEND_QUEUE *q);

// Receive queue.
int emule_udt_recv_queue_create(EMULE_UDT_DEVICE *udt, EMULE_UDT_RECV_QUEUE **out);
void emule_udt_recv_queue_destroy(EMULE_UDT_RECV_QUEUE *q);
int emule_udt_recv_queue_read(EMULE_UDT_RECV_QUEUE *q, char *buffer, uint32_t length);
// A data packet (its whole datagram, payload after the data header); *kept
// when the queue keeps the datagram.
void emule_udt_on_data(EMULE_UDT_RECV_QUEUE *q, uint32_t seq, char *datagram, uint32_t length,
                       bool *kept);
