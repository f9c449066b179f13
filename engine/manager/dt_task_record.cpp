// Task records: byte forms, pools, allocation and the field setters.
#include "dt_task_record.h"

#include <cstring>

#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "ov_byte_order.h"
#include "ov_file.h"
#include "ov_mem.h"

// Backs task records with fixed-size memory pools, converts them to and from little-endian bytes
// and passes field changes through one marking step. dt_init_slabs has to run before anything is
// allocated. A DT_TASK comes from one pool and points to an info from another, which is either
// compact or a full one that owns its strings and is registered in the info cache. Setters write
// the info, then note a change bit on the task and clear this flag, so 0 here means a save pass is
// due.
uint8_t g_have_changed_task = 1;

namespace
{

SLAB *g_task_slab = nullptr;
SLAB *g_task_info_slab = nullptr;
SLAB *g_bt_task_slab = nullptr;
SLAB *g_p2sp_task_slab = nullptr;
SLAB *g_bt_running_file_slab = nullptr;

// Takes one element from a pool and clears it, since later code relies on null pointers and zero
// fields in a new record. The pool is not asked for its element size, so size must match the one
// given in dt_init_slabs.
int zeroed_slip(SLAB *pool, uint32_t size, void **out)
{
    int ret = mpool_get_slip(pool, out);
    if (ret == 0)
        memset(*out, 0, size);
    return ret;
}

void free_string(char **text)
{
    if (*text != nullptr)
        ov_free(*text);
    *text = nullptr;
}

void free_bytes(void *bytes)
{
    if (bytes != nullptr)
        ov_free(bytes);
}

// Every setter marks the list as needing a save pass.
void mark_change(DT_TASK *task, uint32_t bits)
{
    // Bits accumulate, so several changes made before a save are all still known when it comes.
    task->change_bits |= bits;
    g_have_changed_task = 0;
}

} // namespace

// The record takes 72 bytes, the last field being 4 bytes at offset 68. Offsets are fixed by hand
// and must stay in step with dt_decode_task_info; writing field by field keeps struct padding and
// host byte order out of the stored form.
void dt_encode_task_info(const DT_TASK_INFO *info, uint8_t *out)
{
    ov_store_le32(out, info->task_id);
    ov_store_le16(out + 4, info->flags);
    // Path and name lengths get one byte each, so 255 is the largest that survives; the URL and
    // referrer lengths get two.
    out[6] = info->path_length;
    out[7] = info->name_length;
    ov_store_le16(out + 8, info->url_length);
    ov_store_le16(out + 10, info->referrer_length);
    ov_store_le32(out + 12, info->user_data_length);
    // The eigenvalue has the 20 bytes from 16 to 35, as the file size starts at 36.
    memcpy(out + 16, info->eigenvalue, DT_EIGENVALUE_SIZE);
    ov_store_le64(out + 36, info->file_size);
    ov_store_le64(out + 44, info->downloaded_size);
    ov_store_le32(out + 52, info->start_time);
    ov_store_le32(out + 56, info->finish_time);
    ov_store_le32(out + 60, info->failed_code);
    ov_store_le32(out + 64, info->bt_file_count);
    ov_store_le32(out + 68, info->file_name_eigenvalue);
}

void dt_decode_task_info(const uint8_t *in, DT_TASK_INFO *info)
{
    info->task_id = ov_load_le32(in);
    info->flags = ov_load_le16(in + 4);
    info->path_length = in[6];
    info->name_length = in[7];
    info->url_length = ov_load_le16(in + 8);
    info->referrer_length = ov_load_le16(in + 10);
    info->user_data_length = ov_load_le32(in + 12);
    memcpy(info->eigenvalue, in + 16, DT_EIGENVALUE_SIZE);
    info->file_size = ov_load_le64(in + 36);
    info->downloaded_size = ov_load_le64(in + 44);
    info->start_time = ov_load_le32(in + 52);
    info->finish_time = ov_load_le32(in + 56);
    info->failed_code = ov_load_le32(in + 60);
    info->bt_file_count = ov_load_le32(in + 64);
    info->file_name_eigenvalue = ov_load_le32(in + 68);
}

// A sub-file record takes 24 bytes, with the same offsets as in dt_decode_bt_sub_file.
void dt_encode_bt_sub_file(const DT_BT_SUB_FILE *file, uint8_t *out)
{
    ov_store_le16(out, file->file_index);
    ov_store_le16(out + 2, file->state);
    ov_store_le64(out + 4, file->file_size);
    ov_store_le64(out + 12, file->downloaded_size);
    ov_store_le32(out + 20, file->failed_code);
}

void dt_decode_bt_sub_file(const uint8_t *in, DT_BT_SUB_FILE *file)
{
    file->file_index = ov_load_le16(in);
    file->state = ov_load_le16(in + 2);
    file->file_size = ov_load_le64(in + 4);
    file->downloaded_size = ov_load_le64(in + 12);
    file->failed_code = ov_load_le32(in + 20);
}

