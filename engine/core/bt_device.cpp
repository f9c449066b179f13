// The BitTorrent pipe's socket device: the TCP connection, the sends, and
// the framing of the received stream into messages: the 68-byte handshake,
// then a 4-byte length L and L bytes, id first.
//
// The stream is read in large pieces into the receive buffer and framed
// from there; a piece message's block is copied on into its unit buffer (or
// skipped when nobody asked for it). A read of its own for each length, id,
// head and block cost a trip through the socket thread and back apiece,
// four for every 16 KiB, where one read now carries several blocks with
// their heads: the copy costs far less than the trips. The sends made while
// a read's messages are handled (the requests that refill the window, haves,
// cancels) leave together as one send when the handling ends.
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "asyn_frame.h"
#include "bt_pipe_internal.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "pipe_common.h"
#include "socket_proxy.h"
#include "speed_limit.h"

namespace
{

BT_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<BT_DATA_PIPE *>(user_data);
}

uintptr_t user_of(BT_DATA_PIPE *pipe)
{
    return reinterpret_cast<uintptr_t>(pipe);
}

bool stopped(const BT_DATA_PIPE *pipe)
{
    return pipe->closing || pipe->head.state == PIPE_STATE_FAILED;
}

// A completion that belongs to a closing pipe ends here; the last one closes
// the socket.
bool device_gone(BT_DATA_PIPE *pipe, uint32_t pending)
{
    if (!pipe->closing)
        return false;
    if (pending == 0 && pipe->device.sock >= 0) {
        socket_proxy_close(pipe->device.sock);
        pipe->device.sock = -1;
        bt_pipe_release_when_idle(pipe);
    }
    return true;
}

