// Inside the reliable-UDP channel: the packet codec, the round-trip estimator
// and congestion window, and the device record.
#pragma once

#include <cstdint>

#include "ptl_internal.h"

enum : uint32_t {
    UDT_MTU = 1440,
    UDT_MSS = 1407, // UDT_MTU - PTL_UDT_HEADER
    UDT_SYN_SIZE = 33,
    UDT_CTRL_SIZE = 13, // reset and keepalive
    UDT_ACK_BASE = 37,  // acknowledgement without its bitmap
    UDT_TICK_MS = 30,
    UDT_KEEPALIVE_MS = 15000,
    UDT_IDLE_MS = 180000,
    UDT_SYN_INTERVAL_MS = 4000,
    UDT_SYN_RESENDS = 10,
    UDT_NOTIFY_QUEUED = 7, // send finished once at most this many packets are in the queues
    UDT_RECV_WINDOW = 327680,
    UDT_ISN_STEP = 64000,
    UDT_RTO_START = 3000,
    UDT_RTO_MIN = 30,
    UDT_RTO_MAX = 15000,
    UDT_BACKOFF_START = 2,
    UDT_BACKOFF_MAX = 1024,
    UDT_ROUNDS_BEFORE_BACKOFF = 10,
    UDT_DELAYED_ACK_RTO_LIMIT = 602,
    UDT_DELAYED_ACK_MS = 200,
    UDT_CWND_MAX_SEGMENTS = 320,
    UDT_SSTHRESH_MIN_SEGMENTS = 16,
    UDT_DUP_ACK_RESEND = 3,
};

enum : uint32_t {
    UDT_STATE_IDLE = 0,
    UDT_STATE_SYN_SENT = 1,
    UDT_STATE_SYN_RECEIVED = 2,
    UDT_STATE_CONNECTED = 3,
    UDT_STATE_CLOSED = 4,
};

// ---- packets ---------------------------------------------------------------

// Ports and hash as the sender wrote them: its local port, its remote port,
// the hash of its own peer id.
struct UDT_ADDRESS {
    uint16_t sender_port;
    uint16_t receiver_port;
    uint32_t sender_hash;
};

struct UDT_DATA_HEADER {
    UDT_ADDRESS addr;
    uint32_t seq;
    uint32_t ack;
    uint32_t window;
    uint32_t payload_length;
    uint32_t packet_no;
};

struct UDT_ACK {
    UDT_ADDRESS addr;
    uint32_t window;
    uint32_t next_send;
    uint32_t ack;
    uint32_t highest_seq;
    uint32_t expected_packet_no;
    uint32_t bit_count;
    const uint8_t *bitmap; // (bit_count + 7) / 8 bytes
};

struct UDT_SYN {
    UDT_ADDRESS addr;
    uint32_t flag; // 0 request, 1 answer
    uint32_t seq;
    uint32_t ack;
    uint32_t window;
};

// Each answers 0 for a well-formed packet of its kind (version and id
// included), -1 otherwise. A data packet must hold exactly its payload.
int udt_parse_data(const char *packet, uint32_t length, UDT_DATA_HEADER *out);
int udt_parse_ack(const char *packet, uint32_t length, UDT_ACK *out);
int udt_parse_syn(const char *packet, uint32_t length, UDT_SYN *out);
int udt_parse_ctrl(const char *packet, uint32_t length, uint8_t id, UDT_ADDRESS *out);
void udt_write_data_header(char *packet, const UDT_DATA_HEADER *header);
void udt_write_syn(char *packet, const UDT_SYN *syn);
void udt_write_ctrl(char *packet, uint8_t id, const UDT_ADDRESS *addr);
// packet holds UDT_ACK_BASE + (bit_count + 7) / 8 bytes.
void udt_write_ack(char *packet, const UDT_ACK *ack);

// Sequence numbers wrap: compared by signed difference.
inline int32_t udt_seq_diff(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b);
}

// ---- round-trip estimator and congestion window ----------------------------

struct UDT_RTT {
    int32_t srtt;
    int32_t rttvar;
    int32_t rto;
    uint32_t rounds;
    uint32_t backoff;
    bool has_sample;
};

struct UDT_CWND {
    uint32_t mss;
    uint32_t cwnd;
    uint32_t ssthresh;
};

