// What the BitTorrent pipe does with each received message, and the
// download: the peer's pieces become can-download ranges, the units the
// dispatcher assigns are asked for block by block, a window of them ahead
// (half a second of the peer's rate) so that the peer always has requests
// to answer, and each finished unit goes to the owner.
#include <cstring>

#include "asyn_frame.h"
#include "bt_data_manager.h"
#include "bt_magnet.h"
#include "bt_pipe_internal.h"
#include "bt_shared.h"
#include "data_buffer.h"
#include "ov_number.h"
#include "ov_range.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "resource.h"

namespace
{

const char *msg_of(BT_DATA_PIPE *pipe)
{
    return pipe->device.msg;
}

uint32_t piece_length(const BT_DATA_PIPE *pipe, uint32_t piece)
{
    if (piece + 1 < pipe->piece_count)
        return pipe->piece_size;
    return static_cast<uint32_t>(pipe->torrent_size -
                                 static_cast<uint64_t>(pipe->piece_size) * (pipe->piece_count - 1));
}

// Pieces first..last (inclusive) as one can-download byte range.
int add_pieces(BT_DATA_PIPE *pipe, uint32_t first, uint32_t last)
{
    uint64_t pos = static_cast<uint64_t>(first) * pipe->piece_size;
    uint64_t end = static_cast<uint64_t>(last) * pipe->piece_size + piece_length(pipe, last);
    const BT_RANGE range = {pos, end - pos};
    return dp_add_bt_can_download_ranges(&pipe->head, &range);
}

// Every run of pieces the peer has becomes one range; then interested.
int offer_all_pieces(BT_DATA_PIPE *pipe)
{
    uint32_t run = 0;
    bool in_run = false;
    for (uint32_t p = 0; p <= pipe->piece_count; ++p) {
        bool has = p < pipe->piece_count && bitmap_at(&pipe->peer_pieces, p);
        if (has && !in_run) {
            run = p;
            in_run = true;
        } else if (!has && in_run) {
            int ret = add_pieces(pipe, run, p - 1);
            if (ret != 0)
                return ret;
            in_run = false;
        }
    }
    dp_adjust_uncomplete_2_can_download_ranges(&pipe->head);
    return bt_pipe_send_simple(pipe, bt_build_interested_cmd, 1);
}

int handle_handshake(BT_DATA_PIPE *pipe)
{
    BT_HANDSHAKE hs;
    if (bt_extract_handshake_cmd(msg_of(pipe), pipe->device.msg_len, &hs) != 0)
        return -1;
    const uint8_t *info_hash = nullptr;
    if (pipe->magnet)
        bt_magnet_data_manager_get_infohash(static_cast<BT_MAGNET_DATA_MANAGER *>(pipe->head.owner),
                                            &info_hash);
    else
        bdm_get_info_hash(bt_pipe_bdm(pipe), &info_hash);
    char own[BT_PEERID_LEN];
    bt_get_local_peerid(own, sizeof own);
    if (!info_hash || std::memcmp(hs.info_hash, info_hash, BT_INFO_HASH_LEN) != 0 ||
        std::memcmp(hs.peer_id, own, BT_PEERID_LEN) == 0)
        return -1;
    std::memcpy(pipe->peer_id, hs.peer_id, BT_PEERID_LEN);
    if (pipe->magnet)
        return bt_pipe_magnet_handshake(pipe, &hs);
    pipe->handshaken = 1;
    const BITMAP *mine = nullptr;
    int ret = bdm_get_complete_bitmap(bt_pipe_bdm(pipe), &mine);
    char *msg = nullptr;
    uint32_t len = 0;
    if (ret == 0)
        ret = bt_build_bitfield_cmd(&msg, &len, bitmap_get_bits(mine), pipe->piece_count);
    if (ret == 0)
        ret = bt_device_send(pipe, msg, len);
    if (ret == 0 && bt_is_bitcomet_peer(pipe->peer_id)) {
        if ((ret = bt_build_a0_cmd(&msg, &len)) == 0)
            ret = bt_device_send(pipe, msg, len);
        if (ret == 0 && (ret = bt_build_a1_cmd(&msg, &len)) == 0)
            ret = bt_device_send(pipe, msg, len);
    }
    return ret;
}

int handle_bitfield(BT_DATA_PIPE *pipe)
{
    const uint8_t *bytes = nullptr;
    uint32_t count = 0;
    if (bt_extract_bitfield_cmd(msg_of(pipe), pipe->device.msg_len, &bytes, &count) != 0 ||
        bt_check_bitfield(bytes, count, pipe->piece_count) != 0 ||
        bitmap_from_bits(&pipe->peer_pieces, bytes, count, pipe->piece_count) != 0)
        return -1;
    return offer_all_pieces(pipe);
}

// The new piece with the pieces the peer has next to it: with pieces
// smaller than a unit, enough of them to make the range cover whole units.
int handle_have(BT_DATA_PIPE *pipe)
{
    uint32_t piece = 0;
    if (bt_extract_have_cmd(msg_of(pipe), pipe->device.msg_len, &piece) != 0 ||
        piece >= pipe->piece_count)
        return -1;
    bitmap_set(&pipe->peer_pieces, piece, true);
    uint32_t unit = get_data_unit_size();
    uint32_t w = pipe->piece_size < unit ? unit / pipe->piece_size : 1;
    uint32_t first = piece;
    for (uint32_t i = 0; i < w && first > 0 && bitmap_at(&pipe->peer_pieces, first - 1); ++i)
        --first;
    uint32_t last = piece;
    for (uint32_t i = 0;
         i < w && last + 1 < pipe->piece_count && bitmap_at(&pipe->peer_pieces, last + 1); ++i)
        ++last;
    return add_pieces(pipe, first, last);
}

BT_PIECE_DATA *find_outstanding(BT_DATA_PIPE *pipe, uint32_t index, uint32_t begin,
                                LIST_ITERATOR *at)
{
    for (LIST_ITERATOR it = list_begin(&pipe->outstanding); it != list_end(&pipe->outstanding);
         it = list_next(it)) {
        auto *block = reinterpret_cast<BT_PIECE_DATA *>(it->data);
        if (block->index == index && block->begin == begin) {
            *at = it;
            return block;
        }
    }
    return nullptr;
}

int32_t buffer_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    auto *pipe = reinterpret_cast<BT_DATA_PIPE *>(info->user_data);
    pipe->buffer_timer = 0;
    bool woken = pipe->buffer_woken != 0;
    pipe->buffer_woken = 0;
    if (pipe->closing || (result == MSG_RESULT_CANCELLED && !woken)) {
        bt_pipe_release_when_idle(pipe);
        return 0;
    }
    if (pipe->head.state == PIPE_STATE_FAILED)
        return 0;
    int ret = bt_pipe_resume_piece(pipe);
    // With a buffer (or the unit given up) the framing goes on.
    if (ret == 0 && pipe->buffer_timer == 0)
        ret = bt_device_resume(pipe);
    if (ret != 0)
        bt_pipe_fail(pipe, ret);
    return 0;
}