// With few blocks outstanding the peer sends nothing more until this side
// acknowledges, and a delayed acknowledgement then stalls the stream by the
// delay. Linux leaves quick-ack mode on its own, so it is asked for again
// before each read.
void arm_quick_ack(int32_t sock)
{
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Every send already carries all that a read's handling produced, so
// holding one back buys nothing. Nagle's algorithm would hold the next
// requests until the peer acknowledges the last ones, and a peer that has
// sent every block asked for has nothing to carry that acknowledgement:
// it is delayed by the peer's timer (40 ms on Linux), and the stream stops
// for that long after each window.
void send_at_once(int32_t sock)
{
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void on_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data);

// The bytes framed so far leave the buffer; the rest moves to its front.
void compact(BT_DEVICE *d)
{
    if (d->framed == 0)
        return;
    std::memmove(d->buffer, d->buffer + d->framed, d->filled - d->framed);
    d->filled -= d->framed;
    d->framed = 0;
}

// Reads what the stream has, up to the buffer's room: room for the message
// being framed at least, and once blocks arrive for a bulk of them.
int read_more(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    compact(d);
    uint32_t want = d->wanted > BT_RECV_BUFFER_INITIAL ? d->wanted : BT_RECV_BUFFER_INITIAL;
    if (d->bulk && want < BT_RECV_BUFFER_BULK)
        want = BT_RECV_BUFFER_BULK;
    int ret = bt_device_reserve(pipe, want);
    if (ret != 0)
        return ret;
    uint32_t room = d->capacity - d->filled;
    // A limited download takes the limiter's share per read.
    uint32_t share = sl_get_p2s_recv_block_size();
    if (share != 0 && room > share && d->filled + share >= d->wanted)
        room = share;
    arm_quick_ack(d->sock);
    d->reading = 1;
    ret = socket_proxy_uncomplete_recv(d->sock, d->buffer + d->filled, room, on_recv,
                                       user_of(pipe));
    if (ret != 0)
        d->reading = 0;
    return ret;
}

// Block bytes from the buffer: into the unit buffer, or skipped. Done once
// the block is whole, else more is read.
int take_block_bytes(BT_DATA_PIPE *pipe, bool *more)
{
    BT_DEVICE *d = &pipe->device;
    uint32_t n = d->filled - d->framed;
    if (n > d->block_left)
        n = d->block_left;
    if (d->block_at != nullptr) {
        std::memcpy(d->block_at, d->buffer + d->framed, n);
        d->block_at += n;
    }
    d->framed += n;
    d->block_left -= n;
    if (d->block_left != 0) {
        *more = true;
        return 0;
    }
    if (d->block_stage == BT_READ_BLOCK)
        return bt_pipe_on_block_received(pipe);
    pipe->last_recv_time = bt_pipe_now();
    return 0;
}

// Hands the message of `len` bytes (L) after `skip` framing bytes to the
// handler once its first `take` bytes are in the buffer (all of it, or a
// piece message's head); more is read first when they are not.
int take_message(BT_DATA_PIPE *pipe, uint32_t skip, uint32_t len, uint32_t take, bool handshake,
                 bool *more)
{
    BT_DEVICE *d = &pipe->device;
    if (d->filled - d->framed < skip + take) {
        d->wanted = skip + take;
        *more = true;
        return 0;
    }
    d->msg = d->buffer + d->framed + skip;
    d->msg_len = len;
    d->framed += skip + take;
    return bt_pipe_recv_cmd_package(pipe, handshake);
}

// One step of the framing over the bytes held: a block's bytes, the
// handshake, a keep-alive or a message (a piece message up to its head,
// whose handler says where its block goes). more: the step needs more bytes.
int frame_one(BT_DATA_PIPE *pipe, bool *more)
{
    BT_DEVICE *d = &pipe->device;
    d->wanted = 0;
    if (d->block_left != 0)
        return take_block_bytes(pipe, more);
    if (!d->started) {
        int ret = take_message(pipe, 0, BT_HANDSHAKE_LEN, BT_HANDSHAKE_LEN, true, more);
        d->started = !*more;
        return ret;
    }
    uint32_t held = d->filled - d->framed;
    const char *at = d->buffer + d->framed;
    if (held < 4) {
        d->wanted = 4;
        *more = true;
        return 0;
    }
    uint32_t len = ov_load_be32(reinterpret_cast<const uint8_t *>(at));
    if (len > BT_MAX_MSG_LEN)
        return BT_ERR_BAD_MSG_LENGTH;
    if (len == 0) {
        d->framed += 4;
        pipe->last_recv_time = bt_pipe_now();
        return 0;
    }
    if (held < 5) {
        d->wanted = 5;
        *more = true;
        return 0;
    }
    if (static_cast<uint8_t>(at[4]) != BT_MSG_PIECE)
        return take_message(pipe, 4, len, len, false, more);
    if (len < BT_PIECE_HEAD_LEN)
        return BT_ERR_BAD_MSG_LENGTH;
    return take_message(pipe, 4, len, BT_PIECE_HEAD_LEN, false, more);
}

// The sends gathered while messages were handled, as one; dropped when the
// pipe failed or closes meanwhile.
int flush_sends(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    char *out = d->out;
    uint32_t len = d->out_len;
    d->out = nullptr;
    d->out_len = d->out_capacity = 0;
    if (out == nullptr)
        return 0;
    if (stopped(pipe) || d->sock < 0) {
        ov_free(out);
        return 0;
    }
    return bt_device_send(pipe, out, len);
}

// Frames what the buffer holds, sends what that asked for, and reads on
// unless the framing waits or the pipe stops.
int frame_and_read(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    d->framing = 1;
    int ret = 0;
    bool more = false;
    while (ret == 0 && !more && !d->held && !stopped(pipe))
        ret = frame_one(pipe, &more);
    d->framing = 0;
    int sent = flush_sends(pipe);
    if (ret == 0)
        ret = sent;
    if (pipe->closing) {
        // A close during the framing left the pipe for here to release.
        bt_pipe_release_when_idle(pipe);
        return 0;
    }
    if (ret != 0 || d->held || pipe->head.state == PIPE_STATE_FAILED)
        return ret;
    return read_more(pipe);
}

void on_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data)
{
    BT_DATA_PIPE *pipe = pipe_of(user_data);
    BT_DEVICE *d = &pipe->device;
    d->reading = 0;
    if (device_gone(pipe, pending) || pipe->head.state == PIPE_STATE_FAILED)
        return;
    d->filled += received;
    // The socket layer bounds each read; peers may stay quiet far longer
    // between messages, and the pipe's tick judges silence itself.
    int ret = result == MSG_RESULT_TIMEOUT ? 0 : result;
    if (ret == 0)
        ret = frame_and_read(pipe);
    if (ret != 0)
        bt_pipe_fail(pipe, ret);
}

void on_send(int32_t result, uint32_t pending, const char *data, uint32_t, uintptr_t user_data)
{
    BT_DATA_PIPE *pipe = pipe_of(user_data);
    ov_free(const_cast<char *>(data));
    if (device_gone(pipe, pending))
        return;
    if (result == 0)
        pipe->last_send_time = bt_pipe_now();
    else
        bt_pipe_fail(pipe, result);
}

