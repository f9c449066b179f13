// Shared between the BitTorrent pipe's source files: the pipe's life and
// its timers (bt_pipe.cpp), the socket device that frames the byte stream
// (bt_device.cpp), the handling of received messages and the download of
// units (bt_pipe_recv.cpp) and the upload of verified pieces
// (bt_pipe_upload.cpp). Engine thread only.
#pragma once

#include <cstdint>

#include "bt_cmd.h"
#include "bt_pipe.h"
#include "ov_bitmap.h"
#include "ov_list.h"
#include "ov_speed.h"
#include "resource.h"

struct BT_DATA_MANAGER;

enum : uint32_t {
    BT_PIPE_TICK_MS = 10000,
    BT_PIPE_SILENCE_MS = 120000,  // longer without a message fails the pipe
    BT_PIPE_KEEPALIVE_MS = 50000, // this long without a send sends a keep-alive
    BT_PIPE_BUFFER_RETRY_MS = 1000,
    // Requests waiting behind the one being read: room for a whole window
    // of another client like this one (a unit is at most two blocks), as
    // peers that keep a long round trip full expect.
    BT_UPLOAD_QUEUE_MAX = 256,
    BT_RECV_BUFFER_INITIAL = 1024,
    // The receive buffer once blocks arrive: several blocks with their heads
    // per read.
    BT_RECV_BUFFER_BULK = 131072,
    // Units asked for ahead of a peer: half a second of its measured rate,
    // where one unit at a time would hold every peer to 16 KiB per round
    // trip. That keeps any round trip under half a second full, and is all
    // that a stop or a kill throws away of what the peer was asked for (a
    // whole second's worth, sent into the socket while a loaded engine fell
    // behind, was lost at a kill). A new or idle peer gets the least, and
    // the window grows with the rate it answers at; the most is 2 MiB
    // (40 MiB/s at 50 ms).
    BT_PIPE_WINDOW_MIN = 4,
    BT_PIPE_WINDOW_MAX = 128,
    BT_PIPE_WINDOW_MS = 500,
};

// A unit asked for: its bytes in the torrent, the blocks still to come and
// the buffer they are read into (taken at the first block).
struct BT_UNIT {
    uint32_t index; // padding unit
    uint32_t bytes;
    uint64_t pos;
    uint32_t blocks_left;
    char *buffer;
    uint32_t buffer_length;
};

// A peer: IPv4 address (network order) and TCP port (host order).
struct BT_RESOURCE {
    RESOURCE head; // kind 104
    uint32_t ip;
    uint16_t port;
};

// Where the bytes of the block being received go.
enum : uint32_t {
    BT_READ_BLOCK = 5,   // straight on into the unit buffer
    BT_READ_DISCARD = 6, // nowhere: nobody asked for them
};

struct BT_DEVICE {
    int32_t sock; // -1 when none
    // The receive buffer: bytes [framed, filled) are received and not yet
    // framed. A read under way fills it from filled on.
    char *buffer;
    uint32_t capacity;
    uint32_t filled;
    uint32_t framed;
    uint32_t wanted;  // bytes from framed on that the framing needs next
    const char *msg;  // the message handed to its handler: id first (the handshake whole)
    uint32_t msg_len; // L of that message (68 for the handshake)
    // The block whose bytes come next in the stream.
    char *block_at;
    uint32_t block_left;
    uint32_t block_stage;
    uint8_t started; // the handshake is framed
    uint8_t bulk;    // blocks arrive: the buffer holds several
    uint8_t reading; // a read is under way
    uint8_t held;    // the framing waits for a unit buffer
    uint8_t framing; // messages are being handled: sends are gathered
    // Sends gathered during the framing, sent as one when it ends.
    char *out;
    uint32_t out_len;
    uint32_t out_capacity;
    SPEED_CALCULATOR speed; // received block bytes
};

struct BT_DATA_PIPE {
    DATA_PIPE head; // kind 204
    uint32_t last_data_time;
    uint32_t last_send_time;
    uint32_t last_recv_time;
    BT_DEVICE device;
    uint8_t peer_id[BT_INFO_HASH_LEN];
    uint32_t piece_count;
    uint64_t torrent_size;
    uint32_t piece_size;
    BITMAP peer_pieces;
    LIST outstanding;        // BT_PIECE_DATA *, asked of the peer and not yet answered
    BT_PIECE_DATA receiving; // the block being read into the unit buffer
    // The unit of the block waiting for a buffer was given up: the block is
    // skipped when the framing resumes, to keep the stream in step.
    uint32_t unit_dropped;
    // Requests of the peer: a ring of waiting ones, and the one being read.
    BT_PIECE_DATA upload_queue[BT_UPLOAD_QUEUE_MAX];
    uint32_t upload_head;
    uint32_t upload_count;
    BT_PIECE_DATA upload_current;
    char *upload_buffer;           // non-null while a read is under way
    uint32_t uploading;            // the upload loop runs (a read may answer at once)
    RANGE assigned;                // padding units still to ask for
    // Asked for, oldest first: a window of units awaited, and up to as many
    // finished ones waiting for an older one to be handed over in order.
    BT_UNIT units[2 * BT_PIPE_WINDOW_MAX];
    uint32_t unit_count;
    uint32_t buffer_timer; // message ids; 0 when none
    // The owner said buffers went back to the pool: the buffer timer was
    // cancelled so that its callback retries at once.
    uint32_t buffer_woken;
    uint32_t pipe_timer;
    uint32_t asking_range; // the owner is being asked for a new range
    uint32_t handshaken;
    uint32_t ever_unchoked;
    uint32_t unchoke_pending;
    uint32_t magnet;
    uint32_t closing;
    // Every pipe of the engine, for a full buffer pool to reach the units
    // they hold (bt_pipe_release_held_units).
    BT_DATA_PIPE *live_prev;
    BT_DATA_PIPE *live_next;
};

