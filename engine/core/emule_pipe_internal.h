// Inside the eMule pipe: its records and the steps shared by its files:
// life, connect, queue and UDP re-ask (emule_pipe.cpp), the packets it sends
// and its reactions to the packets it receives (emule_pipe_cmd.cpp), reading
// packets and part data off the connection (emule_pipe_recv.cpp), and serving
// the peer with the module-wide send throttle (emule_upload.cpp). Engine
// thread only.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "emule_data_manager.h"
#include "emule_device.h"
#include "emule_peer_msg.h"
#include "emule_pipe.h"
#include "emule_resource.h"
#include "file_info.h"
#include "ov_list.h"
#include "ov_speed.h"

enum : uint32_t {
    EMULE_UNIT = 16384,
    // Units asked and not yet received: the three (start, end) pairs of one
    // part request, as other clients keep. The seeding client reads the next
    // block from disk only on its own timer, so with less in flight each
    // tick finds the queue empty and the rate falls to a block per tick.
    EMULE_MAX_OUTSTANDING_UNITS = 33,
    EMULE_MIN_TOP_UP_UNITS = 4,
    EMULE_CMD_BUFFER_MIN = 1024,
    EMULE_BUFFER_RETRY_MS = 1000,
    EMULE_LINGER_MS = 2000, // a closed pipe's last packets may take this long
    EMULE_REASK_MS = 30000,
    EMULE_REASK_WINDOW_S = 300,
    EMULE_NO_QUEUE_RANK = 0xFFFFFFFFu,
    EMULE_MAX_REQUEST_SPAN = 184320, // bytes of one requested (start, end) pair
    EMULE_REQUEST_PAIRS = 3,         // (start, end) pairs of one part request
    EMULE_MAX_UPLOAD_PIECES = 36,    // pieces queued per peer; more are dropped
    EMULE_THROTTLE_LARGE = 1024,     // sends above this count against the throttle
    EMULE_THROTTLE_SLOTS = 3,
    EMULE_THROTTLE_STALL_LIMIT = 100,
};

struct EMULE_PEER {
    uint32_t client_id;
    uint8_t user_hash[EMULE_HASH_SIZE];
    uint16_t tcp_port;
    uint16_t udp_port; // low half of tag 0xF9
    uint32_t server_ip;
    uint16_t server_port;
    bool known; // the hello answer came
    EMULE_TAG_LIST tags;
};

struct EMULE_PIPE;

struct EMULE_PIPE_DEVICE {
    EMULE_SOCKET_DEVICE *socket;
    EMULE_PIPE *pipe;
    char *cmd; // packet header and payload; also the sink of dropped data
    uint32_t cmd_capacity;
    EMULE_PEER_HEADER header;
    uint32_t stage;     // what the pending command read completes
    bool closed;        // the socket reported closed; freed once no callback runs
    bool in_part;       // reading the data of a sending-part packet
    uint64_t part_pos;  // file position of the next byte of the part packet
    uint64_t data_left; // bytes still expected of the part packet
    char *unit;         // one data unit lent by the owner
    uint32_t unit_capacity;
    uint32_t unit_fill;
    uint64_t unit_pos;     // file position of the unit being filled
    uint32_t reading_into; // 1: the unit buffer, 0: the drop sink
    uint32_t retry_timer;
    uint32_t sends_out;    // packets with the socket, not yet reported sent
    bool close_when_sent;  // the pipe closed: the socket goes once they are out
    uint32_t linger_timer; // bounds that wait
    SPEED_CALCULATOR speed;
};

struct EMULE_UPLOAD_REQUEST {
    uint64_t start;
    uint32_t length;
    char *packet;
    uint32_t fill; // payload bytes copied so far (after the part header)
    uint32_t size; // whole packet
    uint32_t header;
};

// A piece already sent: a downloader repeats the ranges it still waits for
// in each request, so pieces of them sent since are not sent again.
struct EMULE_SENT_PIECE {
    uint64_t start;
    uint32_t length;
};

struct EMULE_UPLOAD_DEVICE {
    EMULE_PIPE *pipe; // null once closing
    LIST queue;       // EMULE_UPLOAD_REQUEST pointers, oldest first
    EMULE_UPLOAD_REQUEST *serving;
    EMULE_SENT_PIECE sent[EMULE_MAX_UPLOAD_PIECES]; // the latest, a ring
    uint32_t sent_next;                             // where the next one goes
    FILE_INFO_READ read;
    char *unit; // one unit for reads, held for the device's life
    bool read_pending;
    bool sending; // the serving packet is with the socket
    bool waiting; // on the throttle's waiting list
};