void on_connect(int32_t result, uint32_t pending, uintptr_t user_data)
{
    BT_DATA_PIPE *pipe = pipe_of(user_data);
    if (device_gone(pipe, pending))
        return;
    int ret = result != 0 ? result : bt_pipe_on_connected(pipe);
    if (ret == 0) {
        pipe->device.wanted = BT_HANDSHAKE_LEN;
        ret = read_more(pipe);
    }
    if (ret != 0)
        bt_pipe_fail(pipe, ret);
}

// Adds a message to the sends gathered during the framing.
int gather(BT_DEVICE *d, char *msg, uint32_t len)
{
    if (d->out_len + len > d->out_capacity) {
        uint32_t capacity = d->out_capacity != 0 ? d->out_capacity : 512;
        while (capacity < d->out_len + len)
            capacity *= 2;
        void *mem = nullptr;
        int ret = ov_malloc(capacity, &mem);
        if (ret != 0) {
            ov_free(msg);
            return ret;
        }
        if (d->out != nullptr) {
            std::memcpy(mem, d->out, d->out_len);
            ov_free(d->out);
        }
        d->out = static_cast<char *>(mem);
        d->out_capacity = capacity;
    }
    std::memcpy(d->out + d->out_len, msg, len);
    d->out_len += len;
    ov_free(msg);
    return 0;
}

} // namespace

int bt_device_connect(BT_DATA_PIPE *pipe)
{
    auto *res = reinterpret_cast<BT_RESOURCE *>(pipe->head.resource);
    int ret = socket_proxy_create(&pipe->device.sock, OV_SOCK_STREAM);
    if (ret != 0) {
        pipe->device.sock = -1;
        return ret;
    }
    send_at_once(pipe->device.sock);
    OV_SOCKADDR addr = {2, htons(res->port), res->ip};
    ret = socket_proxy_connect(pipe->device.sock, &addr, on_connect, user_of(pipe));
    if (ret != 0) {
        socket_proxy_close(pipe->device.sock);
        pipe->device.sock = -1;
    }
    return ret;
}

int bt_device_send(BT_DATA_PIPE *pipe, char *msg, uint32_t len)
{
    if (pipe->device.sock < 0) {
        ov_free(msg);
        return OV_ERR_INVALID_ARGUMENT;
    }
    if (pipe->device.framing)
        return gather(&pipe->device, msg, len);
    int ret = socket_proxy_send(pipe->device.sock, msg, len, on_send, user_of(pipe));
    if (ret != 0)
        ov_free(msg);
    return ret;
}

void bt_device_take_block(BT_DATA_PIPE *pipe, char *at, uint32_t len, uint32_t stage)
{
    BT_DEVICE *d = &pipe->device;
    d->block_at = at;
    d->block_left = len;
    d->block_stage = stage;
    d->bulk = 1;
}

void bt_device_skip_rest_of_block(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    d->block_at = nullptr;
    d->block_stage = BT_READ_DISCARD;
}

bool bt_device_block_under_way(const BT_DATA_PIPE *pipe)
{
    return pipe->device.block_left != 0 && pipe->device.block_stage == BT_READ_BLOCK;
}

void bt_device_hold(BT_DATA_PIPE *pipe)
{
    pipe->device.held = 1;
}

int bt_device_resume(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    d->held = 0;
    if (d->reading || d->framing || stopped(pipe))
        return 0;
    return frame_and_read(pipe);
}

bool bt_device_busy(const BT_DATA_PIPE *pipe)
{
    return pipe->device.framing != 0;
}

int bt_device_reserve(BT_DATA_PIPE *pipe, uint32_t size)
{
    BT_DEVICE *d = &pipe->device;
    if (d->capacity >= size)
        return 0;
    void *mem = nullptr;
    int ret = ov_malloc(size, &mem);
    if (ret != 0)
        return ret;
    if (d->buffer) {
        std::memcpy(mem, d->buffer, d->filled);
        ov_free(d->buffer);
    }
    d->buffer = static_cast<char *>(mem);
    d->capacity = size;
    return 0;
}

void bt_device_close(BT_DATA_PIPE *pipe)
{
    if (pipe->device.sock < 0)
        return;
    if (pipe_close_or_cancel_socket(pipe->device.sock))
        pipe->device.sock = -1;
}

void bt_device_free(BT_DATA_PIPE *pipe)
{
    ov_free(pipe->device.buffer);
    ov_free(pipe->device.out);
    pipe->device.buffer = pipe->device.out = nullptr;
}
