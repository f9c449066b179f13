// The file manager's queues and the range variant: every range at its own
// offset, the queued buffers of a list handed to the file thread together as
// one gathered write (neighbouring buffers joined into one system call). The
// block-slot variant places its pieces through file_manager_slots.cpp.
#include <cerrno>
#include <cstring>

#include "asyn_params.h"
#include "data_buffer.h"
#include "fm_internal.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_time.h"
#include "reactor_ops.h"

namespace
{

enum : uint32_t {
    FM_MAX_RETRY = 3,
    // Buffers of one gathered write: a file thread trip per list of a few
    // MiB rather than one per buffer, each trip waiting on the engine thread.
    FM_GATHER_PIECES = 128,
    FM_CLOSE_WRITES_ABOVE = 0x9FFFFF, // larger files drop queued writes at close
    // A sync per write costs a disk flush per few dozen KiB; a block-slot
    // file's write forces it to storage only once this much time or data has
    // gone by, a range file is synced beside its writes once a second or once
    // this much more came, whichever is first. A fast download would otherwise
    // leave the disk (and a virtual disk's host) a whole second's data to
    // store at the close's sync, a wait that nothing overlaps.
    FM_SYNC_INTERVAL_MS = 1000,
    FM_SYNC_BYTES = 16u * 1048576u,
    FM_SYNC_AHEAD_BYTES = 128u * 1048576u,
};

SLAB *g_file_slab;
uint32_t g_live_files;
SLAB *g_op_slab;
int32_t g_open_timeout = -1;
int32_t g_rw_timeout = 15000;
int32_t g_close_timeout = 5000;
int32_t g_max_merge_units = 8;

uint32_t timeout_of(int32_t ms)
{
    return ms < 0 ? MSG_NO_TIMEOUT : static_cast<uint32_t>(ms);
}

FM_OP *op_at(LIST_ITERATOR it)
{
    return reinterpret_cast<FM_OP *>(it->data);
}

// Returns the op's buffer to the pool.
void release_op_data(FM_OP *op)
{
    if (op->node != nullptr)
        drop_buffer_from_range_buffer(op->node);
    op->data = nullptr;
}

// Drops the head write; the last of a list reports the list. The record
// leaves the queue before the completion runs, which may queue more.
void complete_head_write(TMP_FILE *file, int32_t result)
{
    FM_OP *op = fm_head_of(&file->write_queue);
    release_op_data(op);
    FM_OP done = *op;
    fm_pop_head(&file->write_queue);
    if (!done.last)
        return;
    reinterpret_cast<fm_write_callback>(done.callback)(file, done.user_data, done.list, result);
    list_clear(done.list);
    ov_free(done.list);
}

int32_t io_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);
int32_t open_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);

int post_open(TMP_FILE *file, uint64_t size)
{
    char path[OV_MAX_PATH];
    fm_get_file_full_path(file, path);
    // A block-slot file grows slot by slot (each new slot checks the free
    // space) and may pass the file size: it is opened unsized.
    OPEN_PARAM params = {path, ov_strlen(path), OPEN_MODE_CREATE, file->mode ? 0 : size, 0};
    file->creating = 1;
    int ret = fm_post_file_op(file, OP_OPEN, &params, timeout_of(g_open_timeout), open_done,
                              &file->open_msg_id);
    if (ret != 0)
        file->creating = 0;
    return ret;
}

void free_file(TMP_FILE *file)
{
    fm_slot_free(file);
    ov_free(file->pieces);
    mpool_free_slip(g_file_slab, file);
    --g_live_files;
}

int32_t close_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    TMP_FILE *file = reinterpret_cast<TMP_FILE *>(info->user_data);
    file->close_callback(file, file->close_user_data, result);
    free_file(file);
    return 0;
}

// Issues the close once nothing is queued or in flight.
void try_close(TMP_FILE *file)
{
    if (!file->closing || file->close_posted || file->writing || file->reading || file->syncing ||
        list_size(&file->write_queue) || list_size(&file->read_queue))
        return;
    if (file->creating) {
        // The open answers first (as cancelled); its completion comes back here.
        cancel_message_by_msgid(file->open_msg_id);
        return;
    }
    file->close_posted = 1;
    if (file->handle < 0) {
        MSG_INFO info = {};
        info.kind = 2;
        info.user_data = reinterpret_cast<uintptr_t>(file);
        post_message(&info, close_done, 1, 0, nullptr);
        return;
    }
    fm_post_file_op(file, OP_CLOSE, nullptr, timeout_of(g_close_timeout), close_done, nullptr);
}

