/*
 * Copies the file-held parts of one block request into a single buffer, one read at a time. A
 * caller fills a manager with bprm_init_struct and bprm_add_read_range, then bprm_start reads the
 * head request. Data comes back through bpr_add_data, and bpr_read_data_result_handler drops the
 * finished request and moves to the next. Success, failure and cancellation of a started manager
 * all end in bprm_finished, which frees it, so the manager must not be touched after a call that
 * may have ended it.
 */
#include "bt_pipe_reader.h"

#include <cstring>

#include "asyn_frame.h"
#include "ov_mem.h"

namespace
{

SLAB *g_managers;

const BDR_CALLBACKS kReaderCallbacks = {
    [](void *user, uint32_t file_index, RANGE_DATA_BUFFER *node, fm_read_callback done,
       void *reader) {
        auto *m = static_cast<BPRM_MANAGER *>(user);
        return bfm_read_data_buffer(&m->bdm->file_manager, file_index, node, done, reader);
    },
    bpr_add_data,
    bpr_read_data_result_handler,
};

// The list must not be empty: next_request checks its size before coming here.
BPR_READ_REQUEST *head_request(BPRM_MANAGER *m)
{
    return reinterpret_cast<BPR_READ_REQUEST *>(list_begin(&m->requests)->data);
}

void drop_head_request(BPRM_MANAGER *m)
{
    uintptr_t value = 0;
    list_pop(&m->requests, &value);
    ov_free(reinterpret_cast<void *>(value));
}

int32_t on_retry(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);

// Waits for the disk: the timer retries every 500 ms.
void wait_retry(BPRM_MANAGER *m)
{
    // The timer keeps running once started, so a later wait finds it set and does not start a
    // second one.
    if (m->timer == 0 &&
        start_timer(on_retry, -1, BPR_RETRY_MS, 0, reinterpret_cast<uintptr_t>(m), &m->timer) != 0)
        bprm_finished(m, OV_ERR_GENERIC);
}

// Reads the requests in order until one has to be waited for.
void next_request(BPRM_MANAGER *m)
{
    // Timer ticks also arrive while a read is running; they must not start the same request twice.
    if (m->reader.reader != nullptr)
        return;
    if (list_size(&m->requests) == 0) {
        bprm_finished(m, 0);
        return;
    }
    // The request stays at the head until its read succeeds, so a retry starts it again with got
    // back at 0.
    bpr_init_struct(&m->reader, head_request(m));
    bpr_add_read_bt_range(&m->reader, &head_request(m)->range);
    int ret = bpr_read_data(m);
    if (ret == BT_ERR_NOT_WRITTEN || ret == BT_ERR_NO_READ_BUFFER)
        wait_retry(m);
    else if (ret != 0)
        bprm_finished(m, ret);
    // Started: the manager may already have ended inside the read.
}

int32_t on_retry(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // bprm_finished cancels the timer and then frees the manager, so a cancelled timer's user_data
    // may point to a freed record.
    if (result != MSG_RESULT_CANCELLED)
        next_request(reinterpret_cast<BPRM_MANAGER *>(info->user_data));
    return 0;
}

} // namespace

int init_bpr(void)
{
    return mpool_create_slab_once(&g_managers, sizeof(BPRM_MANAGER), 5);
}

int uninit_bpr(void)
{
    mpool_destory_slab_once(&g_managers);
    return 0;
}

int bprm_init_list(LIST *list)
{
    return list_init(list);
}

int bprm_uninit_list(LIST *list)
{
    // The loop ends because bprm_finished takes the manager off this list each time.
    while (list_size(list) != 0) {
        auto *m = reinterpret_cast<BPRM_MANAGER *>(list_begin(list)->data);
        m->cancelled = 1;
        bprm_finished(m, -1);
    }
    return 0;
}

int bprm_init_struct(BPRM_MANAGER **out, BT_DATA_MANAGER *bdm, DATA_PIPE *pipe, char *buffer,
                     const BT_RANGE *asked, uint32_t total, bdm_pipe_read_callback callback)
{
    void *memory = nullptr;
    int ret = mpool_get_slip(g_managers, &memory);
    if (ret != 0 || memory == nullptr)
        return ret != 0 ? ret : OV_ERR_NO_MEMORY;
    auto *m = static_cast<BPRM_MANAGER *>(memory);
    // A zero timer and a null reader tell bprm_finished that there is nothing to cancel.
    memset(m, 0, sizeof *m);
    m->bdm = bdm;
    m->pipe = pipe;
    m->buffer = buffer;
    m->asked = *asked;
    m->total = total;
    m->callback = callback;
    list_init(&m->requests);
    *out = m;
    return 0;
}