int dt_init_slabs(void)
{
    struct {
        SLAB **pool;
        uint32_t size;
        uint32_t count;
    } const pools[] = {
        {&g_task_info_slab, sizeof(DT_TASK_INFO), 16},
        {&g_task_slab, sizeof(DT_TASK), 16},
        {&g_bt_task_slab, sizeof(DT_BT_TASK_INFO), 1},
        {&g_p2sp_task_slab, sizeof(DT_P2SP_TASK_INFO), 3},
        {&g_bt_running_file_slab, sizeof(DT_BT_RUNNING_FILE), 1},
    };
    for (const auto &p : pools) {
        int ret = mpool_create_slab_once(p.pool, p.size, p.count);
        if (ret != 0) {
            // A failure part way tears down all five pools, including those the loop has not
            // reached, so the caller has nothing to undo.
            dt_uninit_slabs();
            return ret;
        }
    }
    return 0;
}

void dt_uninit_slabs(void)
{
    mpool_destory_slab_once(&g_bt_running_file_slab);
    mpool_destory_slab_once(&g_p2sp_task_slab);
    mpool_destory_slab_once(&g_bt_task_slab);
    mpool_destory_slab_once(&g_task_slab);
    mpool_destory_slab_once(&g_task_info_slab);
}

int dt_task_malloc(DT_TASK **out)
{
    return zeroed_slip(g_task_slab, sizeof(DT_TASK), reinterpret_cast<void **>(out));
}

int dt_task_free(DT_TASK *task)
{
    return mpool_free_slip(g_task_slab, task);
}

int dt_task_info_malloc(DT_TASK_INFO **out)
{
    return zeroed_slip(g_task_info_slab, sizeof(DT_TASK_INFO), reinterpret_cast<void **>(out));
}

int dt_task_info_free(DT_TASK_INFO *info)
{
    return mpool_free_slip(g_task_info_slab, info);
}

