// The BitTorrent pipe's life: its pools, the peer resource, creation, open,
// the 10-second tick (unchoke, silence, keep-alive), failure, and the close
// that frees the pipe once its socket and timers are gone.
#include <cstring>

#include "asyn_frame.h"
#include "bt_data_manager.h"
#include "bt_magnet.h"
#include "bt_pipe_internal.h"
#include "gq_task.h"
#include "ov_mem.h"
#include "p2p_resource.h"
#include "pipe_common.h"
#include "pipe_interface.h"
#include "range_dispatcher.h"

namespace
{

SLAB *g_resources;
SLAB *g_pipes;
SLAB *g_blocks;
BT_DATA_PIPE *g_live_pipes; // the pipes created and not yet destroyed

BT_RESOURCE *as_bt_resource(RESOURCE *resource)
{
    return resource && resource->kind == RESOURCE_KIND_BT
               ? reinterpret_cast<BT_RESOURCE *>(resource)
               : nullptr;
}

void destroy_pools(void)
{
    g_live_pipes = nullptr;
    mpool_destory_slab_once(&g_blocks);
    mpool_destory_slab_once(&g_pipes);
    mpool_destory_slab_once(&g_resources);
}

int32_t pipe_tick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    auto *pipe = reinterpret_cast<BT_DATA_PIPE *>(info->user_data);
    if (result == MSG_RESULT_CANCELLED) {
        pipe->pipe_timer = 0;
        bt_pipe_release_when_idle(pipe);
        return 0;
    }
    if (pipe->closing || pipe->head.state == PIPE_STATE_FAILED)
        return 0;
    // Before the peer's handshake only its silence is judged.
    if (pipe->handshaken && pipe->unchoke_pending) {
        pipe->unchoke_pending = 0;
        if (bt_pipe_send_simple(pipe, bt_build_choke_cmd, 0) != 0)
            return 0;
    }
    uint32_t now = bt_pipe_now();
    if (now - pipe->last_recv_time > BT_PIPE_SILENCE_MS) {
        bt_pipe_fail(pipe, -1);
        return 0;
    }
    if (pipe->handshaken && now - pipe->last_send_time >= BT_PIPE_KEEPALIVE_MS) {
        void *mem = nullptr;
        if (ov_malloc(4, &mem) == 0) {
            std::memset(mem, 0, 4);
            bt_device_send(pipe, static_cast<char *>(mem), 4);
        }
    }
    return 0;
}

void free_blocks(LIST *list)
{
    uintptr_t value = 0;
    while (list_size(list) != 0) {
        list_pop(list, &value);
        bt_pipe_free_block(reinterpret_cast<BT_PIECE_DATA *>(value));
    }
}

void destroy_pipe(BT_DATA_PIPE *pipe)
{
    if (pipe->live_prev != nullptr)
        pipe->live_prev->live_next = pipe->live_next;
    else
        g_live_pipes = pipe->live_next;
    if (pipe->live_next != nullptr)
        pipe->live_next->live_prev = pipe->live_prev;
    free_blocks(&pipe->outstanding);
    bitmap_uninit(&pipe->peer_pieces);
    for (uint32_t i = 0; i < pipe->unit_count; ++i)
        if (pipe->units[i].buffer)
            pi_free_data_buffer(&pipe->head, &pipe->units[i].buffer, pipe->units[i].buffer_length);
    bt_device_free(pipe);
    uninit_speed_calculator(&pipe->device.speed);
    uninit_pipe_info(&pipe->head);
    mpool_free_slip(g_pipes, pipe);
}

} // namespace

int init_bt_data_pipe(void)
{
    int ret = mpool_create_slab_once(&g_resources, sizeof(BT_RESOURCE), 64);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_pipes, sizeof(BT_DATA_PIPE), 16);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_blocks, sizeof(BT_PIECE_DATA), 64);
    if (ret != 0)
        destroy_pools();
    return ret;
}

int uninit_bt_data_pipe(void)
{
    destroy_pools();
    return 0;
}

