// The eMule pipe's life: creation, open, failure and close; the wait in the
// peer's upload queue with its UDP re-ask timer; the download queue; the
// pipe function table of eMule tasks; and the module-wide start and stop.
#include "asyn_frame.h"
#include "data_buffer.h"
#include "emule_local.h"
#include "emule_pipe_internal.h"
#include "emule_setting.h"
#include "ov_mem.h"
#include "ov_time.h"
#include "p2sp_task.h"
#include "pipe_common.h"
#include "socket_reactor.h"

namespace
{

LIST g_download_queue; // EMULE_PIPE pointers
// While false, the queue functions refuse to work instead of touching a list that is not
// initialised.
bool g_queue_ready;
PIPE_FUNCTION_TABLE g_table;

int32_t reask_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);

// The peer closed while we wait in its queue: the pipe lives on without a
// connection and asks again by UDP.
int wait_in_queue(EMULE_PIPE *pipe)
{
    emule_upload_close(pipe);
    emule_pipe_device_close(pipe);
    // A timer that already runs is kept, so its rhythm is not restarted.
    if (pipe->reask_timer != 0)
        return 0;
    int ret = start_timer(reask_fired, -1, EMULE_REASK_MS, 0, reinterpret_cast<uintptr_t>(pipe),
                          &pipe->reask_timer);
    // Each started timer counts until its cancellation message has arrived; the pipe cannot be
    // freed before that.
    if (ret == 0)
        ++pipe->timers_out;
    return ret;
}

// Cancelling does not lower timers_out; reask_fired does so when the cancellation is delivered.
// Zeroing reask_timer at once makes an expiry that still comes through harmless.
void stop_reask(EMULE_PIPE *pipe)
{
    if (pipe->reask_timer != 0)
        cancel_timer(pipe->reask_timer);
    pipe->reask_timer = 0;
}

// The timer only serves a pipe without a connection, so it stops first; wait_in_queue starts a new
// one if this connection is lost in the queue as well.
int reconnect(EMULE_PIPE *pipe)
{
    stop_reask(pipe);
    int ret = emule_pipe_device_create(pipe);
    if (ret == 0) {
        emule_pipe_set_state(pipe, PIPE_STATE_CONNECTING);
        ret = emule_pipe_device_connect(pipe);
    }
    return ret;
}

int32_t reask_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    EMULE_PIPE *pipe = reinterpret_cast<EMULE_PIPE *>(info->user_data);
    // The release may free the pipe, so nothing may touch it afterwards.
    if (result == MSG_RESULT_CANCELLED) {
        --pipe->timers_out;
        emule_pipe_release_when_idle(pipe);
        return 0;
    }
    if (pipe->closing || pipe->device || pipe->reask_timer == 0)
        return 0;
    emule_pipe_enter(pipe);
    // While the last rank received over the connection is recent enough, a datagram is sent; once
    // the window has passed, the pipe connects again.
    int ret = emule_now_s() - pipe->last_rank_s < EMULE_REASK_WINDOW_S ? emule_pipe_send_reask(pipe)
                                                                       : reconnect(pipe);
    if (ret != 0)
        emule_pipe_handle_error(pipe, ret);
    emule_pipe_leave(pipe);
    return 0;
}

EMULE_DATA_MANAGER *dm_of(DATA_PIPE *pipe)
{
    return static_cast<EMULE_DATA_MANAGER *>(pipe->owner);
}

// The same table serves pipes of other kinds in the task, hence the test of the kind.
int table_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag)
{
    if (pipe->kind == PIPE_KIND_EMULE)
        return emule_pipe_change_ranges(pipe, range, flag);
    return pft_common_change_range(pipe, range, flag);
}

// Fills two slots of the table: ranges are passed through without translation.
int copy_range(DATA_PIPE *, const RANGE *range, RANGE *out)
{
    *out = *range;
    return 0;
}

uint64_t table_file_size(DATA_PIPE *pipe)
{
    return emule_get_file_size(dm_of(pipe));
}

// Accepts and ignores the size a pipe reports; table_file_size answers from the data manager.
int table_set_file_size(DATA_PIPE *, uint64_t)
{
    return 0;
}

int table_get_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    return emule_get_data_buffer(dm_of(pipe), buffer, length);
}

int table_free_buffer(DATA_PIPE *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int table_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                   uint32_t buffer_length, RESOURCE *resource)
{
    return emule_write_data(dm_of(pipe), range, buffer, data_length, buffer_length, resource);
}

int table_read_data(DATA_PIPE *, RANGE_DATA_BUFFER *, pipe_read_data_callback, void *)
{
    return 0;
}

int table_dispatch_finish(DATA_PIPE *pipe)
{
    EMULE_DATA_MANAGER *dm = dm_of(pipe);
    return dm->task ? dt_dispatch_at_pipe(dm->task, pipe) : 0;
}

uint32_t table_file_type(DATA_PIPE *)
{
    return 1;
}

RANGE_LIST *table_checked_ranges(DATA_PIPE *pipe)
{
    return file_info_get_checked_range_list(&dm_of(pipe)->file_info);
}

