// Inside the peer pipe: the peer resource and pipe records, the sending
// queue, the receive steps and the command handling shared by the pipe's
// files. Engine thread only.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "ov_list.h"
#include "ov_peer.h"
#include "ov_speed.h"
#include "p2p_cmd.h"
#include "p2p_pipe.h"
#include "p2p_resource.h"
#include "resource.h"

enum : uint32_t {
    P2P_MAX_OUTSTANDING = 12,
    P2P_CMD_BUFFER = 256,
    P2P_MAX_CMD_TOTAL = 65536, // a command header announcing more is refused
    P2P_MAX_DATA_BLOCK = 65536,
    P2P_DATA_TRAILER = 25, // bytes after each data block from peers of version 58 on
    P2P_KEEPALIVE_MS = 120000,
    P2P_BUFFER_RETRY_MS = 1000,
    P2P_SEND_LISTS = 8,
    P2P_DEFAULT_UPLOAD_DATA_NUM = 18,
    P2P_MIN_PEER_VERSION = 51, // a header of version 50 or lower fails the pipe
};

// Peer versions from which the protocol changed.
enum : uint32_t {
    P2P_V_DATA_HEADER = 54, // data commands carry offset and length
    P2P_V_CHOKE = 58,       // choke and unchoke exist; data carries a trailer
};

enum : uint8_t {
    P2P_FROM_INCOMING = 4,
};

enum : int32_t {
    P2P_ENCAP_UNKNOWN = 0,
    P2P_ENCAP_PLAIN = 1,
    P2P_ENCAP_HTTP = 2,
    P2P_ENCAP_PROBE_LIMIT = 10,
};

struct P2P_RESOURCE {
    RESOURCE head;
    uint8_t gcid[P2P_GCID_LEN];
    uint64_t file_size;
    uint8_t capability;
    uint32_t ip; // network order
    uint32_t tcp_port;
    uint32_t udp_port;
    uint8_t level;
    uint8_t from;
    char peer_id[OV_PEERID_LEN + 1];
};

struct P2P_SENDING_CMD {
    uint8_t id;
    char *buffer;
    uint32_t length;
};

// Commands waiting for the transport, list 0 served first.
struct P2P_SENDING_QUEUE {
    LIST lists[P2P_SEND_LISTS];
};

// What the transport delivers into: the command being received and the unit
// being filled.
enum : uint32_t {
    P2P_RECV_HEADER = 0,
    P2P_RECV_BODY = 1,
    P2P_RECV_DATA_RESULT = 2,
    P2P_RECV_DATA_HEADER = 3,
    P2P_RECV_DATA = 4,
    P2P_RECV_TRAILER = 5,
};

struct P2P_SOCKET_DEVICE {
    char *cmd_buffer;
    uint32_t cmd_capacity;
    uint32_t received;
    uint32_t recv_step;
    uint32_t valid_data;  // the peer's blocks land where expected (old peers: as last told)
    uint32_t block_valid; // the block being read is stored
    char *data_buffer;
    uint32_t data_buffer_length;
    uint32_t unit_received;
    uint32_t unit_length;
    uint32_t block_length; // the data block being received
    P2P_SENDING_QUEUE *queue;
    uint32_t sending; // the transport holds a command and has not reported it sent
    SPEED_CALCULATOR speed;
    uint32_t buffer_timer;
    uint32_t keepalive_timer;
};

struct P2P_DATA_PIPE {
    DATA_PIPE head;
    P2P_SOCKET_DEVICE socket;
    PTL_DEVICE *device;
    uint32_t session;
    uint32_t peer_reachable;
    uint32_t peer_version;
    uint32_t cancel_pending;
    uint32_t ever_unchoked;
    // Requests sent and not yet answered: always the units of the download
    // range, oldest first, so their count is all that is kept.
    uint32_t outstanding;
    uint32_t handshake_in_flight;
    uint32_t closing;
};

