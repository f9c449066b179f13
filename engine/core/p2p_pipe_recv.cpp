// Receiving: command headers and bodies into the command buffer, and the data
// of command 107 straight into a unit buffer lent by the owner. Every length
// a peer sends is checked before anything is read with it.
#include <cstring>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "p2p_pipe_internal.h"
#include "pipe_common.h"
#include "pipe_interface.h"

namespace
{

// Runs the receiving side of one pipe as a chain of asynchronous reads, each started from the
// callback of the one before. p2p_read_header starts a command; on_cmd_bytes judges by the count
// of bytes received whether to ask for more, to dispatch the whole command, or to take command 107
// through data_step to read_block. A data block is followed by a trailer from newer peers and then
// by the next header. The steps share the pipe's socket record: received counts bytes of the
// current command, unit_received those of a unit that may span several commands.
enum : int {
    P2P_ERR_DATA_REFUSED = 11270, // a data command with a non-zero result
    DATA_BUFFER_OK_CACHE_FULL = 6164,
};

enum : uint32_t {
    DATA_RESULT_END = P2P_CMD_HEADER_LEN + 1,  // header and result byte
    DATA_HEADER_END = DATA_RESULT_END + 8 + 4, // offset and data length follow from version 54
};

// upto is a position counted from the start of the command: with just the header in,
// DATA_RESULT_END asks for one byte. It must not lie below received, or the unsigned subtraction
// wraps.
int read_more(P2P_DATA_PIPE *pipe, uint32_t upto)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    return ptl_recv_cmd(pipe->device, s->cmd_buffer + s->received, upto - s->received);
}

// The command buffer grows to hold a whole command (bounded by the header check).
int ensure_capacity(P2P_SOCKET_DEVICE *s, uint32_t total)
{
    if (total <= s->cmd_capacity)
        return 0;
    char *bigger = nullptr;
    int ret = ov_malloc(total, reinterpret_cast<void **>(&bigger));
    if (ret != 0)
        return ret;
    std::memcpy(bigger, s->cmd_buffer, s->received);
    // The capacity tells which allocator the old buffer came from. Growth only goes upwards, so a
    // buffer grown past P2P_CMD_BUFFER can never show that capacity again.
    if (s->cmd_capacity == P2P_CMD_BUFFER)
        p2p_free_cmd_buffer(s->cmd_buffer);
    else
        ov_free(s->cmd_buffer);
    s->cmd_buffer = bigger;
    s->cmd_capacity = total;
    return 0;
}

int read_block(P2P_DATA_PIPE *pipe)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    // A block to be kept must fit in the rest of its unit: with unit_length 65536 and 61440
    // received, 4096 bytes pass and 8192 fail. A block to be dropped skips this test but not the
    // next, since it is still written into the buffer.
    if (s->block_valid && s->block_length > s->unit_length - s->unit_received)
        return -1;
    if (s->block_length > s->data_buffer_length - s->unit_received)
        return -1;
    s->recv_step = P2P_RECV_DATA;
    return ptl_recv_data(pipe->device, s->data_buffer + s->unit_received, s->block_length);
}

int32_t buffer_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);

// 0 with a unit buffer held, 1 when waiting for one, else the failure.
int borrow_buffer(P2P_DATA_PIPE *pipe)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    if (s->data_buffer)
        return 0;
    RANGE download = {0, 0};
    dp_get_download_range(&pipe->head, &download);
    uint32_t unit = download.num > 0 ? p2p_unit_length(pipe, download.index) : 0;
    // With no range asked, the general unit size serves, because data to be dropped needs a buffer
    // too.
    s->unit_length = unit != 0 ? unit : get_data_unit_size();
    uint32_t length = s->unit_length;
    char *buffer = nullptr;
    int ret = pi_get_data_buffer(&pipe->head, &buffer, &length);
    if ((ret == 0 || ret == DATA_BUFFER_OK_CACHE_FULL) && buffer) {
        s->data_buffer = buffer;
        s->data_buffer_length = length;
        s->unit_received = 0;
        return 0;
    }
    // A shortage is waited out with no read running on the pipe; buffer_retry_fired tries again
    // and starts the read itself.
    if (ret == OV_ERR_NO_MEMORY || ret == DATA_BUFFER_ERR_POOL_FULL)
        return start_timer(buffer_retry_fired, 1, P2P_BUFFER_RETRY_MS, 0,
                           reinterpret_cast<uintptr_t>(pipe), &s->buffer_timer) == 0
                   ? 1
                   : -1;
    return ret != 0 ? ret : -1;
}