int bt_pipe_alloc_block(BT_PIECE_DATA **block)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_blocks, &mem);
    *block = ret == 0 ? static_cast<BT_PIECE_DATA *>(mem) : nullptr;
    return ret;
}

void bt_pipe_free_block(BT_PIECE_DATA *block)
{
    mpool_free_slip(g_blocks, block);
}

// ---- resources ----

int bt_resource_create(RESOURCE **resource, uint32_t address, uint16_t port)
{
    if (!resource)
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_resources, &mem);
    if (ret != 0)
        return ret;
    auto *res = static_cast<BT_RESOURCE *>(mem);
    *res = BT_RESOURCE{};
    init_resource_info(&res->head, RESOURCE_KIND_BT);
    res->ip = address;
    res->port = port;
    *resource = &res->head;
    return 0;
}

int bt_resource_destroy(RESOURCE **resource)
{
    BT_RESOURCE *res = as_bt_resource(resource ? *resource : nullptr);
    if (!res)
        return -1;
    uninit_resource_info(&res->head);
    mpool_free_slip(g_resources, res);
    *resource = nullptr;
    return 0;
}

// The ELF string hash over the info hash (bytes unsigned), then the address
// as stored and the port low byte first (bytes signed).
int bt_get_peer_hash_value(uint32_t address, uint16_t port, const uint8_t *hash, uint32_t *key)
{
    if (!hash || !key)
        return OV_ERR_INVALID_ARGUMENT;
    int32_t bytes[BT_INFO_HASH_LEN + 6];
    for (uint32_t i = 0; i < BT_INFO_HASH_LEN; ++i)
        bytes[i] = hash[i];
    uint8_t tail[6];
    std::memcpy(tail, &address, 4);
    tail[4] = static_cast<uint8_t>(port);
    tail[5] = static_cast<uint8_t>(port >> 8);
    for (uint32_t i = 0; i < 6; ++i)
        bytes[BT_INFO_HASH_LEN + i] = static_cast<int8_t>(tail[i]);
    uint32_t h = 0;
    for (int32_t byte : bytes) {
        h = (h << 4) + static_cast<uint32_t>(byte);
        uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h = (h ^ (g >> 24)) & ~g;
    }
    *key = h & 0x7FFFFFFFu;
    return 0;
}

// ---- the pipe ----

BT_DATA_PIPE *bt_pipe_of(DATA_PIPE *pipe)
{
    return pipe && pipe->kind == PIPE_KIND_BT ? reinterpret_cast<BT_DATA_PIPE *>(pipe) : nullptr;
}

BT_DATA_MANAGER *bt_pipe_bdm(BT_DATA_PIPE *pipe)
{
    return static_cast<BT_DATA_MANAGER *>(pipe->head.owner);
}

uint32_t bt_pipe_now(void)
{
    return pipe_now_ms();
}

int bt_pipe_fail(BT_DATA_PIPE *pipe, int code)
{
    if (pipe->head.state == PIPE_STATE_FAILED)
        return code;
    // Units the peer sent whole ahead of an older one are the owner's now,
    // before the dispatcher hands the pipe's range to others: freed with
    // the pipe, they would be fetched again.
    bt_pipe_hand_over_finished(pipe, false);
    if (pipe->head.state == PIPE_STATE_FAILED)
        return code;
    pipe_set_state(&pipe->head, PIPE_STATE_FAILED);
    set_resource_err_code(pipe->head.resource, static_cast<uint32_t>(code));
    // The connect step that closes it and tries the next peer runs on the
    // next turn: a dead peer from a tracker's list (a refused connection)
    // does not hold the others back until the dispatcher's next period.
    BT_DATA_MANAGER *bdm = pipe->magnet ? nullptr : bt_pipe_bdm(pipe);
    if (bdm != nullptr && bdm->task != nullptr && bdm->task->dispatcher != nullptr)
        ds_start_dispatcher_immediate(bdm->task->dispatcher);
    return code;
}