// A piece message's head: an asked-for block of exactly the asked length
// goes into the unit buffer; a block nobody asked for is skipped when it is
// no longer than a block; anything else cannot be told apart from a stream
// out of step.
int handle_piece(BT_DATA_PIPE *pipe)
{
    uint32_t index = 0;
    uint32_t begin = 0;
    bt_extract_piece_cmd(msg_of(pipe), BT_PIECE_HEAD_LEN, &index, &begin);
    uint32_t length = pipe->device.msg_len - BT_PIECE_HEAD_LEN;
    LIST_ITERATOR at = nullptr;
    BT_PIECE_DATA *block = find_outstanding(pipe, index, begin, &at);
    if (!block) {
        if (length > BT_BLOCK_SIZE)
            return BT_ERR_BAD_MSG_LENGTH;
        bt_device_take_block(pipe, nullptr, length, BT_READ_DISCARD);
        return 0;
    }
    if (length != block->length)
        return BT_ERR_BAD_MSG_LENGTH;
    pipe->receiving = *block;
    list_erase(&pipe->outstanding, at);
    bt_pipe_free_block(block);
    return bt_pipe_resume_piece(pipe);
}

int send_block_cmd(BT_DATA_PIPE *pipe, int (*build)(char **, uint32_t *, const BT_PIECE_DATA *),
                   const BT_PIECE_DATA *block)
{
    char *msg = nullptr;
    uint32_t len = 0;
    int ret = build(&msg, &len, block);
    return ret != 0 ? ret : bt_device_send(pipe, msg, len);
}