int32_t buffer_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    P2P_DATA_PIPE *pipe = reinterpret_cast<P2P_DATA_PIPE *>(info->user_data);
    // Cleared before borrow_buffer, which may store the id of a new timer here when the shortage
    // lasts.
    pipe->socket.buffer_timer = 0;
    if (result == MSG_RESULT_CANCELLED || pipe->closing || !pipe->head.interface ||
        pipe->head.state == PIPE_STATE_FAILED) {
        p2p_pipe_release_when_idle(pipe);
        return 0;
    }
    int ret = borrow_buffer(pipe);
    pipe_set_err_get_buffer(&pipe->head, ret == 1 ? 1 : 0);
    // Takes up the read that handle_data_header left waiting; block_length and block_valid still
    // describe the parsed block.
    if (ret == 0)
        ret = read_block(pipe);
    if (ret != 0 && ret != 1)
        p2p_pipe_handle_error(pipe, ret);
    return 0;
}

int handle_data_header(P2P_DATA_PIPE *pipe, uint32_t cmd_length)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    P2P_REQUEST_RESP_CMD cmd;
    int ret = extract_request_resp_cmd(s->cmd_buffer, s->received, &cmd);
    if (ret != 0)
        return ret;
    bool has_header = pipe->peer_version >= P2P_V_DATA_HEADER;
    // Older peers send no data length. cmd_length counts from the id byte, so taking off the id
    // and result bytes leaves the data: 8194 means 8192 bytes.
    uint32_t length = has_header ? cmd.data_length : cmd_length - 2;
    if (length == 0 || length > P2P_MAX_DATA_BLOCK)
        return -1;
    s->block_length = length;
    if (pipe->cancel_pending) {
        s->valid_data = 0;
    } else if (has_header) {
        RANGE download = {0, 0};
        dp_get_download_range(&pipe->head, &download);
        // The block must continue the unit exactly: if the unit starts at 65536 and holds 16384
        // bytes, the offset has to be 81920. Without an offset from the peer, valid_data keeps its
        // earlier value.
        s->valid_data =
            cmd.offset == get_data_pos_from_index(download.index) + s->unit_received ? 1 : 0;
    }
    // Data for nothing asked is read and dropped: it has no place in the file.
    s->block_valid = s->valid_data && pipe->outstanding > 0 ? 1 : 0;
    ret = borrow_buffer(pipe);
    if (ret == 1)
        return 0;
    return ret != 0 ? ret : read_block(pipe);
}

// Command 107 comes in steps: header, result byte, offset and length (from
// version 54), then the data itself.
int data_step(P2P_DATA_PIPE *pipe, uint32_t total)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    uint32_t header_end = pipe->peer_version >= P2P_V_DATA_HEADER ? uint32_t(DATA_HEADER_END)
                                                                  : uint32_t(DATA_RESULT_END);
    // Checked before reading on, so that a command too short for its own fields is refused instead
    // of eating into the bytes after it.
    if (total < header_end)
        return -1;
    if (s->received < DATA_RESULT_END)
        return read_more(pipe, DATA_RESULT_END);
    if (s->cmd_buffer[P2P_CMD_HEADER_LEN] != 0)
        return P2P_ERR_DATA_REFUSED;
    if (s->received < header_end)
        return read_more(pipe, header_end);
    return handle_data_header(pipe, total - 8);
}

int on_cmd_bytes(P2P_DATA_PIPE *pipe)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    if (s->received < P2P_CMD_HEADER_LEN)
        return -1;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(s->cmd_buffer);
    uint32_t version = ov_load_le32(bytes);
    // Added in 64 bits: a length field of 0xFFFFFFFF gives 4294967303, where 32 bits would wrap to
    // 7.
    uint64_t total = uint64_t(ov_load_le32(bytes + 4)) + 8;
    if (version < P2P_MIN_PEER_VERSION || total > P2P_MAX_CMD_TOTAL || total < s->received)
        return -1;
    pipe->peer_version = version;
    uint8_t id = bytes[8];
    if (id == P2P_CMD_REQUEST_RESP)
        return data_step(pipe, uint32_t(total));
    if (s->received < total) {
        int ret = ensure_capacity(s, uint32_t(total));
        return ret != 0 ? ret : read_more(pipe, uint32_t(total));
    }
    int ret = handle_recv_cmd(pipe, id, s->cmd_buffer, s->received);
    // Handling a command can close or fail the pipe, and then no further read may be started on
    // it.
    if (ret != 0 || pipe->head.state == PIPE_STATE_FAILED || pipe->closing)
        return ret;
    return p2p_read_header(pipe);
}