void bt_pipe_release_when_idle(BT_DATA_PIPE *pipe)
{
    if (!pipe->closing || pipe->device.sock >= 0 || pipe->pipe_timer != 0 ||
        pipe->buffer_timer != 0 || bt_device_busy(pipe))
        return;
    destroy_pipe(pipe);
}

bool bt_resource_address(const RESOURCE *resource, uint32_t *ip, uint16_t *port)
{
    if (resource == nullptr || resource->kind != RESOURCE_KIND_BT)
        return false;
    const auto *peer = reinterpret_cast<const BT_RESOURCE *>(resource);
    *ip = peer->ip;
    *port = peer->port;
    return true;
}

int bt_pipe_create(void *owner, RESOURCE *resource, DATA_PIPE **out)
{
    if (!out || !as_bt_resource(resource))
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pipes, &mem);
    if (ret != 0)
        return ret;
    auto *pipe = static_cast<BT_DATA_PIPE *>(mem);
    std::memset(pipe, 0, sizeof *pipe);
    init_pipe_info(&pipe->head, PIPE_KIND_BT, resource, owner);
    pipe->device.sock = -1;
    init_speed_calculator(&pipe->device.speed);
    bitmap_init(&pipe->peer_pieces);
    list_init(&pipe->outstanding);
    pipe->live_next = g_live_pipes;
    if (g_live_pipes != nullptr)
        g_live_pipes->live_prev = pipe;
    g_live_pipes = pipe;
    *out = &pipe->head;
    return 0;
}

// Each hand-over reaches an owner, which might in principle end a pipe:
// the walk starts again after each pipe that had units, and ends when none
// has any.
uint32_t bt_pipe_release_held_units(void)
{
    uint32_t count = 0;
    for (BT_DATA_PIPE *pipe = g_live_pipes; pipe != nullptr;) {
        uint32_t handed = bt_pipe_hand_over_finished(pipe, false);
        count += handed;
        pipe = handed != 0 ? g_live_pipes : pipe->live_next;
    }
    return count;
}

int bt_pipe_set_magnet_mode(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe)
        return OV_ERR_INVALID_ARGUMENT;
    pipe->magnet = 1;
    return 0;
}

int bt_pipe_open(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || pipe->closing || pipe->device.sock >= 0)
        return OV_ERR_INVALID_ARGUMENT;
    pipe_set_state(&pipe->head, PIPE_STATE_CONNECTING);
    return bt_device_connect(pipe);
}

int bt_pipe_close(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || pipe->closing)
        return OV_ERR_INVALID_ARGUMENT;
    // A pipe closed at a stop, or for a better peer, keeps what it fetched:
    // its units finished ahead of an older one go to the owner while it
    // still has one.
    bt_pipe_hand_over_finished(pipe, false);
    pipe->closing = 1;
    // Cancelled timers call back with -2; the last one may end the close.
    pipe_cancel_timer(pipe->pipe_timer);
    pipe_cancel_timer(pipe->buffer_timer);
    bt_pipe_drop_upload(pipe);
    if (pipe->magnet)
        bt_magnet_data_manager_forget_pipe(static_cast<BT_MAGNET_DATA_MANAGER *>(pipe->head.owner),
                                           &pipe->head);
    dp_set_pipe_interface(&pipe->head, nullptr);
    bt_device_close(pipe);
    bt_pipe_release_when_idle(pipe);
    return 0;
}

uint32_t bt_pipe_get_speed(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    if (!pipe || pipe->head.state != PIPE_STATE_DOWNLOADING)
        return 0;
    uint32_t speed = 0;
    calculate_speed(&pipe->device.speed, &speed);
    return speed;
}

int32_t bt_pipe_is_ever_unchoke(DATA_PIPE *head)
{
    BT_DATA_PIPE *pipe = bt_pipe_of(head);
    return pipe ? static_cast<int32_t>(pipe->ever_unchoked) : 0;
}

int bt_pipe_start_timer(BT_DATA_PIPE *pipe)
{
    return start_timer(pipe_tick, -1, BT_PIPE_TICK_MS, 0, reinterpret_cast<uintptr_t>(pipe),
                       &pipe->pipe_timer);
}