// A resize at the head of the write queue: close, empty when shrinking,
// open again at the new size.
int32_t resize_closed(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    TMP_FILE *file = reinterpret_cast<TMP_FILE *>(info->user_data);
    file->handle = -1;
    // The size on disk, not the one recorded (the record may already hold
    // the new size): a longer file would not open at the new size. It is
    // emptied rather than deleted and made anew: the download holds this
    // file (its claim locks it), and a new one would be nobody's.
    char path[OV_MAX_PATH];
    fm_get_file_full_path(file, path);
    uint64_t on_disk = 0;
    if (ov_get_file_size_and_modified_time(path, &on_disk, nullptr) == 0 &&
        file->new_size < on_disk)
        ov_truncate(path, 0);
    file->file_size = file->new_size;
    int ret = post_open(file, file->new_size);
    if (ret != 0) {
        MSG_INFO again = *info;
        open_done(&again, ret, 0, 0, 0);
    }
    return 0;
}

void start_resize(TMP_FILE *file)
{
    file->reopening = 1;
    file->writing = 1;
    int ret = fm_post_file_op(file, OP_CLOSE, nullptr, timeout_of(g_close_timeout), resize_closed,
                              nullptr);
    if (ret != 0) {
        MSG_INFO info = {};
        info.user_data = reinterpret_cast<uintptr_t>(file);
        resize_closed(&info, ret, 0, 0, 0);
    }
}

int32_t open_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    TMP_FILE *file = reinterpret_cast<TMP_FILE *>(info->user_data);
    file->creating = 0;
    if (result == 0)
        file->handle = info->device_id;
    bool resize = file->reopening != 0;
    if (resize) {
        file->reopening = 0;
        file->writing = 0;
        fm_pop_head(&file->write_queue);
    }
    if (result == 0 && file->closing == 0)
        file->created = 1;
    int32_t reported = file->closing ? FM_ERR_OPEN_AFTER_CLOSE : result;
    if (file->open_callback != nullptr)
        file->open_callback(file, file->open_user_data, reported);
    fm_pump(file);
    return 0;
}

// Whether a write's buffer continues the one before it in the file, so that
// both go out in one system call: whole units only, within the units one
// joined write may cover (run_units counts the run so far).
bool joins_run(const FM_OP *before, const FM_OP *op, uint32_t run_units)
{
    const RANGE_DATA_BUFFER *a = before->node;
    const RANGE_DATA_BUFFER *b = op->node;
    return static_cast<uint64_t>(a->index) + a->count == b->index &&
           a->data_length == a->count * get_data_unit_size() &&
           static_cast<uint64_t>(run_units) + b->count <= static_cast<uint64_t>(g_max_merge_units);
}

// Gathers the head write and the writes after it, up to the end of the
// head's list, into the file's pieces: one trip to the file thread for them
// all, no copy. Answers the bytes; file->flight_ops counts the writes.
uint32_t gather_writes(TMP_FILE *file)
{
    LIST *queue = &file->write_queue;
    uint32_t count = 0, run_units = 0;
    uint64_t bytes = 0;
    const FM_OP *before = nullptr;
    for (LIST_ITERATOR it = list_begin(queue); it != list_end(queue) && count < FM_GATHER_PIECES;
         it = list_next(it)) {
        const FM_OP *op = op_at(it);
        if (op->kind != FM_OP_WRITE || op->cancelled || bytes + op->length > 0xFFFFFFFFull)
            break;
        bool joins = before != nullptr && joins_run(before, op, run_units);
        run_units = joins ? run_units + op->node->count : op->node->count;
        file->pieces[count++] = OV_FILE_PIECE{op->data, op->length, joins ? 1u : 0u, op->offset};
        bytes += op->length;
        before = op;
        if (op->last)
            break;
    }
    file->gather = OV_FILE_PIECES{file->pieces, count};
    file->flight_ops = count;
    return static_cast<uint32_t>(bytes);
}

