// Inside the P2P transport: the TCP and reliable-UDP channels, the shared UDP
// socket and its dispatcher, the acceptor, the hand-back of channel events to
// the transport devices, and what the transport asks of the super-node side.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_set.h"
#include "ptl_transport.h"

enum : uint32_t {
    PTL_VERSION = 59,         // written into every transport command
    PTL_MIN_VERSION = 50,     // older transport commands are refused
    PTL_CMD_MIN_VERSION = 42, // first command of an incoming connection
    PTL_UDP_HEADER = 5,       // version and command id
    PTL_UDP_BUFFER_SIZE = 1600,
    PTL_DEFAULT_TCP_PORT = 1080,
    PTL_DEFAULT_UDP_PORT = 3027,
    PTL_DEFAULT_MAX_UDP_BUFFERS = 192,
    PTL_DEFAULT_MIN_UDP_BUFFERS = 10,
    PTL_LISTEN_BACKLOG = 10,
    PTL_LISTEN_ATTEMPTS = 8, // listeners tried from the asked port on
    // Incoming connections still waiting for their first command; more are
    // refused so that a flood of connections or SYNs cannot grow the tables.
    PTL_MAX_ACCEPT_RECORDS = 64,
    PTL_MAX_UDT_DEVICES = 1024,
};

// Transport command ids on the shared UDP socket and on TCP.
enum : uint8_t {
    PTL_CMD_GET_PEER_SN = 0,
    PTL_CMD_GET_MY_SN = 1,
    PTL_CMD_PING_SN = 2,
    PTL_CMD_CALL_SOMEONE = 3,
    PTL_CMD_SOMEONE_CALLS = 4,
    PTL_CMD_PUNCH_HOLE = 5,
    PTL_CMD_UDT_SYN = 6,
    PTL_CMD_UDT_RESET = 7,
    PTL_CMD_UDT_KEEPALIVE = 8,
    PTL_CMD_IGNORED_9 = 9,
    PTL_CMD_SN_LOGOUT = 11,
    PTL_CMD_UDT_ACK = 17,
    PTL_CMD_UDT_DATA = 18,
    PTL_CMD_IGNORED_111 = 111,
    PTL_CMD_TCP_BROKER_REQ = 130,
    PTL_CMD_TCP_BROKER = 131,
    PTL_CMD_TRANSFER_CONTROL = 132,
    PTL_CMD_TRANSFER_CONTROL_RESP = 133,
    PTL_CMD_UDP_BROKER_REQ = 134,
    PTL_CMD_UDP_BROKER = 135,
    PTL_CMD_CALL_SOMEONE_RESP = 252,
    PTL_CMD_PING_RESP = 253,
    PTL_CMD_GET_MY_SN_RESP = 254,
    PTL_CMD_GET_PEER_SN_RESP = 255,
};

// ---- hand-back of channel events to the transport device ----------------

// Every channel reports through these; a connect failure other than
// PTL_ERR_TCP_CONNECT reaches the user as PTL_ERR_CONNECT_FAILED.
void ptl_notify_connect(PTL_DEVICE *device, int32_t error);
void ptl_notify_sent(PTL_DEVICE *device, int32_t error, uint32_t length);
// kind: 0 command bytes, 1 data bytes, 2 discarded bytes.
void ptl_notify_recv(PTL_DEVICE *device, uint32_t kind, int32_t error, uint32_t length);
// The channel is gone: the device's channel is cleared first.
void ptl_notify_closed(PTL_DEVICE *device);
// Closes a device nobody wants any more: it reports to nobody and is freed
// once its channel has closed.
void ptl_discard_device(PTL_DEVICE *device);

int ptl_device_module_init(void);
void ptl_device_module_uninit(void);

// Live objects: callbacks of timers and posted messages that may come after
// their object was freed look it up first.
int ptl_live_init(void);
void ptl_live_uninit(void);
int ptl_live_add(const void *object);
void ptl_live_remove(const void *object);
bool ptl_live_has(const void *object);

// ---- TCP channel -----------------------------------------------------------

struct TCP_DEVICE {
    PTL_DEVICE *owner;
    int32_t sock;
    uint32_t pending; // socket operations started and not yet reported
    uint32_t recv_kind;
    bool closing;
};

int init_tcp_modular(void);
int uninit_tcp_modular(void);
// sock -1: a new socket (HTTP-wrapped when the peers need it); else adopts an
// accepted socket.
int tcp_device_create(TCP_DEVICE **device, int32_t sock, PTL_DEVICE *owner);
int tcp_device_connect(TCP_DEVICE *device, uint32_t ip, uint16_t port);
int tcp_device_send(TCP_DEVICE *device, char *buffer, uint32_t length);
int tcp_device_recv(TCP_DEVICE *device, uint32_t kind, char *buffer, uint32_t length);
int tcp_device_close(TCP_DEVICE *device);

// ---- reliable-UDP channel (ptl_udt_*.cpp) ---------------------------------

struct UDT_DEVICE;

int init_udt_modular(void);
int uninit_udt_modular(void);
// -1 on a WAP network.
int udt_device_create(UDT_DEVICE **device, uint16_t local_port, uint16_t remote_port,
                      uint32_t peer_hash, PTL_DEVICE *owner);
