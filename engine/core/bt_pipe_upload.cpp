// Upload on a BitTorrent pipe: the peer's requests for pieces verified here
// are queued (at most BT_UPLOAD_QUEUE_MAX behind the one being read) and
// answered one read at a time from the data manager.
#include "bt_data_manager.h"
#include "bt_pipe_internal.h"
#include "ov_mem.h"

namespace
{

// A request may not ask for more than a block, nor for bytes past its piece
// or the torrent. Offsets are in 64 bits: index x piece size passes 4 GiB.
bool request_is_valid(const BT_DATA_PIPE *pipe, const BT_PIECE_DATA *r)
{
    if (r->length == 0 || r->length > BT_BLOCK_SIZE || r->index >= pipe->piece_count)
        return false;
    uint64_t start = static_cast<uint64_t>(r->index) * pipe->piece_size + r->begin;
    uint64_t end = start + r->length;
    uint64_t piece_end = static_cast<uint64_t>(r->index) * pipe->piece_size + pipe->piece_size;
    if (piece_end > pipe->torrent_size)
        piece_end = pipe->torrent_size;
    return start < pipe->torrent_size && end <= piece_end;
}

BT_PIECE_DATA *queue_at(BT_DATA_PIPE *pipe, uint32_t i)
{
    return &pipe->upload_queue[(pipe->upload_head + i) % BT_UPLOAD_QUEUE_MAX];
}

void queue_remove(BT_DATA_PIPE *pipe, uint32_t i)
{
    for (; i + 1 < pipe->upload_count; ++i)
        *queue_at(pipe, i) = *queue_at(pipe, i + 1);
    --pipe->upload_count;
}

void upload_next(BT_DATA_PIPE *pipe);

void on_read(DATA_PIPE *head, const BT_RANGE *, char *buffer, int32_t result, uint32_t)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    pipe->upload_buffer = nullptr;
    int ret = 0;
    if (result == 0 && !pipe->closing && pipe->head.state != PIPE_STATE_FAILED) {
        char *msg = nullptr;
        uint32_t len = 0;
        ret = bt_build_piece_cmd(&msg, &len, &pipe->upload_current, buffer);
        if (ret == 0)
            ret = bt_device_send(pipe, msg, len);
    }
    ov_free(buffer);
    if (ret != 0) {
        bt_pipe_fail(pipe, ret);
        return;
    }
    // A read answered at once returns into the loop, which goes on itself.
    if (!pipe->uploading)
        upload_next(pipe);
}

// Starts reads until one is under way or the queue is empty. A read the
// data manager cannot start drops its request.
void upload_next(BT_DATA_PIPE *pipe)
{
    pipe->uploading = 1;
    while (!pipe->upload_buffer && pipe->upload_count != 0 && !pipe->closing &&
           pipe->head.state != PIPE_STATE_FAILED) {
        pipe->upload_current = *queue_at(pipe, 0);
        pipe->upload_head = (pipe->upload_head + 1) % BT_UPLOAD_QUEUE_MAX;
        --pipe->upload_count;
        void *mem = nullptr;
        if (ov_malloc(pipe->upload_current.length, &mem) != 0)
            continue;
        pipe->upload_buffer = static_cast<char *>(mem);
        const BT_PIECE_DATA &r = pipe->upload_current;
        BT_RANGE range = {static_cast<uint64_t>(r.index) * pipe->piece_size + r.begin, r.length};
        if (bdm_bt_pipe_read_data_buffer(bt_pipe_bdm(pipe), &range, pipe->upload_buffer, r.length,
                                         on_read, &pipe->head) != 0) {
            ov_free(pipe->upload_buffer);
            pipe->upload_buffer = nullptr;
        }
    }
    pipe->uploading = 0;
}

} // namespace

int bt_pipe_handle_request(BT_DATA_PIPE *pipe)
{
    BT_PIECE_DATA r;
    if (bt_extract_request_cmd(pipe->device.msg, pipe->device.msg_len, &r) != 0 ||
        !request_is_valid(pipe, &r))
        return -1;
    if (!bdm_is_piece_ok(bt_pipe_bdm(pipe), r.index) || pipe->upload_count >= BT_UPLOAD_QUEUE_MAX)
        return 0;
    *queue_at(pipe, pipe->upload_count) = r;
    ++pipe->upload_count;
    if (!pipe->uploading)
        upload_next(pipe);
    return 0;
}

int bt_pipe_handle_cancel(BT_DATA_PIPE *pipe)
{
    BT_PIECE_DATA c;
    if (bt_extract_cancel_cmd(pipe->device.msg, pipe->device.msg_len, &c) != 0)
        return -1;
    for (uint32_t i = 0; i < pipe->upload_count; ++i) {
        const BT_PIECE_DATA *q = queue_at(pipe, i);
        if (q->index == c.index && q->begin == c.begin && q->length == c.length) {
            queue_remove(pipe, i);
            break;
        }
    }
    return 0;
}

// The data manager forgets the pending read, frees its buffer and does not
// call back.
void bt_pipe_drop_upload(BT_DATA_PIPE *pipe)
{
    pipe->upload_count = 0;
    if (!pipe->upload_buffer || pipe->magnet)
        return;
    bdm_bt_pipe_clear_read_data_buffer(bt_pipe_bdm(pipe), &pipe->head);
    pipe->upload_buffer = nullptr;
}