// Fails the head write and every queued write up to the end of its list.
void fail_list(TMP_FILE *file, int32_t result)
{
    while (FM_OP *op = fm_head_of(&file->write_queue)) {
        bool last = op->last;
        complete_head_write(file, result);
        if (last)
            break;
    }
}

// Whether the next write forces the file (and so every earlier write) to
// storage. Once the last sync is old, the write that ends a list does: the
// list's completion then finds every write stored, so the config file can
// claim them (a sync in the middle of a list left its end unsynced, and the
// config file was saved only at the close). Any write does when much data
// waits, and while closing, so that the close's last save claims every write.
bool write_must_sync(const TMP_FILE *file, const FM_OP *op)
{
    if (file->mode == 0 && !file->closing)
        return false; // synced beside the writes (fm_start_sync)
    uint32_t now = 0;
    ov_time_ms(&now);
    bool ends_list = op->last && op->progress + op->piece >= op->length;
    return file->closing || file->unsynced_bytes + op->piece >= FM_SYNC_BYTES ||
           (ends_list && now - file->last_sync_ms >= FM_SYNC_INTERVAL_MS);
}

void note_synced(TMP_FILE *file)
{
    file->unsynced_bytes = 0;
    ov_time_ms(&file->last_sync_ms);
}

void pump_writes(TMP_FILE *file)
{
    while (!file->writing && file->handle >= 0 && !file->creating) {
        FM_OP *op = fm_head_of(&file->write_queue);
        if (op == nullptr)
            return;
        if (op->kind == FM_OP_RESIZE && op->cancelled) {
            fm_pop_head(&file->write_queue); // a later resize replaced it
            continue;
        }
        if (op->kind == FM_OP_RESIZE) {
            if (file->reading || file->syncing)
                return; // the resize waits for the read or sync in flight
            start_resize(file);
            return;
        }
        if (op->kind == FM_OP_MOVE) {
            fm_slot_start_move(file, op);
            return;
        }
        if (op->cancelled) {
            complete_head_write(file, FM_ERR_WRITE_CANCELLED);
            continue;
        }
        FILE_IO_PARAM params = {};
        if (file->mode == 0) {
            params.len = gather_writes(file);
            params.buffer = reinterpret_cast<char *>(&file->gather);
            params.no_sync = FILE_IO_GATHER;
        } else {
            int ret = fm_slot_place_write(file, op);
            if (ret == FM_MOVE_QUEUED)
                continue;
            if (ret != 0) {
                fail_list(file, ret);
                continue;
            }
            params = FILE_IO_PARAM{
                op->data + op->progress, op->piece, op->offset, 0, 0, nullptr, nullptr};
            file->flight_ops = 1;
        }
        file->write_syncs = write_must_sync(file, op) ? 1 : 0;
        if (!file->write_syncs)
            params.no_sync |= FILE_IO_NO_SYNC;
        file->writing = 1;
        int ret =
            fm_post_file_op(file, OP_WRITE, &params, timeout_of(g_rw_timeout), io_done, nullptr);
        if (ret != 0) {
            file->writing = 0;
            file->flight_ops = 0;
            fail_list(file, ret);
        }
    }
}

// Drops the head read and reports it.
void complete_head_read(TMP_FILE *file, int32_t result, uint32_t bytes)
{
    FM_OP *op = fm_head_of(&file->read_queue);
    RANGE_DATA_BUFFER *node = op->node;
    fm_read_callback callback = reinterpret_cast<fm_read_callback>(op->callback);
    void *user_data = op->user_data;
    fm_pop_head(&file->read_queue);
    callback(file, user_data, node, result, bytes);
}

void pump_reads(TMP_FILE *file)
{
    while (!file->reading && file->handle >= 0 && !file->creating && !file->reopening) {
        FM_OP *op = fm_head_of(&file->read_queue);
        if (op == nullptr)
            return;
        if (op->cancelled) {
            complete_head_read(file, FM_ERR_READ_CANCELLED, 0);
            continue;
        }
        int ret = 0;
        if (file->mode == 0)
            op->piece = op->length;
        else
            ret = fm_slot_locate_read(file, op);
        if (ret == 0) {
            FILE_IO_PARAM params = {
                op->data + op->progress, op->piece, op->offset, 0, 0, nullptr, nullptr};
            file->reading = 1;
            ret =
                fm_post_file_op(file, OP_READ, &params, timeout_of(g_rw_timeout), io_done, nullptr);
        }
        if (ret != 0) {
            file->reading = 0;
            complete_head_read(file, ret, 0);
        }
    }
}