// The unit's byte range cut into blocks that never cross a piece end, each
// asked for at once.
int request_unit(BT_DATA_PIPE *pipe, BT_UNIT *unit)
{
    uint64_t at = unit->pos;
    uint64_t left = unit->bytes;
    while (left != 0) {
        BT_PIECE_DATA *block = nullptr;
        int ret = bt_pipe_alloc_block(&block);
        if (ret != 0)
            return ret;
        block->index = static_cast<uint32_t>(at / pipe->piece_size);
        block->begin =
            static_cast<uint32_t>(at - static_cast<uint64_t>(block->index) * pipe->piece_size);
        uint64_t n = left < BT_BLOCK_SIZE ? left : uint64_t{BT_BLOCK_SIZE};
        if (n > pipe->piece_size - block->begin)
            n = pipe->piece_size - block->begin;
        block->length = static_cast<uint32_t>(n);
        list_push(&pipe->outstanding, reinterpret_cast<uintptr_t>(block));
        ++unit->blocks_left;
        pipe->last_data_time = bt_pipe_now();
        ret = send_block_cmd(pipe, bt_build_request_cmd, block);
        if (ret != 0)
            return ret;
        at += n;
        left -= n;
    }
    return 0;
}

// The unit asked for that holds the block's bytes; null when it was given up.
BT_UNIT *unit_of_block(BT_DATA_PIPE *pipe, const BT_PIECE_DATA *block)
{
    uint64_t at = static_cast<uint64_t>(block->index) * pipe->piece_size + block->begin;
    for (uint32_t i = 0; i < pipe->unit_count; ++i) {
        BT_UNIT *unit = &pipe->units[i];
        if (at >= unit->pos && at + block->length <= unit->pos + unit->bytes)
            return unit;
    }
    return nullptr;
}

bool in_flight(const BT_DATA_PIPE *pipe, uint32_t index)
{
    for (uint32_t i = 0; i < pipe->unit_count; ++i)
        if (pipe->units[i].index == index)
            return true;
    return false;
}

// The pipe's download range is the oldest unit in flight.
void set_download_range(BT_DATA_PIPE *pipe)
{
    if (pipe->unit_count == 0) {
        dp_clear_bt_download_range(&pipe->head);
        return;
    }
    const RANGE oldest = {pipe->units[0].index, 1};
    dp_set_bt_download_range(&pipe->head, &oldest);
}

void remove_unit(BT_DATA_PIPE *pipe, BT_UNIT *unit)
{
    uint32_t at = static_cast<uint32_t>(unit - pipe->units);
    std::memmove(unit, unit + 1, (pipe->unit_count - at - 1) * sizeof *unit);
    --pipe->unit_count;
    set_download_range(pipe);
}

// The unit's bytes go to the owner, which takes the buffer; a unit it
// refuses is its to fetch again, and the pipe goes on.
void hand_over(BT_DATA_PIPE *pipe, BT_UNIT *unit)
{
    const RANGE range = {unit->index, 1};
    char *buffer = unit->buffer;
    uint32_t bytes = unit->bytes;
    uint32_t length = unit->buffer_length;
    remove_unit(pipe, unit);
    pi_put_data(&pipe->head, &range, &buffer, bytes, length, pipe->head.resource);
}