struct EMULE_PIPE {
    DATA_PIPE head;
    EMULE_PIPE_DEVICE *device;
    EMULE_UPLOAD_DEVICE *upload;
    EMULE_PEER peer;
    RANGE_LIST asked; // units requested from the peer and not yet stored
    uint32_t queue_rank;
    uint32_t last_rank_s; // engine seconds of the last rank
    uint32_t reask_timer; // 0 when none
    uint32_t timers_out;  // timers whose last callback has not come yet
    uint32_t depth;       // callbacks running: the pipe is freed only at depth 0
    bool queued;
    bool closing;
    bool hash_set_asked;
    bool upload_asked; // OP_STARTUPLOADREQ went out: the peer may queue or serve us
    bool aich_asked;
};

EMULE_PIPE *emule_pipe_of(DATA_PIPE *pipe);
EMULE_DATA_MANAGER *emule_pipe_dm(EMULE_PIPE *pipe);
uint64_t emule_pipe_file_size(EMULE_PIPE *pipe);
const uint8_t *emule_pipe_file_hash(EMULE_PIPE *pipe);

// Life (emule_pipe.cpp).
// Fails the pipe (state 5, code on the source) unless it waits in the
// peer's queue after the peer closed; answers code.
int emule_pipe_handle_error(EMULE_PIPE *pipe, int code);
void emule_pipe_set_state(EMULE_PIPE *pipe, uint32_t state);
void emule_pipe_enter_queue(EMULE_PIPE *pipe, uint32_t rank);
void emule_pipe_leave_queue(EMULE_PIPE *pipe);
// Frees the pipe once it is closed and its device, timers and upload are gone.
void emule_pipe_release_when_idle(EMULE_PIPE *pipe);
uint32_t emule_now_s(void);
// Around every callback into the pipe: a close or a device's end inside it
// frees nothing until the outermost callback returns.
void emule_pipe_enter(EMULE_PIPE *pipe);
void emule_pipe_leave(EMULE_PIPE *pipe);
// Not closing, not failed, with a device whose socket is open.
bool emule_pipe_live(EMULE_PIPE *pipe);

// Device (emule_pipe_recv.cpp).
int emule_pipe_device_create(EMULE_PIPE *pipe);
// Connects, or waits its turn while another pipe is connected to the same
// peer (it connects once that connection is gone).
int emule_pipe_device_connect(EMULE_PIPE *pipe);
// Closes the socket; the device goes once its closed callback came.
void emule_pipe_device_close(EMULE_PIPE *pipe);
// Closes the socket once the packets handed to it are out (bounded), so
// that a last word such as the transfer cancel reaches the peer.
void emule_pipe_device_close_after_sends(EMULE_PIPE *pipe);
// A packet went to the socket (counted until its sent callback).
void emule_pipe_device_sending(EMULE_PIPE *pipe);
void emule_pipe_device_free_if_closed(EMULE_PIPE *pipe);
int emule_pipe_read_header(EMULE_PIPE *pipe);
uint32_t emule_pipe_device_speed(EMULE_PIPE *pipe);
void emule_pipe_return_unit(EMULE_PIPE *pipe);
// Sends through the throttle; the packet is the device's until sent (then
// freed), or freed at once when refused.
int emule_pipe_send(EMULE_PIPE *pipe, char *packet, uint32_t length);

// Packets (emule_pipe_cmd.cpp).
int emule_pipe_send_hello(EMULE_PIPE *pipe);
int emule_pipe_handle_packet(EMULE_PIPE *pipe, const EMULE_PEER_HEADER *header,
                             const char *payload);
// After a sending-part header: EMULE_PEER_ERR_PACKET unless the data fits the
// file and what the pipe asked for.
int emule_pipe_check_part(EMULE_PIPE *pipe, const EMULE_PART_HEADER *part, uint64_t data_length);
int emule_pipe_request_data(EMULE_PIPE *pipe);
// A unit was stored: it is no longer asked for.
void emule_pipe_unit_done(EMULE_PIPE *pipe, uint32_t index);
// OP_REASKFILEPING to the peer's UDP port.
int emule_pipe_send_reask(EMULE_PIPE *pipe);
int emule_pipe_send_cancel(EMULE_PIPE *pipe);
void emule_peer_datagram(uint32_t ip, uint16_t port, const char *data, uint32_t length);

// Upload and throttle (emule_upload.cpp).
int emule_upload_open(EMULE_PIPE *pipe);
void emule_upload_close(EMULE_PIPE *pipe);
int emule_upload_add_request(EMULE_PIPE *pipe, const EMULE_PART_REQUEST *request);
// A send of length bytes may go now (counted), or EMULE_ERR_THROTTLED.
int emule_throttle_take(uint32_t length);
// A send of length bytes completed; waiting uploads resume.
void emule_throttle_done(uint32_t length);
// The socket returned a packet: true when it was the upload's (then freed).
bool emule_upload_on_sent(EMULE_PIPE *pipe, char *packet);
// Serves the next piece when nothing is being served.
void emule_upload_continue(EMULE_PIPE *pipe);
void emule_throttle_reset(void);