// The writes of a gathered write that reached the file in full leave the
// queue (the last of a list reports it). Answers the first that did not,
// which stays at the head, or null. The count is taken first: the list's
// completion may already send the next gathered write.
FM_OP *complete_gathered(TMP_FILE *file, uint32_t done)
{
    uint32_t count = file->gather.count;
    uint64_t covered = 0;
    for (uint32_t i = 0; i < count; ++i) {
        FM_OP *op = fm_head_of(&file->write_queue);
        covered += op->length;
        if (covered > done)
            return op;
        complete_head_write(file, 0);
    }
    return nullptr;
}

void write_done(TMP_FILE *file, FM_OP *op, int32_t result, uint32_t done)
{
    file->writing = 0;
    file->flight_ops = 0;
    // Whatever reached the file counts, also from a failed or short write.
    file->unsynced_bytes += done;
    if (result == 0 && file->write_syncs)
        note_synced(file);
    if (file->mode == 0) {
        // A sync that fails after every piece was written leaves the writes
        // complete and unsynced: nothing claims them until a sync succeeds.
        op = complete_gathered(file, done);
        if (op == nullptr)
            return;
        if (result == 0)
            result = FM_ERR_SHORT_IO;
    } else if (result == 0 && done < op->piece) {
        result = FM_ERR_SHORT_IO;
    }
    if (fm_retry_again(file, op, result))
        return; // retried from the head at once
    if (result != 0) {
        fail_list(file, result);
        return;
    }
    op->retry = 0;
    op->progress += op->piece;
    if (op->progress < op->length)
        return; // the buffer's next block piece goes out from the head
    complete_head_write(file, 0);
}

void read_done(TMP_FILE *file, FM_OP *op, int32_t result, uint32_t done)
{
    file->reading = 0;
    if (result == REACTOR_ERR_END_OF_FILE || (result == 0 && done < op->piece))
        result = FM_ERR_SHORT_IO;
    if (fm_retry_again(file, op, result))
        return;
    if (result == 0) {
        op->retry = 0;
        op->progress += op->piece;
        if (op->progress < op->length)
            return;
    }
    complete_head_read(file, result, result == 0 ? op->length : 0);
}

int32_t io_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    TMP_FILE *file = reinterpret_cast<TMP_FILE *>(info->user_data);
    uint32_t done = static_cast<FILE_IO_PARAM *>(info->params)->done;
    if (info->operation_type == OP_WRITE)
        write_done(file, fm_head_of(&file->write_queue), result, done);
    else
        read_done(file, fm_head_of(&file->read_queue), result, done);
    fm_pump(file);
    return 0;
}

int32_t sync_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    TMP_FILE *file = reinterpret_cast<TMP_FILE *>(info->user_data);
    file->syncing = 0;
    if (result == 0) // writes that completed meanwhile stay unsynced
        file->unsynced_bytes -=
            file->sync_covers < file->unsynced_bytes ? file->sync_covers : file->unsynced_bytes;
    fm_sync_callback callback = file->sync_callback;
    file->sync_callback = nullptr;
    if (callback != nullptr)
        callback(file, file->sync_user_data, result);
    fm_pump(file);
    return 0;
}

uint32_t write_ops_in_flight(const TMP_FILE *file)
{
    if (!file->writing)
        return 0;
    return file->flight_ops != 0 ? file->flight_ops : 1; // a resize or a move
}

// Marks queued operations that are not in flight (the first in_flight ones
// are) as cancelled, except moves, which carry the only copy of a block.
void cancel_queue(LIST *queue, uint32_t in_flight)
{
    LIST_ITERATOR it = list_begin(queue);
    for (; in_flight != 0 && it != list_end(queue); --in_flight)
        it = list_next(it);
    for (; it != list_end(queue); it = list_next(it))
        if (!op_at(it)->owns_data)
            op_at(it)->cancelled = true;
}

} // namespace

FM_OP *fm_head_of(LIST *queue)
{
    return list_size(queue) ? op_at(list_begin(queue)) : nullptr;
}

