// The BitTorrent pipe's socket device: the TCP connection, the sends, and
// the framing of the received stream into messages: the 68-byte handshake,
// then a 4-byte length L and L bytes, id first. A piece message is read as
// its 9-byte head, and its block is then read separately, straight into the
// unit buffer (or, when nobody asked for it, into the receive buffer and
// dropped).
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

// With one block outstanding the peer sends nothing more until this side
// acknowledges, and a delayed acknowledgement then stalls every block by
// the delay. Linux leaves quick-ack mode on its own, so it is asked for again
// before each read.
void arm_quick_ack(int32_t sock)
{
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void on_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data);

int read_into(BT_DATA_PIPE *pipe, char *at, uint32_t len, uint32_t stage)
{
    pipe->device.stage = stage;
    pipe->device.read_at = at;
    pipe->device.read_len = len;
    arm_quick_ack(pipe->device.sock);
    return socket_proxy_recv(pipe->device.sock, at, len, on_recv, user_of(pipe));
}

int on_length(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    d->msg_len = ov_load_be32(d->length_bytes);
    if (d->msg_len > BT_MAX_MSG_LEN)
        return BT_ERR_BAD_MSG_LENGTH;
    if (d->msg_len == 0) {
        pipe->last_recv_time = bt_pipe_now();
        return bt_device_read_next_message(pipe);
    }
    return read_into(pipe, d->buffer, 1, BT_READ_ID);
}

int on_id(BT_DATA_PIPE *pipe)
{
    BT_DEVICE *d = &pipe->device;
    if (static_cast<uint8_t>(d->buffer[0]) == BT_MSG_PIECE) {
        if (d->msg_len < BT_PIECE_HEAD_LEN)
            return BT_ERR_BAD_MSG_LENGTH;
        return read_into(pipe, d->buffer + 1, BT_PIECE_HEAD_LEN - 1, BT_READ_BODY);
    }
    if (d->msg_len == 1)
        return bt_pipe_recv_cmd_package(pipe, false);
    int ret = bt_device_reserve(pipe, d->msg_len);
    if (ret != 0)
        return ret;
    return read_into(pipe, d->buffer + 1, d->msg_len - 1, BT_READ_BODY);
}

int on_stage_done(BT_DATA_PIPE *pipe, uint32_t stage)
{
    switch (stage) {
    case BT_READ_HANDSHAKE:
        pipe->device.msg_len = BT_HANDSHAKE_LEN;
        return bt_pipe_recv_cmd_package(pipe, true);
    case BT_READ_LENGTH:
        return on_length(pipe);
    case BT_READ_ID:
        return on_id(pipe);
    case BT_READ_BODY:
        return bt_pipe_recv_cmd_package(pipe, false);
    case BT_READ_BLOCK:
        return bt_pipe_on_block_received(pipe);
    case BT_READ_DISCARD:
        pipe->last_recv_time = bt_pipe_now();
        return bt_device_read_next_message(pipe);
    default:
        return 0;
    }
}

void on_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data)
{
    BT_DATA_PIPE *pipe = pipe_of(user_data);
    uint32_t stage = pipe->device.stage;
    pipe->device.stage = BT_READ_NONE;
    if (device_gone(pipe, pending) || pipe->head.state == PIPE_STATE_FAILED)
        return;
    int ret = 0;
    if (result == MSG_RESULT_TIMEOUT && received < pipe->device.read_len) {
        // The socket layer bounds each read; peers may stay quiet far longer
        // between messages, and the pipe's tick judges silence itself.
        ret = read_into(pipe, pipe->device.read_at + received, pipe->device.read_len - received,
                        stage);
    } else {
        ret = result != 0 ? result : on_stage_done(pipe, stage);
    }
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
    if (ret == 0)
        ret = bt_device_reserve(pipe, BT_RECV_BUFFER_INITIAL);
    if (ret == 0)
        ret = read_into(pipe, pipe->device.buffer, BT_HANDSHAKE_LEN, BT_READ_HANDSHAKE);
    if (ret != 0)
        bt_pipe_fail(pipe, ret);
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
    int ret = socket_proxy_send(pipe->device.sock, msg, len, on_send, user_of(pipe));
    if (ret != 0)
        ov_free(msg);
    return ret;
}

int bt_device_read_next_message(BT_DATA_PIPE *pipe)
{
    return read_into(pipe, reinterpret_cast<char *>(pipe->device.length_bytes), 4, BT_READ_LENGTH);
}

int bt_device_read_block(BT_DATA_PIPE *pipe, char *at, uint32_t len, uint32_t stage)
{
    if (len == 0)
        return on_stage_done(pipe, stage);
    return read_into(pipe, at, len, stage);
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
        std::memcpy(mem, d->buffer, d->capacity);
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