int complete_unit(P2P_DATA_PIPE *pipe)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    // The cancel came after this block's header was accepted, so the full unit is handed back and
    // the download range stays as it is.
    if (pipe->cancel_pending) {
        p2p_return_data_buffer(pipe);
        return 0;
    }
    RANGE download = {0, 0};
    dp_get_download_range(&pipe->head, &download);
    RANGE unit = {download.index, 1};
    uint32_t buffer_length = s->data_buffer_length;
    s->data_buffer_length = 0;
    s->unit_received = 0;
    // The owner takes the buffer whatever it answers.
    pi_put_data(&pipe->head, &unit, &s->data_buffer, s->unit_length, buffer_length,
                pipe->head.resource);
    s->data_buffer = nullptr;
    if (pipe->outstanding > 0)
        --pipe->outstanding;
    // The front of the range is the unit being received, so it moves on by one: {3, 4} becomes {4,
    // 3}, while {3, 1} leaves nothing and the range is cleared.
    RANGE rest = {download.index + 1, download.num > 0 ? download.num - 1 : 0};
    if (rest.num > 0)
        dp_set_download_range(&pipe->head, &rest);
    else
        dp_clear_download_range(&pipe->head);
    return p2p_pipe_request_data(pipe);
}

// Gate for the receive callbacks: nullptr tells them to stop, because the pipe is gone, closing or
// failed, or because the error has just been reported here.
P2P_DATA_PIPE *live_pipe(PTL_DEVICE *device, int32_t error)
{
    P2P_DATA_PIPE *pipe = p2p_pipe_of(device);
    if (!pipe || pipe->closing || pipe->head.state == PIPE_STATE_FAILED)
        return nullptr;
    if (error != 0) {
        p2p_pipe_handle_error(pipe, error);
        return nullptr;
    }
    return pipe;
}

} // namespace

// Overwrites the command buffer from its start, so the previous command must be finished with.
int p2p_read_header(P2P_DATA_PIPE *pipe)
{
    pipe->socket.received = 0;
    pipe->socket.recv_step = P2P_RECV_HEADER;
    return ptl_recv_cmd(pipe->device, pipe->socket.cmd_buffer, P2P_CMD_HEADER_LEN);
}

void p2p_return_data_buffer(P2P_DATA_PIPE *pipe)
{
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    if (s->data_buffer)
        pi_free_data_buffer(&pipe->head, &s->data_buffer, s->data_buffer_length);
    s->data_buffer = nullptr;
    s->data_buffer_length = 0;
    s->unit_received = 0;
}

void p2p_socket_device_recv_cmd_callback(int32_t error, PTL_DEVICE *device, uint32_t length)
{
    P2P_DATA_PIPE *pipe = live_pipe(device, error);
    if (!pipe)
        return;
    pipe->socket.received += length;
    int ret = on_cmd_bytes(pipe);
    if (ret != 0)
        p2p_pipe_handle_error(pipe, ret);
}

void p2p_socket_device_recv_data_callback(int32_t error, PTL_DEVICE *device, uint32_t length)
{
    P2P_DATA_PIPE *pipe = live_pipe(device, error);
    if (!pipe)
        return;
    P2P_SOCKET_DEVICE *s = &pipe->socket;
    // Dropped bytes count towards the speed, but they leave unit_received alone, so the next block
    // is written over them.
    add_speed_record(&s->speed, length);
    int ret = 0;
    if (s->block_valid) {
        pipe->head.activity_time = pipe_now_ms();
        s->unit_received += length;
        if (s->unit_received >= s->unit_length)
            ret = complete_unit(pipe);
    }
    // Looked at again because complete_unit calls the owner and asks for more data, either of
    // which may end the pipe.
    if (ret == 0 && pipe->head.state != PIPE_STATE_FAILED && !pipe->closing) {
        if (pipe->peer_version >= P2P_V_CHOKE) {
            s->recv_step = P2P_RECV_TRAILER;
            ret = ptl_recv_discard_data(device, s->cmd_buffer, P2P_DATA_TRAILER);
        } else {
            ret = p2p_read_header(pipe);
        }
    }
    if (ret != 0)
        p2p_pipe_handle_error(pipe, ret);
}

void p2p_socket_device_recv_diacard_data_callback(int32_t error, PTL_DEVICE *device, uint32_t)
{
    P2P_DATA_PIPE *pipe = live_pipe(device, error);
    if (!pipe)
        return;
    int ret = p2p_read_header(pipe);
    if (ret != 0)
        p2p_pipe_handle_error(pipe, ret);
}