int fm_new_op(uint16_t kind, FM_OP **out)
{
    void *object = nullptr;
    if (mpool_get_slip(g_op_slab, &object) != 0 || object == nullptr)
        return OV_ERR_NO_MEMORY;
    *out = static_cast<FM_OP *>(object);
    **out = FM_OP{};
    (*out)->kind = kind;
    return 0;
}

void fm_free_op(FM_OP *op)
{
    mpool_free_slip(g_op_slab, op);
}

void fm_pop_head(LIST *queue)
{
    FM_OP *op = fm_head_of(queue);
    list_erase(queue, list_begin(queue));
    fm_free_op(op);
}

int fm_post_file_op(TMP_FILE *file, uint16_t operation, void *params, uint32_t timeout,
                    MSG_CALLBACK handler, uint32_t *id)
{
    MSG_INFO info = {};
    info.device_id = file->handle;
    info.kind = 2;
    info.device_type = DEVICE_FILE;
    info.operation_type = operation;
    info.params = params;
    info.user_data = reinterpret_cast<uintptr_t>(file);
    return post_message(&info, handler, 1, timeout, id);
}

void fm_fail_list(TMP_FILE *file, int32_t result)
{
    fail_list(file, result);
}

void fm_pump(TMP_FILE *file)
{
    pump_writes(file);
    pump_reads(file);
    try_close(file);
}

bool fm_retry_again(const TMP_FILE *file, FM_OP *op, int32_t result)
{
    if (result == 0 || result == FM_ERR_SHORT_IO)
        return false;
    // A block-slot piece on a full disk fails at once.
    if (file->mode != 0 && result == ENOSPC)
        return false;
    return ++op->retry < FM_MAX_RETRY;
}

int fm_open_to_read(const TMP_FILE *file, int32_t *fd)
{
    char path[OV_MAX_PATH];
    fm_get_file_full_path(file, path);
    return ov_open_ex(path, OV_OPEN_READ_ONLY, fd);
}

int fm_pread_fully(int32_t fd, char *buffer, uint32_t length, uint64_t offset)
{
    uint32_t done = 0;
    int ret = 0;
    while (ret == 0 && done < length) {
        uint32_t n = 0;
        ret = ov_pread(fd, buffer + done, length - done, offset + done, &n);
        if (ret == 0 && n == 0)
            ret = FM_ERR_SHORT_IO;
        done += n;
    }
    return ret;
}

int init_file_manager_module(void)
{
    g_open_timeout = -1;
    g_rw_timeout = 15000;
    g_close_timeout = 5000;
    g_max_merge_units = 8;
    settings_get_int_item("file_manager.open_file_timeout", &g_open_timeout);
    settings_get_int_item("file_manager.rw_file_timeout", &g_rw_timeout);
    settings_get_int_item("file_manager.close_file_timeout", &g_close_timeout);
    settings_get_int_item("file_manager.max_merge_range_num", &g_max_merge_units);
    if (g_max_merge_units < 1)
        g_max_merge_units = 1;
    int ret = mpool_create_slab_once(&g_file_slab, sizeof(TMP_FILE), 8);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_op_slab, sizeof(FM_OP), 32);
    if (ret != 0)
        uninit_file_manager_module();
    return ret;
}

int uninit_file_manager_module(void)
{
    mpool_destory_slab_once(&g_op_slab);
    mpool_destory_slab_once(&g_file_slab);
    return 0;
}