bool stopped(const BT_DATA_PIPE *pipe)
{
    return pipe->head.state == PIPE_STATE_FAILED || pipe->closing;
}

uint32_t finished_units(const BT_DATA_PIPE *pipe)
{
    uint32_t finished = 0;
    for (uint32_t i = 0; i < pipe->unit_count; ++i)
        finished += pipe->units[i].blocks_left == 0;
    return finished;
}

// The next unit of the assigned range that is neither in flight nor already
// received: the dispatcher starts a new range after the pipe's oldest unit in
// flight, and the units behind it may have come meanwhile (asked for again,
// a few MiB of a 4 GiB torrent came twice). False when the range holds none.
bool next_assigned_unit(BT_DATA_PIPE *pipe, uint32_t *index)
{
    while (pipe->assigned.num != 0) {
        *index = pipe->assigned.index;
        ++pipe->assigned.index;
        --pipe->assigned.num;
        const RANGE unit = {*index, 1};
        if (!in_flight(pipe, *index) && !bdm_range_is_received(bt_pipe_bdm(pipe), &unit))
            return true;
    }
    return false;
}

// The units the peer is asked for ahead: half a second of its rate.
uint32_t request_window(BT_DATA_PIPE *pipe)
{
    uint32_t rate = 0;
    calculate_speed(&pipe->device.speed, &rate);
    uint64_t bytes = static_cast<uint64_t>(rate) * BT_PIPE_WINDOW_MS / 1000;
    uint64_t units = (bytes + get_data_unit_size() - 1) / get_data_unit_size();
    if (units < BT_PIPE_WINDOW_MIN)
        return BT_PIPE_WINDOW_MIN;
    return units > BT_PIPE_WINDOW_MAX ? BT_PIPE_WINDOW_MAX : static_cast<uint32_t>(units);
}

bool pool_refused(int ret)
{
    return ret == OV_ERR_NO_MEMORY || ret == DATA_BUFFER_ERR_POOL_FULL;
}

// A buffer for a unit. Refused, and with units held anywhere for older ones,
// those go to their owners first (whose writes give the buffers back) and
// the pool is asked again: held units could otherwise fill it and leave the
// very block they wait for without a buffer, which only the silence rule
// would end.
int get_unit_buffer(BT_DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    *length = get_data_unit_size();
    int ret = pi_get_data_buffer(&pipe->head, buffer, length);
    if (!pool_refused(ret) || bt_pipe_release_held_units() == 0)
        return ret;
    *length = get_data_unit_size();
    return pi_get_data_buffer(&pipe->head, buffer, length);
}

} // namespace

// Finished units go to the owner, in_order: those at the head of the
// window, in the order they were asked for. A peer may answer out of order
// (a block read from its disk early), and the owner hashes a piece as its
// bytes arrive in order, where bytes out of order have it read the piece
// back once whole. A failed pipe still hands over: what its peer sent whole
// is as good as any. A closing one no longer has an owner to take them.
uint32_t bt_pipe_hand_over_finished(BT_DATA_PIPE *pipe, bool in_order)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < pipe->unit_count && !pipe->closing;) {
        if (pipe->units[i].blocks_left == 0) {
            hand_over(pipe, &pipe->units[i]);
            ++count;
        } else if (in_order) {
            break;
        } else {
            ++i;
        }
    }
    return count;
}

int bt_pipe_send_simple(BT_DATA_PIPE *pipe, int (*build)(char **, uint32_t *, uint32_t),
                        uint32_t value)
{
    char *msg = nullptr;
    uint32_t len = 0;
    int ret = build(&msg, &len, value);
    return ret != 0 ? ret : bt_device_send(pipe, msg, len);
}