int udt_add_device(UDT_DEVICE *device);
int udt_remove_device(UDT_DEVICE *device);
UDT_DEVICE *udt_find_device(uint16_t local_port, uint16_t remote_port, uint32_t peer_hash);
int udt_device_connect(UDT_DEVICE *device, uint32_t ip, uint16_t port);
// syn: the whole received SYN datagram.
int udt_passive_connect(UDT_DEVICE *device, const char *syn, uint32_t length, uint32_t ip,
                        uint16_t port);
// The buffer starts with PTL_UDT_HEADER bytes of room; the device takes it.
int udt_device_send(UDT_DEVICE *device, char *buffer, uint32_t length);
int udt_device_recv(UDT_DEVICE *device, uint32_t kind, char *buffer, uint32_t length);
int udt_device_close(UDT_DEVICE *device);
uint32_t udt_device_state(const UDT_DEVICE *device);
uint16_t udt_generate_source_port(void);
uint32_t udt_hash_peerid(const char *peer_id);
uint32_t udt_get_mtu_size(void);
void udt_set_udp_buffer_low(bool low);
int udt_send_syn_cmd(uint32_t flag, uint32_t seq, uint32_t ack, uint32_t window,
                     uint16_t sender_port, uint16_t receiver_port, uint32_t ip, uint16_t port);
// Datagram entry points. The data handler answers 1 when it kept the buffer
// (it is then returned with ptl_udp_free_buffer once delivered).
int udt_handle_syn_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port);
int udt_handle_advance_data_cmd(char *packet, uint32_t length, uint32_t ip, uint16_t port);
int udt_handle_advance_ack_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port);
int udt_handle_reset_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port);
int udt_handle_nat_keepalive_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port);

// ---- shared UDP socket (ptl_udp.cpp) ---------------------------------------

int ptl_udp_start(uint16_t asked_port);
void ptl_udp_stop(void);
void ptl_udp_forget(void);
// Sends bytes that stay the caller's; callback reports when they went.
int ptl_udp_send_packet(const char *data, uint32_t length, uint32_t ip, uint16_t port,
                        void (*callback)(int32_t, uint32_t, const char *, uint32_t, uintptr_t),
                        uintptr_t user_data);
// Hands a receive buffer kept by the reliable-UDP receiver back.
void ptl_udp_free_buffer(char *buffer);
// 0, or the refusal code; answers whether the buffer was kept through *kept.
int ptl_handle_recv_cmd(char *buffer, uint32_t length, uint32_t ip, uint16_t port, bool *kept);
bool ptl_is_wap_network(void);
bool ptl_is_behind_nat(void);

// Says once per process on the standard error when the transport's socket of
// that kind (TCP or UDP) did not get the port asked for: the port it got
// instead, or that it runs without one (got = 0).
void ptl_note_port(const char *kind, uint16_t asked, uint16_t got);

// ---- acceptor (ptl_acceptor.cpp) ---------------------------------------------

int ptl_acceptor_start(uint16_t asked_port);
void ptl_acceptor_stop(void);
void ptl_acceptor_forget(void);
uint16_t ptl_acceptor_port(void);
// A flag-0 SYN that matches no device.
int ptl_accept_udt_syn(const char *syn, uint32_t length, uint32_t ip, uint16_t port);
// An outgoing connection that waits for the peer's first command like an
// incoming one: a connected device (the record takes it, or discards it on
// failure), or a new reliable-UDP link opened toward a broker's requester.
int ptl_accept_adopt(PTL_DEVICE *device);
int ptl_accept_udt_connect(uint16_t remote_port, uint32_t peer_hash, uint32_t ip, uint16_t port,
                           uint32_t broker_number);

// ---- super nodes, hole punching and brokers (ptl_sn*.cpp, ptl_punch.cpp,
// ptl_broker*.cpp) ----------------------------------------------------------------

int ptl_sn_init(void);
int ptl_sn_uninit(void);
// Their outcome reaches the device's connect callback.
int ptl_active_punch_hole(PTL_DEVICE *device, UDT_DEVICE *udt, const char *peer_id);
int ptl_active_udp_broker(PTL_DEVICE *device, const char *peer_id);
int ptl_active_tcp_broker(PTL_DEVICE *device, const char *peer_id);
// A closing device leaves its hole punch or broker request.
void ptl_cancel_active_punch_hole(PTL_DEVICE *device);
void ptl_cancel_active_udp_broker_req(PTL_DEVICE *device);
void ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device);
// The accept record of a passive UDP broker connection went.
void ptl_broker_udp_accept_dropped(uint32_t number, uint32_t peer_hash);
// The active TCP broker record waiting for this request number, or null.
void *ptl_find_active_tcp_broker_data(uint32_t request_number);
// Takes an incoming connection that answered a TCP broker request: the
// record sends the answer command and hands the device on.
int ptl_take_tcp_broker_connection(void *broker, PTL_DEVICE *device);
// A SYN that answers an active UDP broker request; 0 when one took it.
int ptl_handle_udp_broker_syn(const char *syn, uint32_t length, uint32_t ip, uint16_t port);
// Sees every SYN first while this client is behind NAT: 1 when it took it.
int ptl_punch_hole_see_syn(const char *syn, uint32_t length, uint32_t ip, uint16_t port);
// Commands 4, 5, 11, 131, 135, 252, 253, 254 and 255.
int ptl_handle_sn_cmd(uint8_t id, const char *packet, uint32_t length, uint32_t ip, uint16_t port);