void build_table(void)
{
    // The initialiser is positional, so its order has to follow the fields of PIPE_FUNCTION_TABLE.
    g_table = PIPE_FUNCTION_TABLE{table_change_range,    copy_range,          copy_range,
                                  table_file_size,       table_set_file_size, table_get_buffer,
                                  table_free_buffer,     table_put_data,      table_read_data,
                                  table_dispatch_finish, table_file_type,     table_checked_ranges};
}

} // namespace

EMULE_PIPE *emule_pipe_of(DATA_PIPE *pipe)
{
    // The cast relies on head being the first member of EMULE_PIPE. Null covers both a missing
    // pipe and one of another kind, so callers need a single test.
    return pipe && pipe->kind == PIPE_KIND_EMULE ? reinterpret_cast<EMULE_PIPE *>(pipe) : nullptr;
}

EMULE_DATA_MANAGER *emule_pipe_dm(EMULE_PIPE *pipe)
{
    return static_cast<EMULE_DATA_MANAGER *>(pipe->head.owner);
}

uint64_t emule_pipe_file_size(EMULE_PIPE *pipe)
{
    EMULE_DATA_MANAGER *dm = emule_pipe_dm(pipe);
    return dm ? dm->file_size : 0;
}

const uint8_t *emule_pipe_file_hash(EMULE_PIPE *pipe)
{
    return emule_pipe_dm(pipe)->file_hash;
}

// Whole seconds of a 32-bit millisecond count, so the value lies between 0 and 4294967 and is no
// calendar time.
uint32_t emule_now_s(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms / 1000;
}

// Only builds the pipe; no connection exists until emule_pipe_open. On failure out is left
// untouched.
int emule_pipe_create(DATA_PIPE **out, void *owner, RESOURCE *resource)
{
    if (!out || !owner || !emule_resource_of(resource))
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(EMULE_PIPE), &mem);
    if (ret != 0)
        return ret;
    EMULE_PIPE *pipe = static_cast<EMULE_PIPE *>(mem);
    *pipe = EMULE_PIPE{};
    init_pipe_info(&pipe->head, PIPE_KIND_EMULE, resource, owner);
    pipe->head.supports_ranges = 1; // any range can be asked for
    pipe->head.connection_reuse = 1;
    range_list_init(&pipe->asked);
    emule_tag_list_init(&pipe->peer.tags);
    pipe->queue_rank = EMULE_NO_QUEUE_RANK;
    *out = &pipe->head;
    return 0;
}

int emule_pipe_open(DATA_PIPE *head)
{
    EMULE_PIPE *pipe = emule_pipe_of(head);
    // A pipe that still has a device is refused, as a second one would replace it.
    if (!pipe || pipe->closing || pipe->device)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = emule_pipe_device_create(pipe);
    if (ret != 0)
        return ret;
    emule_pipe_set_state(pipe, PIPE_STATE_CONNECTING);
    return emule_pipe_device_connect(pipe);
}

int emule_pipe_close(DATA_PIPE *head)
{
    EMULE_PIPE *pipe = emule_pipe_of(head);
    if (!pipe || pipe->closing)
        return 0;
    // A peer serving us stops at once on the cancel; a plain close leaves it
    // serving a gone connection, and it then refuses this client for a while.
    // That holds from the moment we asked to be served: its accept may be on
    // the way, or the pipe choked after being served.
    emule_pipe_enter(pipe);
    // Sent while the device is still open and before closing is set. The result also selects how
    // the device is closed below.
    bool cancel = pipe->device &&
                  (head->state == PIPE_STATE_DOWNLOADING || pipe->upload_asked) &&
                  emule_pipe_send_cancel(pipe) == 0;
    pipe->closing = true;
    stop_reask(pipe);
    dp_set_pipe_interface(head, nullptr);
    emule_upload_close(pipe);
    emule_pipe_leave_queue(pipe);
    // With a cancel queued, the device has to outlive this call until its sends are done;
    // otherwise it can close at once.
    if (cancel)
        emule_pipe_device_close_after_sends(pipe);
    else
        emule_pipe_device_close(pipe);
    head->state = PIPE_STATE_FAILED;
    // May free the pipe, so head is not used after this.
    emule_pipe_leave(pipe);
    return 0;
}

// Marks a call in progress. Code inside it may close the pipe or fail it, and the count keeps the
// memory valid until the matching emule_pipe_leave.
void emule_pipe_enter(EMULE_PIPE *pipe)
{
    ++pipe->depth;
}

void emule_pipe_leave(EMULE_PIPE *pipe)
{
    // Only the outermost call cleans up. The closed device goes first, because the pipe is not
    // released while it has one.
    if (--pipe->depth > 0)
        return;
    emule_pipe_device_free_if_closed(pipe);
    emule_pipe_release_when_idle(pipe);
}

bool emule_pipe_live(EMULE_PIPE *pipe)
{
    return !pipe->closing && pipe->head.state != PIPE_STATE_FAILED && pipe->device &&
           !pipe->device->closed;
}