int bt_pipe_on_connected(BT_DATA_PIPE *pipe)
{
    // The tick judges silence from the connection on, not from the peer's
    // handshake: a peer that takes the connection and never answers would
    // otherwise hold the pipe for ever (reads that time out are no failure).
    int ret = bt_pipe_start_timer(pipe);
    if (ret != 0)
        return ret;
    if (pipe->magnet)
        return bt_pipe_magnet_on_connected(pipe);
    pipe->unchoke_pending = 1;
    pipe_set_state(&pipe->head, PIPE_STATE_CONNECTED);
    BT_DATA_MANAGER *bdm = bt_pipe_bdm(pipe);
    pipe->piece_count = bdm_get_total_piece_num(bdm);
    pipe->torrent_size = bdm_get_file_size(bdm);
    pipe->piece_size = bdm_get_piece_size(bdm);
    if (pipe->piece_count == 0 || pipe->piece_size == 0)
        return -1;
    ret = bitmap_resize(&pipe->peer_pieces, pipe->piece_count);
    if (ret != 0)
        return ret;
    const uint8_t *info_hash = nullptr;
    bdm_get_info_hash(bdm, &info_hash);
    char *msg = nullptr;
    uint32_t len = 0;
    ret = bt_build_handshake_cmd(&msg, &len, info_hash, pipe->magnet);
    pipe->last_recv_time = bt_pipe_now();
    return ret != 0 ? ret : bt_device_send(pipe, msg, len);
}

int bt_pipe_recv_cmd_package(BT_DATA_PIPE *pipe, bool handshake)
{
    pipe->last_recv_time = bt_pipe_now();
    // A handshake is only taken as the stream's first 68 bytes.
    uint8_t id = handshake ? uint8_t{BT_MSG_HANDSHAKE} : static_cast<uint8_t>(msg_of(pipe)[0]);
    // A magnet pipe takes the handshake and the extension messages; a piece
    // message's block is still read off the stream and dropped.
    if (pipe->magnet && id != BT_MSG_HANDSHAKE && id != BT_MSG_EXTENDED && id != BT_MSG_PIECE)
        id = BT_MSG_NOT_INTERESTED;
    int ret = 0;
    switch (id) {
    case BT_MSG_HANDSHAKE:
        ret = handshake ? handle_handshake(pipe) : 0;
        break;
    case BT_MSG_CHOKE:
        pipe_set_state(&pipe->head, PIPE_STATE_CHOKED);
        // The peer dropped the requests it held when it choked, but those
        // still on their way to it cross the choke and reach it after its
        // next unchoke, often sent right behind: it serves them, and again
        // when the units are asked anew, a whole window uploaded twice.
        // Cancels follow them in the stream and take back whatever it holds.
        ret = bt_pipe_give_up_unit(pipe, true);
        break;
    case BT_MSG_UNCHOKE:
        pipe->ever_unchoked = 1;
        pipe_set_state(&pipe->head, PIPE_STATE_DOWNLOADING);
        pipe->last_data_time = bt_pipe_now();
        ret = bt_pipe_request_data(pipe);
        break;
    case BT_MSG_INTERESTED:
        if (pipe->unchoke_pending) {
            pipe->unchoke_pending = 0;
            ret = bt_pipe_send_simple(pipe, bt_build_choke_cmd, 0);
        }
        break;
    case BT_MSG_HAVE:
        ret = handle_have(pipe);
        break;
    case BT_MSG_BITFIELD:
        ret = handle_bitfield(pipe);
        break;
    case BT_MSG_REQUEST:
        ret = bt_pipe_handle_request(pipe);
        break;
    case BT_MSG_PIECE:
        // The block itself is read next; the stream goes on from there.
        return handle_piece(pipe);
    case BT_MSG_CANCEL:
        ret = bt_pipe_handle_cancel(pipe);
        break;
    case BT_MSG_A1: {
        char own[BT_PEERID_LEN];
        bt_get_local_peerid(own, sizeof own);
        char *msg = nullptr;
        uint32_t len = 0;
        uint16_t random = static_cast<uint16_t>(static_cast<uint32_t>(ov_rand()) % 65535);
        ret = bt_build_a2_cmd(&msg, &len, reinterpret_cast<const uint8_t *>(own), random);
        if (ret == 0)
            ret = bt_device_send(pipe, msg, len);
        break;
    }
    case BT_MSG_EXTENDED:
        ret = pipe->magnet ? bt_pipe_magnet_extended(pipe) : 0;
        break;
    default: // not interested, port and the rest: nothing to do
        break;
    }
    return ret;
}