// Hands out a full info that is already in the cache. If registering fails, the element goes back
// to its pool and *out is null, so no half-registered info gets out. Only the full flag is set
// here; dt_uninit_task_info later needs it to choose the right pool.
int dt_p2sp_task_malloc(DT_P2SP_TASK_INFO **out)
{
    int ret =
        zeroed_slip(g_p2sp_task_slab, sizeof(DT_P2SP_TASK_INFO), reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    (*out)->info.flags = DT_FLAG_FULL;
    ret = dt_add_task_info_to_cache(&(*out)->info);
    if (ret != 0) {
        mpool_free_slip(g_p2sp_task_slab, *out);
        *out = nullptr;
    }
    return ret;
}

// Works like dt_p2sp_task_malloc, but also stores the BitTorrent type in the flags, because
// dt_uninit_task_info tells the two kinds of full info apart by it.
int dt_bt_task_malloc(DT_BT_TASK_INFO **out)
{
    int ret = zeroed_slip(g_bt_task_slab, sizeof(DT_BT_TASK_INFO), reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    (*out)->info.flags = (uint16_t)(DT_FLAG_FULL | (uint16_t)DT_TYPE_BT);
    ret = dt_add_task_info_to_cache(&(*out)->info);
    if (ret != 0) {
        mpool_free_slip(g_bt_task_slab, *out);
        *out = nullptr;
    }
    return ret;
}

int dt_bt_running_file_malloc(DT_BT_RUNNING_FILE **out)
{
    int ret = zeroed_slip(g_bt_running_file_slab, sizeof(DT_BT_RUNNING_FILE),
                          reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    // Zeroing alone would leave index 0 in each slot, which looks the same as a slot holding file
    // 0; 0xFFFF marks it as holding none.
    for (DT_BT_SUB_FILE &slot : (*out)->slots) {
        slot.file_index = 0xFFFF;
        slot.file_size = 1024;
    }
    return 0;
}

int dt_bt_running_file_free(DT_BT_RUNNING_FILE *file)
{
    free_bytes(file->file_indexes);
    free_bytes(file->ended);
    return mpool_free_slip(g_bt_running_file_slab, file);
}

// The task keeps the info pointer itself, not a copy. read_fd must become -1 because the zeroed
// value 0 is a valid descriptor, which dt_uninit_task would close.
int dt_init_task(DT_TASK_INFO *info, DT_TASK **out)
{
    int ret = dt_task_malloc(out);
    if (ret == 0) {
        (*out)->info = info;
        (*out)->read_fd = -1;
    }
    return ret;
}

// Releases the task and its open read descriptor but not its info. A caller that is done with both
// has to fetch task->info first and pass it to dt_uninit_task_info.
void dt_uninit_task(DT_TASK *task)
{
    if (task->read_fd >= 0)
        ov_close_ex(task->read_fd);
    dt_task_free(task);
}

// Accepts null. A compact info owns nothing and goes straight back to its pool; a full one also
// gives up its strings and buffers. The casts rely on the common info being the first member of
// both full types.
void dt_uninit_task_info(DT_TASK_INFO *info)
{
    if (info == nullptr)
        return;
    if (!dt_info_is_full(info)) {
        dt_task_info_free(info);
        return;
    }
    // The cache entry goes first, while the info is still intact, so the cache is not left
    // pointing to freed memory.
    dt_remove_task_info_from_cache(info);
    if (dt_info_type(info) == DT_TYPE_BT) {
        DT_BT_TASK_INFO *bt = reinterpret_cast<DT_BT_TASK_INFO *>(info);
        free_string(&bt->path);
        free_string(&bt->name);
        free_string(&bt->seed_path);
        free_bytes(bt->user_data);
        free_bytes(bt->file_indexes);
        free_bytes(bt->sub_files);
        mpool_free_slip(g_bt_task_slab, bt);
        return;
    }
    DT_P2SP_TASK_INFO *p2sp = reinterpret_cast<DT_P2SP_TASK_INFO *>(info);
    free_string(&p2sp->path);
    free_string(&p2sp->name);
    free_string(&p2sp->url);
    free_string(&p2sp->referrer);
    free_bytes(p2sp->user_data);
    mpool_free_slip(g_p2sp_task_slab, p2sp);
}

// The text needs no terminator, as one is added. Length 0 succeeds with a null *out rather than an
// empty string, so readers of the copy must expect null.
int dt_copy_string(const char *text, uint32_t length, char **out)
{
    *out = nullptr;
    if (length == 0)
        return 0;
    int ret = ov_malloc(length + 1, reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    memcpy(*out, text, length);
    (*out)[length] = '\0';
    return 0;
}

uint32_t dt_get_task_type(const DT_TASK *task)
{
    return dt_info_type(task->info);
}

// The deleted flag wins over the state bits, which stay in the flags beneath it. Otherwise the
// state is the four bits from bit 4 up: 0x30 there reads as state 3.
uint32_t dt_get_task_state(const DT_TASK *task)
{
    if (task->info->flags & DT_FLAG_DELETED)
        return DT_STATE_DELETED;
    return (task->info->flags & DT_FLAG_STATE_MASK) >> 4;
}

void dt_set_task_state(DT_TASK *task, uint32_t state)
{
    // Deletion is a flag of its own, so the earlier state bits are kept, and this path neither
    // sets state_unreported nor reaches the scheduler call.
    if (state == DT_STATE_DELETED) {
        task->info->flags |= DT_FLAG_DELETED;
        mark_change(task, DT_CHANGE_DELETED);
        return;
    }
    // Only the state bits are replaced; type and other flags survive. State 3 is stored as 3 << 4
    // = 0x30.
    task->info->flags =
        (uint16_t)((task->info->flags & ~DT_FLAG_STATE_MASK) | ((state & 0xF) << 4));
    mark_change(task, DT_CHANGE_STATE);
    task->state_unreported = 1;
    // The scheduler is told last, when the record already shows the waiting state.
    if (state == DT_STATE_WAITING)
        dt_have_task_waitting();
}

void dt_set_task_change(DT_TASK *task, uint32_t bits)
{
    mark_change(task, bits);
}

void dt_set_task_file_size(DT_TASK *task, uint64_t size)
{
    task->info->file_size = size;
    mark_change(task, DT_CHANGE_FILE_SIZE);
}

void dt_set_task_downloaded_size(DT_TASK *task, uint64_t size, int32_t save)
{
    task->info->downloaded_size = size;
    // With save 0 the new count lives in memory only: no change bit is set, so frequent progress
    // updates do not each cause a save pass.
    if (save)
        mark_change(task, DT_CHANGE_DOWNLOADED);
}

void dt_set_task_start_time(DT_TASK *task, uint32_t seconds)
{
    task->info->start_time = seconds;
    mark_change(task, DT_CHANGE_START_TIME);
}

void dt_set_task_finish_time(DT_TASK *task, uint32_t seconds)
{
    task->info->finish_time = seconds;
    mark_change(task, DT_CHANGE_FINISH_TIME);
}

void dt_set_task_failed_code(DT_TASK *task, uint32_t code)
{
    task->info->failed_code = code;
    mark_change(task, DT_CHANGE_FAILED_CODE);
}

bool dt_is_task_complete(const DT_TASK *task)
{
    // A size of 0 is never complete; without that test a new record with 0 of 0 bytes would pass.
    return task->info->file_size != 0 && task->info->downloaded_size >= task->info->file_size;
}

int32_t dt_is_vod_task(const DT_TASK *task)
{
    // The id must be strictly above 0x80000000, so 0x80000001 qualifies and 0x80000000 does not. A
    // nonzero first vod_mode byte rules the task out whatever its id.
    return task->info->task_id > 0x80000000u && task->vod_mode[0] == 0;
}

int32_t dt_is_vod_task_no_disk(const DT_TASK *task)
{
    // Looks at the flag alone, without checking that dt_is_vod_task holds.
    return (task->info->flags & DT_FLAG_NO_DISK) != 0;
}

int32_t dt_is_lan_task(const DT_TASK *task)
{
    return dt_get_task_type(task) == DT_TYPE_LAN;
}