void udt_rtt_init(UDT_RTT *rtt);
void udt_rtt_sample(UDT_RTT *rtt, int32_t ms);
void udt_rtt_timeout_round(UDT_RTT *rtt);
void udt_rtt_reset_rounds(UDT_RTT *rtt);
uint32_t udt_rtt_timeout(const UDT_RTT *rtt);

void udt_cwnd_init(UDT_CWND *cw, uint32_t mss);
void udt_cwnd_on_ack(UDT_CWND *cw);
void udt_cwnd_on_loss(UDT_CWND *cw, bool timeout);
uint32_t udt_cwnd_usable(const UDT_CWND *cw);

// ---- device -----------------------------------------------------------------

struct UDT_SENT_PACKET {
    char *buffer;
    uint32_t length;
    uint32_t seq;
    uint32_t payload_length;
    uint32_t retransmissions;
    uint32_t dup_acks;
    uint32_t send_time;
    uint32_t packet_no;
    uint32_t refs; // one per queue it is in and per send in flight
};

struct UDT_RECV_PACKET {
    uint32_t seq;
    char *udp_buffer;
    const char *payload;
    uint32_t length;
    uint32_t packet_no;
};

// The key of the device set; first member of the device.
struct UDT_CONN_ID {
    uint16_t local_port;
    uint16_t remote_port;
    uint32_t peer_hash;
};

struct UDT_DEVICE {
    UDT_CONN_ID id;
    uint32_t state;
    PTL_DEVICE *owner;
    uint32_t syn_count;
    uint32_t remote_ip;
    uint16_t remote_udp_port;
    uint32_t send_window;
    uint32_t peer_window;
    uint32_t recv_window;
    uint32_t advertised_window; // the receive window the peer was told last
    uint32_t initial_seq;
    uint32_t next_send;
    uint32_t oldest_unacked;
    uint32_t next_expected;
    UDT_CWND cwnd;
    UDT_RTT rtt;
    LIST waiting;
    LIST sent;
    uint32_t recv_kind;
    char *recv_buffer;
    uint32_t recv_wanted;
    uint32_t recv_done;
    uint32_t delivery_pos;
    SET received;
    uint32_t timer;
    bool ack_pending;
    uint32_t ack_due;
    uint32_t last_recv;
    uint32_t last_send;
    uint32_t next_packet_no;
    uint32_t expected_packet_no;
    uint32_t highest_packet_no;
    uint32_t highest_data_seq;
    uint32_t send_msg;
    uint32_t deliver_msg;
    uint32_t user_send_length;
    bool added; // in the device set
};

// Module state shared by the device files.
uint32_t udt_own_hash(void);
uint32_t udt_next_initial_seq(void);
bool udt_buffers_low(void);
uint32_t udt_device_count(void);
uint32_t udt_now(void);
// The packet in the sent queue's order and the received set's order.
int udt_alloc_sent_packet(UDT_SENT_PACKET **packet);
void udt_release_sent_packet(UDT_SENT_PACKET *packet);
int udt_alloc_recv_packet(UDT_RECV_PACKET **packet);
void udt_free_recv_packet(UDT_RECV_PACKET *packet);
void udt_free_device_record(UDT_DEVICE *device);
int udt_alloc_device_record(UDT_DEVICE **device);

// Sending side (ptl_udt_send.cpp).
void udt_serve_waiting(UDT_DEVICE *device);
void udt_send_ack(UDT_DEVICE *device);
void udt_check_retransmit(UDT_DEVICE *device);
void udt_resend(UDT_DEVICE *device, UDT_SENT_PACKET *packet);
// -1 when refused.
int udt_process_ack(UDT_DEVICE *device, const UDT_ACK *ack);
void udt_maybe_notify_sent(UDT_DEVICE *device);
void udt_send_ctrl(UDT_DEVICE *device, uint8_t id);
void udt_free_send_queues(UDT_DEVICE *device);

// Link side (ptl_udt_device.cpp).
// The device a packet belongs to, when it comes from that device's peer.
UDT_DEVICE *udt_owned_device(const UDT_ADDRESS *addr, uint32_t ip, uint16_t port);
int udt_post_delivered(UDT_DEVICE *device);

// Receiving side (ptl_udt_recv.cpp).
void udt_deliver(UDT_DEVICE *device);
// A receive window that opened again after the peer was told it was nearly
// shut: the peer learns it, or it would never send again.
void udt_resend_window_update(UDT_DEVICE *device);
void udt_free_received(UDT_DEVICE *device);
int32_t compare_recv_packets(uintptr_t a, uintptr_t b);