// Takes a buffer for the block's unit when it has none and has the block
// go into it. A full buffer pool holds the framing for a retry.
int bt_pipe_resume_piece(BT_DATA_PIPE *pipe)
{
    BT_UNIT *unit = pipe->unit_dropped ? nullptr : unit_of_block(pipe, &pipe->receiving);
    if (unit && !unit->buffer) {
        char *buffer = nullptr;
        uint32_t length = 0;
        int ret = get_unit_buffer(pipe, &buffer, &length);
        if (pool_refused(ret)) {
            bt_device_hold(pipe);
            return start_timer(buffer_retry_fired, 1, BT_PIPE_BUFFER_RETRY_MS, 0,
                               reinterpret_cast<uintptr_t>(pipe), &pipe->buffer_timer);
        }
        if (ret != 0)
            return ret;
        // Units handed over for the buffer moved the others in the window.
        unit = unit_of_block(pipe, &pipe->receiving);
        if (buffer && unit && length >= unit->bytes) {
            unit->buffer = buffer;
            unit->buffer_length = length;
        } else {
            if (buffer)
                pi_free_data_buffer(&pipe->head, &buffer, length);
            if (unit)
                return BT_ERR_BAD_MSG_LENGTH;
        }
    }
    if (!unit) {
        pipe->unit_dropped = 0;
        bt_device_take_block(pipe, nullptr, pipe->receiving.length, BT_READ_DISCARD);
        return 0;
    }
    const BT_PIECE_DATA *block = &pipe->receiving;
    uint64_t at = static_cast<uint64_t>(block->index) * pipe->piece_size + block->begin - unit->pos;
    bt_device_take_block(pipe, unit->buffer + at, block->length, BT_READ_BLOCK);
    return 0;
}

int bt_pipe_on_block_received(BT_DATA_PIPE *pipe)
{
    uint32_t now = bt_pipe_now();
    pipe->last_recv_time = now;
    pipe->last_data_time = now;
    pipe_add_speed(&pipe->head, &pipe->device.speed, pipe->receiving.length);
    BT_UNIT *unit = unit_of_block(pipe, &pipe->receiving);
    if (!unit || --unit->blocks_left != 0)
        return 0;
    uint32_t finished = finished_units(pipe);
    // A peer that never answers the oldest unit (one that drops a request)
    // does not hold up the rest: once all the others are finished, or a
    // whole window of them waits, they go as they are. A peer reorders by
    // a piece or so (its disk reads finish out of order): a libtorrent
    // seeder answers a whole piece early now and then, and with half a
    // window held one piece in six was still read back to be hashed.
    bool in_order = finished + 1 < pipe->unit_count && finished < BT_PIPE_WINDOW_MAX;
    bt_pipe_hand_over_finished(pipe, in_order);
    // The window counts the units awaited: one finished makes room for the
    // next request, whether it went to the owner or waits for an older one.
    if (stopped(pipe))
        return 0;
    return bt_pipe_request_data(pipe);
}

int bt_pipe_give_up_unit(BT_DATA_PIPE *pipe, bool cancel)
{
    uintptr_t value = 0;
    int ret = 0;
    while (list_size(&pipe->outstanding) != 0) {
        list_pop(&pipe->outstanding, &value);
        auto *block = reinterpret_cast<BT_PIECE_DATA *>(value);
        if (cancel && ret == 0)
            ret = send_block_cmd(pipe, bt_build_cancel_cmd, block);
        bt_pipe_free_block(block);
    }
    // The rest of a block under way is skipped; a block waiting for a buffer
    // is still in the stream, and skipped once the framing resumes. Units
    // already whole behind one still awaited are the owner's all the same.
    if (bt_device_block_under_way(pipe))
        bt_device_skip_rest_of_block(pipe);
    bt_pipe_hand_over_finished(pipe, false);
    for (uint32_t i = 0; i < pipe->unit_count; ++i) {
        BT_UNIT *unit = &pipe->units[i];
        if (unit->buffer)
            pi_free_data_buffer(&pipe->head, &unit->buffer, unit->buffer_length);
    }
    pipe->unit_count = 0;
    pipe->unit_dropped = pipe->buffer_timer != 0 ? 1 : 0;
    set_download_range(pipe);
    return ret;
}