P2P_RESOURCE *p2p_res_of(DATA_PIPE *pipe);
P2P_DATA_PIPE *p2p_pipe_of(PTL_DEVICE *device);

// Resource pool (p2p_resource.cpp).
int p2p_resource_module_init(void);
void p2p_resource_module_uninit(void);

// Module state (p2p_module.cpp).
int p2p_alloc_cmd_buffer(char **buffer);
void p2p_free_cmd_buffer(char *buffer);
uint32_t p2p_upload_data_num(void);
int p2p_alloc_pipe(P2P_DATA_PIPE **pipe);
void p2p_free_pipe(P2P_DATA_PIPE *pipe);
int p2p_alloc_queue(P2P_SENDING_QUEUE **queue);
void p2p_free_queue(P2P_SENDING_QUEUE *queue);
int p2p_alloc_sending_cmd(P2P_SENDING_CMD **cmd);
void p2p_free_sending_cmd(P2P_SENDING_CMD *cmd);

// Life (p2p_pipe.cpp).
// Fails the pipe: state 5, the code kept on the resource. Answers code.
int p2p_pipe_handle_error(P2P_DATA_PIPE *pipe, int code);
// A connected or accepted pipe: state 3, sending queue, command buffer, the
// first header read. 0 or the failure.
int p2p_pipe_start_connected(P2P_DATA_PIPE *pipe);
void p2p_notify_close_socket_device(PTL_DEVICE *device);
// Sends the keepalive every two minutes until the pipe fails or closes.
int p2p_pipe_start_keepalive(P2P_DATA_PIPE *pipe);
// Frees the pipe once its device is gone and no timer is out.
void p2p_pipe_release_when_idle(P2P_DATA_PIPE *pipe);

// Sending (p2p_pipe_send.cpp).
int p2p_socket_device_send(P2P_DATA_PIPE *pipe, uint8_t id, char *buffer, uint32_t length);
void p2p_socket_device_send_callback(int32_t error, PTL_DEVICE *device, uint32_t length);
void p2p_free_sending_queue(P2P_SOCKET_DEVICE *socket);
int p2p_send_hanshake_cmd(P2P_DATA_PIPE *pipe);
int p2p_send_handshake_resp_cmd(P2P_DATA_PIPE *pipe, uint8_t result);
int p2p_send_interested_cmd(P2P_DATA_PIPE *pipe);
int p2p_send_interested_resp_cmd(P2P_DATA_PIPE *pipe);
int p2p_send_request_cmd(P2P_DATA_PIPE *pipe, uint64_t offset, uint64_t length);
int p2p_send_keepalive_cmd(P2P_DATA_PIPE *pipe);
int p2p_send_cancel_cmd(P2P_DATA_PIPE *pipe);
int p2p_send_cancel_resp_cmd(P2P_DATA_PIPE *pipe);
int p2p_send_fin_resp_cmd(P2P_DATA_PIPE *pipe);

// Receiving (p2p_pipe_recv.cpp).
int p2p_read_header(P2P_DATA_PIPE *pipe);
void p2p_socket_device_recv_cmd_callback(int32_t error, PTL_DEVICE *device, uint32_t length);
void p2p_socket_device_recv_data_callback(int32_t error, PTL_DEVICE *device, uint32_t length);
void p2p_socket_device_recv_diacard_data_callback(int32_t error, PTL_DEVICE *device,
                                                  uint32_t length);
// Gives the unit buffer back to the owner (none held: nothing).
void p2p_return_data_buffer(P2P_DATA_PIPE *pipe);

// Commands (p2p_pipe_cmd.cpp).
int handle_recv_cmd(P2P_DATA_PIPE *pipe, uint8_t id, const char *bytes, uint32_t length);
int p2p_pipe_request_data(P2P_DATA_PIPE *pipe);
// Length of one unit of the file (the last one may be shorter); 0 past the end.
uint32_t p2p_unit_length(P2P_DATA_PIPE *pipe, uint32_t unit);