int fm_create_file_struct(const char *file_name, const char *folder, uint64_t size, void *user_data,
                          fm_open_callback callback, TMP_FILE **out, uint32_t mode)
{
    if (file_name == nullptr || folder == nullptr || callback == nullptr || out == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t name_length = ov_strlen(file_name);
    uint32_t folder_length = ov_strlen(folder);
    if (name_length == 0 || name_length > FM_MAX_NAME || folder_length >= FM_MAX_FOLDER)
        return OV_ERR_INVALID_ARGUMENT;
    void *object = nullptr;
    if (mpool_get_slip(g_file_slab, &object) != 0 || object == nullptr)
        return OV_ERR_NO_MEMORY;
    ++g_live_files;
    TMP_FILE *file = static_cast<TMP_FILE *>(object);
    memset(file, 0, sizeof(*file));
    memcpy(file->file_name, file_name, name_length);
    file->name_length = name_length;
    memcpy(file->folder, folder, folder_length);
    file->folder_length = folder_length;
    file->file_size = size;
    file->new_size = size;
    ov_time_ms(&file->last_sync_ms); // nothing written yet: as good as synced
    file->handle = -1;
    file->mode = mode;
    file->parked_block = FM_NO_BLOCK;
    file->vacant_slot = FM_NO_BLOCK;
    if (mode == 0) {
        void *pieces = nullptr;
        if (ov_malloc(FM_GATHER_PIECES * sizeof(OV_FILE_PIECE), &pieces) != 0 ||
            pieces == nullptr) {
            free_file(file);
            return OV_ERR_NO_MEMORY;
        }
        file->pieces = static_cast<OV_FILE_PIECE *>(pieces);
    }
    list_init(&file->read_queue);
    list_init(&file->write_queue);
    file->open_callback = callback;
    file->open_user_data = user_data;
    int ret = post_open(file, size);
    if (ret != 0) {
        free_file(file);
        return ret;
    }
    *out = file;
    return 0;
}

uint32_t fm_live_file_count(void)
{
    return g_live_files;
}

int fm_file_is_created(const TMP_FILE *file)
{
    return file != nullptr && file->created;
}

int fm_has_unsynced_data(const TMP_FILE *file)
{
    return file != nullptr && file->unsynced_bytes != 0;
}

int fm_sync_file(TMP_FILE *file)
{
    if (!fm_has_unsynced_data(file))
        return 0;
    // A descriptor of its own, as a reader has: the file's may be closing on
    // a file thread; the sync stores the data whatever descriptor wrote it.
    int32_t fd = -1;
    int ret = fm_open_to_read(file, &fd);
    if (ret != 0)
        return ret;
    ret = ov_sync_file(fd);
    ov_close_ex(fd);
    if (ret == 0)
        note_synced(file);
    return ret;
}

int fm_sync_due(const TMP_FILE *file)
{
    if (file == nullptr || file->mode != 0 || file->syncing || file->closing || file->handle < 0 ||
        file->creating || file->reopening || file->unsynced_bytes == 0)
        return 0;
    uint32_t now = 0;
    ov_time_ms(&now);
    return now - file->last_sync_ms >= FM_SYNC_INTERVAL_MS ||
           file->unsynced_bytes >= FM_SYNC_AHEAD_BYTES;
}

int fm_start_sync(TMP_FILE *file, void (*after_sync)(void *arg, int32_t result), void *after_arg,
                  fm_sync_callback callback, void *user_data)
{
    if (!fm_sync_due(file) || callback == nullptr)
        return FM_ERR_UNAVAILABLE;
    // A write of nothing that syncs: the file thread forces the file, then
    // does the caller's work that must follow.
    FILE_IO_PARAM params = {nullptr, 0, 0, 0, 0, after_sync, after_arg};
    file->syncing = 1;
    int ret = fm_post_file_op(file, OP_WRITE, &params, MSG_NO_TIMEOUT, sync_done, nullptr);
    if (ret != 0) {
        file->syncing = 0;
        return ret;
    }
    file->sync_covers = file->unsynced_bytes;
    ov_time_ms(&file->last_sync_ms);
    file->sync_callback = callback;
    file->sync_user_data = user_data;
    return 0;
}

int fm_get_file_full_path(const TMP_FILE *file, char *path)
{
    memcpy(path, file->folder, file->folder_length);
    memcpy(path + file->folder_length, file->file_name, file->name_length);
    path[file->folder_length + file->name_length] = '\0';
    return 0;
}

int fm_file_write_buffer_list(TMP_FILE *file, LIST *list, fm_write_callback callback,
                              void *user_data)
{
    if (file == nullptr || list == nullptr || callback == nullptr || list_size(list) == 0)
        return OV_ERR_INVALID_ARGUMENT;
    if (file->closing)
        return FM_ERR_UNAVAILABLE;
    void *memory = nullptr;
    if (ov_malloc(sizeof(LIST), &memory) != 0 || memory == nullptr)
        return OV_ERR_NO_MEMORY;
    LIST *holder = static_cast<LIST *>(memory);
    list_init(holder);
    // Every operation record first, so that a shortage changes nothing.
    LIST ops;
    list_init(&ops);
    uint32_t unit = get_data_unit_size();
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        FM_OP *op = nullptr;
        if (fm_new_op(FM_OP_WRITE, &op) != 0 || list_push(&ops, reinterpret_cast<uintptr_t>(op))) {
            if (op != nullptr)
                fm_free_op(op);
            for (LIST_ITERATOR o = list_begin(&ops); o != list_end(&ops); o = list_next(o))
                fm_free_op(op_at(o));
            list_clear(&ops);
            ov_free(holder);
            return OV_ERR_NO_MEMORY;
        }
        RANGE_DATA_BUFFER *node = reinterpret_cast<RANGE_DATA_BUFFER *>(it->data);
        op->node = node;
        op->list = holder;
        op->data = node->buffer;
        op->length = node->data_length;
        op->offset = static_cast<uint64_t>(node->index) * unit;
        op->callback = reinterpret_cast<void *>(callback);
        op->user_data = user_data;
    }
    op_at(list_prev(list_end(&ops)))->last = true;
    list_cat_and_clear(holder, list);
    list_cat_and_clear(&file->write_queue, &ops);
    fm_pump(file);
    return 0;
}

int fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_callback callback,
                             void *user_data)
{
    if (file == nullptr || node == nullptr || callback == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (file->closing)
        return FM_ERR_UNAVAILABLE;
    FM_OP *op = nullptr;
    int ret = fm_new_op(FM_OP_READ, &op);
    if (ret != 0)
        return ret;
    op->node = node;
    op->data = node->buffer;
    op->length = node->data_length;
    op->offset = static_cast<uint64_t>(node->index) * get_data_unit_size();
    op->callback = reinterpret_cast<void *>(callback);
    op->user_data = user_data;
    ret = list_push(&file->read_queue, reinterpret_cast<uintptr_t>(op));
    if (ret != 0) {
        fm_free_op(op);
        return ret;
    }
    fm_pump(file);
    return 0;
}

int fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node)
{
    if (file == nullptr || node == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (file->mode != 0)
        return fm_slot_syn_read(file, node);
    int32_t fd = -1;
    int ret = fm_open_to_read(file, &fd);
    if (ret != 0)
        return ret;
    ret = fm_pread_fully(fd, node->buffer, node->data_length,
                         static_cast<uint64_t>(node->index) * get_data_unit_size());
    ov_close_ex(fd);
    return ret;
}

int fm_init_file_info(TMP_FILE *file, uint64_t size, uint32_t block_size)
{
    if (file == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (file->mode != 0)
        return fm_slot_init(file, size, block_size);
    file->file_size = size;
    return 0;
}

int fm_change_file_size(TMP_FILE *file, uint64_t size, void *user_data, fm_open_callback callback)
{
    if (file == nullptr || callback == nullptr || file->mode != 0)
        return OV_ERR_INVALID_ARGUMENT; // a block-slot file keeps its size
    if (file->closing)
        return FM_ERR_UNAVAILABLE;
    if (size == file->new_size)
        return 0;
    FM_OP *op = nullptr;
    int ret = fm_new_op(FM_OP_RESIZE, &op);
    if (ret != 0)
        return ret;
    ret = list_push(&file->write_queue, reinterpret_cast<uintptr_t>(op));
    if (ret != 0) {
        fm_free_op(op);
        return ret;
    }
    cancel_queue(&file->write_queue, write_ops_in_flight(file));
    cancel_queue(&file->read_queue, file->reading);
    op->cancelled = false;
    file->new_size = size;
    file->open_callback = callback;
    file->open_user_data = user_data;
    fm_pump(file);
    return 0;
}

int fm_close(TMP_FILE *file, fm_close_callback callback, void *user_data)
{
    if (file == nullptr || callback == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (file->closing)
        return FM_ERR_UNAVAILABLE;
    file->closing = 1;
    file->close_callback = callback;
    file->close_user_data = user_data;
    if (file->file_size > FM_CLOSE_WRITES_ABOVE)
        cancel_queue(&file->write_queue, write_ops_in_flight(file));
    cancel_queue(&file->read_queue, file->reading);
    fm_pump(file);
    return 0;
}