int bt_pipe_request_data(BT_DATA_PIPE *pipe)
{
    // A peer given up for damaged data is asked for nothing more: what is
    // asked already still comes, and the connect manager closes the pipe.
    if (get_resource_state(pipe->head.resource) == RESOURCE_STATE_ABANDONED)
        return 0;
    // Finished units waiting to be handed over in order take no room of the
    // window, which counts the units awaited.
    uint32_t window = request_window(pipe) + finished_units(pipe);
    if (window > 2 * BT_PIPE_WINDOW_MAX)
        window = 2 * BT_PIPE_WINDOW_MAX;
    while (pipe->head.state == PIPE_STATE_DOWNLOADING && pipe->unit_count < window) {
        uint32_t index = 0;
        if (!next_assigned_unit(pipe, &index)) {
            if (pipe->unit_count != 0 || pipe->asking_range)
                return 0;
            // The dispatcher answers through bt_pipe_change_ranges, which
            // only stores the range while this asks.
            pipe->asking_range = 1;
            pi_notify_dispatch_data_finish(&pipe->head);
            pipe->asking_range = 0;
            if (pipe->head.state != PIPE_STATE_DOWNLOADING || !next_assigned_unit(pipe, &index))
                return 0;
        }
        const RANGE range = {index, 1};
        BT_RANGE bytes = {0, 0};
        int ret = dp_switch_range_2_bt_range(&pipe->head, &range, &bytes);
        if (ret != 0)
            return ret;
        if (bytes.length == 0 || bytes.length > get_data_unit_size())
            return BT_ERR_BAD_MSG_LENGTH;
        BT_UNIT *unit = &pipe->units[pipe->unit_count++];
        *unit = BT_UNIT{index, static_cast<uint32_t>(bytes.length), bytes.pos, 0, nullptr, 0};
        set_download_range(pipe);
        ret = request_unit(pipe, unit);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int bt_pipe_change_ranges(DATA_PIPE *head, const RANGE *range, uint32_t flag)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || !range || pipe->closing)
        return OV_ERR_INVALID_ARGUMENT;
    pipe->assigned = *range;
    if (pipe->asking_range || pipe->head.state != PIPE_STATE_DOWNLOADING)
        return 0;
    int ret = 0;
    if (flag == 1)
        ret = bt_pipe_give_up_unit(pipe, true);
    if (ret == 0)
        ret = bt_pipe_request_data(pipe);
    return ret != 0 ? bt_pipe_fail(pipe, ret) : 0;
}

int bt_pipe_notify_have_piece(DATA_PIPE *head, uint32_t piece)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || pipe->closing || !pipe->handshaken || pipe->head.state == PIPE_STATE_FAILED)
        return 0;
    return bt_pipe_send_simple(pipe, bt_build_have_cmd, piece);
}

// The cancel reaches the timer on the engine's next turn, out of the
// owner's call; a timer that fires first retries as it would have.
int bt_pipe_notify_buffers_freed(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || pipe->closing || pipe->buffer_timer == 0 || pipe->buffer_woken)
        return 0;
    pipe->buffer_woken = 1;
    return cancel_timer(pipe->buffer_timer);
}

int bt_pipe_update_can_download_range(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || pipe->closing || !pipe->handshaken || pipe->head.state == PIPE_STATE_FAILED)
        return 0;
    dp_clear_can_download_ranges_list(&pipe->head);
    return offer_all_pieces(pipe);
}