void emule_pipe_release_when_idle(EMULE_PIPE *pipe)
{
    // Four things hold the pipe: not being closed, its device, a timer whose cancellation is still
    // due, and a call in progress. Whoever ends one of the last three calls this again, and the
    // last one frees the pipe.
    if (!pipe->closing || pipe->device || pipe->timers_out > 0 || pipe->depth > 0)
        return;
    emule_tag_list_uninit(&pipe->peer.tags, true);
    range_list_clear(&pipe->asked);
    uninit_pipe_info(&pipe->head);
    ov_free(pipe);
}

int emule_pipe_get_speed(DATA_PIPE *head)
{
    EMULE_PIPE *pipe = emule_pipe_of(head);
    if (!pipe)
        return OV_ERR_INVALID_ARGUMENT;
    head->speed = emule_pipe_device_speed(pipe);
    return int(head->speed);
}

// Hands code back unchanged so that callers can return it. A pipe that has already failed keeps
// its first error.
int emule_pipe_handle_error(EMULE_PIPE *pipe, int code)
{
    if (pipe->closing || pipe->head.state == PIPE_STATE_FAILED)
        return code;
    // Losing the connection in the queue is no failure: the state stays choked and the timer takes
    // over. If the timer cannot be started, the pipe fails as usual.
    if (pipe->head.state == PIPE_STATE_CHOKED && code == REACTOR_ERR_PEER_CLOSED &&
        wait_in_queue(pipe) == 0)
        return code;
    emule_upload_close(pipe);
    emule_pipe_leave_queue(pipe);
    // Gives back the unit being received before the state becomes final.
    emule_pipe_return_unit(pipe);
    pipe->head.state = PIPE_STATE_FAILED;
    if (pipe->head.resource)
        set_resource_err_code(pipe->head.resource, uint32_t(code));
    return code;
}

void emule_pipe_set_state(EMULE_PIPE *pipe, uint32_t state)
{
    pipe_set_state(&pipe->head, state);
}

// Runs for every rank the connection brings; a repeated rank refreshes the number and the time,
// while the queue keeps its single entry.
void emule_pipe_enter_queue(EMULE_PIPE *pipe, uint32_t rank)
{
    pipe->queue_rank = rank;
    pipe->last_rank_s = emule_now_s();
    emule_pipe_set_state(pipe, PIPE_STATE_CHOKED);
    emule_download_queue_add(&pipe->head);
}

void emule_pipe_leave_queue(EMULE_PIPE *pipe)
{
    if (pipe->queued)
        emule_download_queue_remove(&pipe->head);
    pipe->queue_rank = EMULE_NO_QUEUE_RANK;
}

PIPE_FUNCTION_TABLE *emule_get_pipe_function_table(void)
{
    // A null first slot means the table has not been built yet.
    if (!g_table.change_range)
        build_table();
    return &g_table;
}

int emule_peer_module_init(void)
{
    int ret = emule_local_peer_init();
    if (ret != 0)
        return ret;
    list_init(&g_download_queue);
    g_queue_ready = true;
    emule_throttle_reset();
    // Registered last, because the handler searches the download queue, which must exist by then.
    emule_register_peer_datagram_handler(emule_peer_datagram);
    return 0;
}

void emule_peer_module_uninit(void)
{
    // Removed first, so no datagram arrives while the queue is being taken down.
    emule_register_peer_datagram_handler(nullptr);
    emule_throttle_reset();
    if (g_queue_ready)
        list_clear(&g_download_queue);
    g_queue_ready = false;
    emule_local_peer_uninit();
}

int emule_download_queue_add(DATA_PIPE *head)
{
    EMULE_PIPE *pipe = emule_pipe_of(head);
    if (!pipe || !g_queue_ready)
        return OV_ERR_INVALID_ARGUMENT;
    if (pipe->queued)
        return 0;
    int ret = list_push(&g_download_queue, reinterpret_cast<uintptr_t>(pipe));
    // Set only when the push worked; the flag is what keeps a pipe from being listed twice.
    pipe->queued = ret == 0;
    return ret;
}

int emule_download_queue_remove(DATA_PIPE *head)
{
    if (!g_queue_ready)
        return -1;
    for (LIST_ITERATOR it = list_begin(&g_download_queue); it != list_end(&g_download_queue);
         it = list_next(it)) {
        // Entries hold pipe addresses, which equal the address of head, the first member.
        if (it->data != reinterpret_cast<uintptr_t>(head))
            continue;
        list_erase(&g_download_queue, it);
        reinterpret_cast<EMULE_PIPE *>(head)->queued = false;
        return 0;
    }
    return -1;
}

DATA_PIPE *emule_download_queue_find(uint32_t ip, uint16_t udp_port)
{
    if (!g_queue_ready)
        return nullptr;
    for (LIST_ITERATOR it = list_begin(&g_download_queue); it != list_end(&g_download_queue);
         it = list_next(it)) {
        EMULE_PIPE *pipe = reinterpret_cast<EMULE_PIPE *>(it->data);
        // Both must match, since several clients can share one address behind a router.
        if (pipe->peer.client_id == ip && pipe->peer.udp_port == udp_port)
            return &pipe->head;
    }
    return nullptr;
}