// The request is owned from here on even on failure, when it is freed at once.
int bprm_add_read_range(BPRM_MANAGER *m, BPR_READ_REQUEST *request)
{
    int ret = list_push(&m->requests, reinterpret_cast<uintptr_t>(request));
    if (ret != 0)
        ov_free(request);
    else
        m->to_read += static_cast<uint32_t>(request->range.length);
    return ret;
}

int bprm_start(BPRM_MANAGER *m)
{
    // If this push fails, the manager is neither freed nor called back and stays with the caller.
    int ret = list_push(&m->bdm->pipe_readers, reinterpret_cast<uintptr_t>(m));
    if (ret != 0)
        return ret;
    next_request(m);
    return 0;
}

int bprm_clear(BPRM_MANAGER *m)
{
    m->cancelled = 1;
    return bprm_finished(m, -1);
}

int bprm_finished(BPRM_MANAGER *m, int32_t result)
{
    if (m->timer != 0)
        cancel_timer(m->timer);
    m->timer = 0;
    if (m->reader.reader != nullptr)
        bdr_cancel(m->reader.reader);
    m->reader.reader = nullptr;
    LIST *list = &m->bdm->pipe_readers;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (reinterpret_cast<BPRM_MANAGER *>(it->data) == m) {
            list_erase(list, it);
            break;
        }
    // The buffer is freed here only on cancellation; otherwise it is passed to the callback.
    if (m->cancelled) {
        ov_free(m->buffer);
    } else {
        // On failure, bytes that did not come from files still count, as do the requests read
        // whole. With total 16384, to_read 12288 and read 4096, available is 16384 - 12288 + 4096
        // = 8192.
        uint32_t available = result == 0 ? m->total : m->total - m->to_read + m->read;
        m->callback(m->pipe, &m->asked, m->buffer, result, available);
    }
    bprm_free(m);
    return 0;
}

// Requests still queued go too, but the buffer is left alone.
void bprm_free(BPRM_MANAGER *m)
{
    while (list_size(&m->requests) != 0)
        drop_head_request(m);
    mpool_free_slip(g_managers, m);
}

int bpr_init_struct(BT_PIPE_READER *reader, const BPR_READ_REQUEST *request)
{
    *reader = BT_PIPE_READER{};
    reader->dest_offset = request->dest_offset;
    reader->file_index = request->file_index;
    // The whole unit is what gets checked for being on disk, even when only some of its bytes are
    // wanted.
    reader->file_range = RANGE{request->unit, 1};
    return 0;
}

int bpr_add_read_bt_range(BT_PIPE_READER *reader, const BT_RANGE *range)
{
    reader->range = *range;
    reader->expected = static_cast<uint32_t>(range->length);
    return 0;
}

// The unit must be on disk; its wanted bytes are read into the caller's
// buffer at the request's place.
int bpr_read_data(BPRM_MANAGER *m)
{
    BT_PIPE_READER *r = &m->reader;
    // A sub-file closed meanwhile (finished or stopped) is read no more.
    if (!bfm_range_is_can_read(&m->bdm->file_manager, r->file_index))
        return -1;
    if (!bfm_range_is_write(&m->bdm->file_manager, r->file_index, &r->file_range))
        return BT_ERR_NOT_WRITTEN;
    r->started = 1;
    return bdr_read_bt_range(&m->bdm->range_switch, &r->range, &kReaderCallbacks, m, &r->reader);
}

void bpr_add_data(void *user, const char *data, uint32_t length)
{
    auto *m = static_cast<BPRM_MANAGER *>(user);
    BT_PIPE_READER *r = &m->reader;
    // The reader never hands over more than the range it was given.
    if (r->got + length > r->expected)
        length = r->expected - r->got;
    // Chunks are laid end to end from dest_offset, so they have to arrive in order.
    memcpy(m->buffer + r->dest_offset + r->got, data, length);
    r->got += length;
}

void bpr_read_data_result_handler(void *user, int32_t result, uint32_t)
{
    auto *m = static_cast<BPRM_MANAGER *>(user);
    // Cleared first, so that bprm_finished does not cancel a reader that has ended and
    // next_request can start another.
    m->reader.reader = nullptr;
    // A short read fails the whole request, even when the reader reports success.
    if (result != 0 || m->reader.got != m->reader.expected) {
        bprm_finished(m, -1);
        return;
    }
    m->read += m->reader.got;
    drop_head_request(m);
    if (m->cancelled)
        bprm_finished(m, -1);
    else
        next_request(m);
}