BT_DATA_PIPE *bt_pipe_of(DATA_PIPE *pipe);
BT_DATA_MANAGER *bt_pipe_bdm(BT_DATA_PIPE *pipe);
uint32_t bt_pipe_now(void);
// Fails the pipe: state 5, code on the resource. Returns the code.
int bt_pipe_fail(BT_DATA_PIPE *pipe, int code);
// The pipe record goes back once its socket and timers are gone.
void bt_pipe_release_when_idle(BT_DATA_PIPE *pipe);
// The 10-second tick, from the connection on.
int bt_pipe_start_timer(BT_DATA_PIPE *pipe);
int bt_pipe_alloc_block(BT_PIECE_DATA **block);
void bt_pipe_free_block(BT_PIECE_DATA *block);

// Device (bt_device.cpp).
int bt_device_connect(BT_DATA_PIPE *pipe);
// Sends a built message and takes it (freed after the send, also on failure).
int bt_device_send(BT_DATA_PIPE *pipe, char *msg, uint32_t len);
// Called by a piece message's handler: the block's len bytes that follow in
// the stream go to at (BT_READ_BLOCK, bt_pipe_on_block_received once they
// are all there) or nowhere (BT_READ_DISCARD, at null).
void bt_device_take_block(BT_DATA_PIPE *pipe, char *at, uint32_t len, uint32_t stage);
// The rest of the block under way is skipped: its unit was given up.
void bt_device_skip_rest_of_block(BT_DATA_PIPE *pipe);
// A block is being received into a unit buffer.
bool bt_device_block_under_way(const BT_DATA_PIPE *pipe);
// The framing stops after the current handler until bt_device_resume.
void bt_device_hold(BT_DATA_PIPE *pipe);
int bt_device_resume(BT_DATA_PIPE *pipe);
// Messages are being handled: the pipe is not released under them.
bool bt_device_busy(const BT_DATA_PIPE *pipe);
// Makes the receive buffer hold at least size bytes.
int bt_device_reserve(BT_DATA_PIPE *pipe, uint32_t size);
// Closes the socket, or cancels its operations and closes it when the last
// one came back.
void bt_device_close(BT_DATA_PIPE *pipe);
// Frees the device's buffers (the socket is gone).
void bt_device_free(BT_DATA_PIPE *pipe);

// Messages and download (bt_pipe_recv.cpp).
int bt_pipe_on_connected(BT_DATA_PIPE *pipe);
// handshake: the stream's first 68 bytes; else one framed message.
int bt_pipe_recv_cmd_package(BT_DATA_PIPE *pipe, bool handshake);
int bt_pipe_on_block_received(BT_DATA_PIPE *pipe);
// Asks for units until the window is full; asks the owner for a range
// when there is nothing left to ask for and nothing in flight.
int bt_pipe_request_data(BT_DATA_PIPE *pipe);
// Drops the outstanding blocks (with a cancel each when asked) and the units.
int bt_pipe_give_up_unit(BT_DATA_PIPE *pipe, bool cancel);
// Hands the finished units to the owner: in_order, only those that no unit
// still awaited comes before. Answers how many went.
uint32_t bt_pipe_hand_over_finished(BT_DATA_PIPE *pipe, bool in_order);
// Every pipe hands over the finished units it holds for older ones, in any
// order: the buffer pool is full. Answers how many went.
uint32_t bt_pipe_release_held_units(void);
int bt_pipe_resume_piece(BT_DATA_PIPE *pipe);
int bt_pipe_send_simple(BT_DATA_PIPE *pipe, int (*build)(char **, uint32_t *, uint32_t),
                        uint32_t value);

// Magnet mode (bt_pipe_magnet.cpp): the handshake with the magnet task's
// info hash and the metadata exchange.
int bt_pipe_magnet_on_connected(BT_DATA_PIPE *pipe);
int bt_pipe_magnet_handshake(BT_DATA_PIPE *pipe, const BT_HANDSHAKE *hs);
int bt_pipe_magnet_extended(BT_DATA_PIPE *pipe);

// Upload (bt_pipe_upload.cpp).
int bt_pipe_handle_request(BT_DATA_PIPE *pipe);
int bt_pipe_handle_cancel(BT_DATA_PIPE *pipe);
void bt_pipe_drop_upload(BT_DATA_PIPE *pipe);
