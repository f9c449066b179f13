// The P2P transport: the byte channel through which a peer pipe talks to a
// peer of the service (direct TCP, TCP wrapped in HTTP, or the reliable UDP
// transport on the shared UDP socket), the choice of how a peer is reached,
// the shared UDP socket with its dispatcher, and the TCP listening socket with
// the acceptor of incoming connections. Engine thread only.
// Addresses are IPv4 in network order; ports are in host order.
#pragma once

#include <cstdint>

enum : int {
    PTL_ERR_TCP_CLOSING = 11267,       // a TCP channel closes once its operations come back
    PTL_ERR_CONNECT_FAILED = 11279,    // any connection failure other than a direct TCP one
    PTL_ERR_PEER_RESET = 17408,        // the peer reset the reliable-UDP link
    PTL_ERR_IDLE = 17508,              // nothing received for the idle limit
    PTL_ERR_TCP_CONNECT = 17608,       // the direct TCP connection failed
    PTL_ERR_OLD_VERSION = 17708,       // a transport command of version below 50
    PTL_ERR_UNKNOWN_COMMAND = 17808,   // a transport command id nobody handles
    PTL_ERR_TARGET_OFFLINE = 17908,    // hole punching and brokers: the peer is not online
    PTL_ERR_SUPER_NODE_UNKNOWN = 18008 // the peer's super node is not known
};

// How the channel of a device was obtained.
enum : uint32_t {
    PTL_CONNECT_NONE = 0,
    PTL_CONNECT_SAME_NAT = 1,
    PTL_CONNECT_ACCEPTED_TCP = 2,
    PTL_CONNECT_TCP = 3,
    PTL_CONNECT_ACCEPTED_UDT = 4,
    PTL_CONNECT_UDT = 5,
    PTL_CONNECT_ACCEPTED_UDT_NAT = 6,
    PTL_CONNECT_PUNCH_HOLE = 7,
    PTL_CONNECT_UDP_BROKER_PASSIVE = 8,
    PTL_CONNECT_UDP_BROKER = 9,
    PTL_CONNECT_TCP_BROKER_PASSIVE = 10,
    PTL_CONNECT_TCP_BROKER = 11,
};

// Channel kinds of a device.
enum : uint32_t {
    PTL_KIND_NONE = 0, // a broker request or hole punch is under way
    PTL_KIND_TCP = 1,
    PTL_KIND_UDT = 2,
};

enum : uint32_t {
    PTL_CAPABILITY = 105, // what this client announces to the hubs and peers
    PTL_UDT_HEADER = 33,  // header room in front of every reliable-UDP command buffer
    PTL_PEERID_LEN = 16,
    PTL_CMD_HEADER = 9, // version, length of what follows, command id
    PTL_ACCEPT_BUFFER = 256,
};

struct PTL_DEVICE;

typedef void (*ptl_connect_cb)(int32_t error, PTL_DEVICE *device);
typedef void (*ptl_io_cb)(int32_t error, PTL_DEVICE *device, uint32_t length);
typedef void (*ptl_closed_cb)(PTL_DEVICE *device);

// Six operations in this order: connect result (0, PTL_ERR_TCP_CONNECT or
// PTL_ERR_CONNECT_FAILED), send finished, command bytes, data bytes and
// discarded bytes received, device closed.
struct PTL_DEVICE_CALLBACKS {
    ptl_connect_cb connected;
    ptl_io_cb sent;
    ptl_io_cb recv_cmd;
    ptl_io_cb recv_data;
    ptl_io_cb recv_discard;
    ptl_closed_cb closed;
};

struct PTL_DEVICE {
    uint32_t kind;
    void *channel; // TCP_DEVICE or UDT_DEVICE
    void *user;
    const PTL_DEVICE_CALLBACKS *callbacks;
    uint32_t connect_type;
};

// An incoming connection until its first command is in.
struct PTL_ACCEPT_DATA {
    PTL_DEVICE *device; // the handler takes it by setting this to null
    char buffer[PTL_ACCEPT_BUFFER];
    uint32_t received;
    uint32_t broker_number;
    uint32_t broker_hash; // the requester's peer hash of a UDP broker connection
    bool udp_broker;
};

// Receives the first command of every incoming connection (all its bytes).
typedef int (*ptl_accept_func)(PTL_ACCEPT_DATA *record, const char *command, uint32_t length);

int init_ptl_modular(void);
int uninit_ptl_modular(void);
int force_close_ptl_modular_res(void);
// Drops the incoming connections still reading their first command (engine
// thread). Their records go once their sockets' operations came back, which
// ptl_acceptor_connections_held (any thread) counts down: the engine's stop
// waits for it while its loop still runs.
void ptl_acceptor_drop_connections(void);
uint32_t ptl_acceptor_connections_held(void);

int32_t ptl_get_connect_type(uint8_t capability);
uint32_t get_p2p_capability(void);

int ptl_create_device(PTL_DEVICE **device, void *user, const PTL_DEVICE_CALLBACKS *callbacks);
// peer_id: 16 characters. -1 for a peer that cannot be reached.
int ptl_connect(PTL_DEVICE *device, uint8_t capability, const uint8_t *gcid, uint64_t file_size,
                const char *peer_id, uint32_t ip, uint16_t tcp_port, uint16_t udp_port);
// The peer over reliable UDP on a device without a channel (a direct TCP
// connect that failed is retried this way); the outcome comes through the
// device's connect callback.
int ptl_connect_udt(PTL_DEVICE *device, const char *peer_id, uint32_t ip, uint16_t udp_port);
// The channel takes the buffer (ptl_malloc_cmd_buffer), whatever the answer.
int ptl_send(PTL_DEVICE *device, char *buffer, uint32_t length);
int ptl_recv_cmd(PTL_DEVICE *device, char *buffer, uint32_t length);
int ptl_recv_data(PTL_DEVICE *device, char *buffer, uint32_t length);
int ptl_recv_discard_data(PTL_DEVICE *device, char *buffer, uint32_t length);
// 0 when closed at once; PTL_ERR_TCP_CLOSING when the closed callback comes later.
int ptl_close_device(PTL_DEVICE *device);
int ptl_destroy_device(PTL_DEVICE *device);

// *length grows by the reliable-UDP header room for a device that is not TCP;
// the command then starts at *offset.
int ptl_malloc_cmd_buffer(char **buffer, uint32_t *length, uint32_t *offset, PTL_DEVICE *device);
int ptl_free_cmd_buffer(char *buffer);

int ptl_regiest_p2p_accept_func(ptl_accept_func handler);

uint16_t ptl_get_local_tcp_port(void);
uint16_t ptl_get_local_udp_port(void);

// The shared UDP socket; the buffer is freed when sent (at once on failure).
int ptl_udp_sendto(char *buffer, uint32_t length, uint32_t ip, uint16_t port);
int ptl_udp_sendto_by_domain(char *buffer, uint32_t length, const char *host, uint16_t port);
int32_t ptl_get_global_udp_socket(void);
