// The file record: set-up and release, names, size and geometry, ids,
// progress, and the life of its data file.
#include "file_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "ov_disk.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

// The slab that file records are taken from. init_file_info_slabs must have created it before the
// first file_info_alloc_node, and nodes go back to it through file_info_free_node.
SLAB *g_info_slab;

// The length is checked before anything is written, so a text that is too long leaves the old one
// in dst. limit is the longest text allowed, while capacity must also hold the terminator.
int copy_text(char *dst, uint32_t capacity, const char *src, uint32_t limit)
{
    uint32_t length = ov_strlen(src);
    if (length > limit || length >= capacity)
        return FILE_INFO_ERR_TOO_LONG;
    memcpy(dst, src, length);
    dst[length] = '\0';
    return 0;
}

// An empty text counts as not set: the result is 0 and a null pointer. Otherwise the pointer leads
// into the record itself, so it lasts no longer than the record and shows later changes.
int get_text(const char *text, const char **out)
{
    *out = text[0] ? text : nullptr;
    return text[0] ? 1 : 0;
}

// Makes the hash set fit the block count of the current size.
int fit_hash_set(FILE_INFO *info, uint32_t count)
{
    // One bit for each block, rounded up to whole bytes: 8 blocks take 1 byte, 9 blocks take 2.
    uint32_t bitmap_bytes = (count + 7) / 8;
    // With an unchanged count both arrays stay, contents included. Only a different count throws
    // them away and starts again from zeroes.
    if (count != info->block_count) {
        ov_free(info->hashes);
        ov_free(info->checked_bitmap);
        info->hashes = nullptr;
        info->checked_bitmap = nullptr;
        info->block_count = count;
    }
    void *memory = nullptr;
    // Each array is made only when it is absent, so a call after a failed allocation fills in just
    // what is still missing.
    if (info->hashes == nullptr) {
        // count * 20 is a 32-bit product. It cannot wrap because file_info_set_geometry refuses
        // larger counts first.
        if (ov_malloc(count * 20, &memory) != 0 || memory == nullptr)
            return OV_ERR_NO_MEMORY;
        memset(memory, 0, count * 20);
        info->hashes = static_cast<uint8_t *>(memory);
    }
    if (info->checked_bitmap == nullptr) {
        if (ov_malloc(bitmap_bytes, &memory) != 0 || memory == nullptr)
            return OV_ERR_NO_MEMORY;
        memset(memory, 0, bitmap_bytes);
        info->checked_bitmap = static_cast<uint8_t *>(memory);
    }
    return 0;
}

void file_created(TMP_FILE *file, void *user_data, int32_t result);

void file_closed(TMP_FILE *, void *user_data, int32_t result)
{
    FILE_INFO *info = static_cast<FILE_INFO *>(user_data);
    // Both fields are reset before the owner is called, so it sees a record without a file. The
    // record is not touched after the callback.
    info->closing = 0;
    info->tmp_file = nullptr;
    info->callbacks.file_closed(info->owner, info, result);
}

// Runs from the message that file_info_close_tmp_file posts when there is no file, so the owner
// gets the same closing callback either way. The record must stay alive until then.
int32_t closed_without_file(const MSG_INFO *msg, int32_t, int32_t, uint32_t, uint32_t)
{
    FILE_INFO *info = reinterpret_cast<FILE_INFO *>(msg->user_data);
    info->callbacks.file_closed(info->owner, info, 0);
    return 0;
}

// Creation and resize completions: the file exists (again); pending
// buffers go to it.
void file_ready(FILE_INFO *info, int32_t result, bool resized)
{
    if (result != 0) {
        // With this result tmp_file stays set and the owner is not told of a failed creation.
        if (result == FM_ERR_OPEN_AFTER_CLOSE)
            return;
        TMP_FILE *file = info->tmp_file;
        // Detached before the owner hears of the failure, so that file_info_try_create_file, which
        // does nothing while a file is set, can make a new one.
        info->tmp_file = nullptr;
        // The failed object holds no open file (a failed resize too):
        // closing it only frees it.
        fm_close(
            file, [](TMP_FILE *, void *, int32_t) {}, nullptr);
        info->callbacks.file_created(info->owner, info,
                                     file_info_is_disk_full(result)
                                         ? FILE_INFO_EVENT_DISK_FULL
                                         : FILE_INFO_EVENT_CREATE_FAILED);
        return;
    }
    // The owner hears first, but the record is still used below, so this callback must not release
    // it.
    info->callbacks.file_created(info->owner, info, 0);
    file_info_save_to_cfg_file(info);
    // The file may have been created while its size was unknown. In that case
    // file_info_set_filesize passes the geometry on later.
    if (info->file_size != 0 && info->block_size != 0)
        fm_init_file_info(info->tmp_file, info->file_size, info->block_size);
    // Once the blocks are in order, a plain creation has nothing flushed here, whereas a resize
    // still sends the waiting buffers on.
    if (info->order_finished && !resized)
        return;
    file_info_flush_cached_buffer(info);
}

void file_created(TMP_FILE *, void *user_data, int32_t result)
{
    file_ready(static_cast<FILE_INFO *>(user_data), result, false);
}

void file_resized(TMP_FILE *, void *user_data, int32_t result)
{
    file_ready(static_cast<FILE_INFO *>(user_data), result, true);
}

} // namespace

bool file_info_is_disk_full(int32_t result)
{
    return result == OV_ERR_DISK_FULL || result == ENOSPC || result == EDQUOT;
}

int32_t file_info_write_failure_event(int32_t result)
{
    return file_info_is_disk_full(result) ? FILE_INFO_EVENT_DISK_FULL
                                          : FILE_INFO_EVENT_WRITE_FAILED;
}

int init_file_info_slabs(void)
{
    return mpool_create_slab_once(&g_info_slab, sizeof(FILE_INFO), 8);
}

int uninit_file_info_slabs(void)
{
    mpool_destory_slab_once(&g_info_slab);
    return 0;
}

int file_info_alloc_node(FILE_INFO **info)
{
    void *object = nullptr;
    if (mpool_get_slip(g_info_slab, &object) != 0 || object == nullptr)
        return OV_ERR_NO_MEMORY;
    *info = static_cast<FILE_INFO *>(object);
    return 0;
}

int file_info_free_node(FILE_INFO *info)
{
    return mpool_free_slip(g_info_slab, info);
}

int init_file_info(FILE_INFO *info, void *owner)
{
    // Wipes the whole record without freeing anything, so it is meant for a fresh record or one
    // already through unit_file_info.
    memset(info, 0, sizeof(*info));
    info->owner = owner;
    info->bcid_enabled = 1;
    info->calc_bcid = 1;
    // The size is not known yet. This is a starting geometry with no blocks, which
    // file_info_set_filesize replaces.
    info->block_size = compute_block_size(0);
    info->units_per_block = info->block_size / get_data_unit_size();
    // Block 0 is a real block, so the zeroed value would not mean that no block is being checked.
    info->block_in_check = FILE_INFO_NO_BLOCK;
    info->media_state = FILE_INFO_MEDIA_UNDECIDED;
    range_list_init(&info->checked);
    range_list_init(&info->written);
    range_list_init(&info->no_check);
    ov_init_task_lock(&info->cfg_lock);
    data_receiver_init(&info->receiver);
    list_init(&info->pending_writes);
    list_init(&info->check_queue);
    return init_speed_calculator(&info->speed);
}

int unit_file_info(FILE_INFO *info)
{
    // Must come first: the hash worker may still be reading the receiver's buffers, which the next
    // call releases. The data file is not closed here, and its close callback uses the record, so
    // a close under way has to end before this.
    file_info_wait_running_hashes(info);
    data_receiver_unit(&info->receiver);
    drop_buffer_list(&info->pending_writes);
    list_clear(&info->check_queue);
    range_list_clear(&info->checked);
    range_list_clear(&info->written);
    range_list_clear(&info->no_check);
    ov_uninit_task_lock(&info->cfg_lock);
    ov_free(info->hashes);
    ov_free(info->checked_bitmap);
    info->hashes = nullptr;
    info->checked_bitmap = nullptr;
    info->block_count = 0;
    file_info_release_read_buffer(info);
    // Gives up the lock on the data file, after which another download may claim it.
    file_info_release_claim(info);
    uninit_speed_calculator(&info->speed);
    return 0;
}

int file_info_register_callbacks(FILE_INFO *info, file_info_create_cb created,
                                 file_info_close_cb closed, file_info_check_cb checked,
                                 file_info_event_cb event, file_info_cache_lookup_cb lookup)
{
    // Replaces the whole set at once. The creation, close and event callbacks are called without a
    // null check, so they must be set before the file is created, closed or given its geometry.
    info->callbacks = FILE_INFO_CALLBACKS{created, closed, checked, event, lookup};
    return 0;
}

void file_info_set_written_callback(FILE_INFO *info, file_info_written_cb written)
{
    info->data_written = written;
}

int file_info_set_user_name(FILE_INFO *info, const char *user_name, const char *folder)
{
    const uint32_t limit = FILE_INFO_NAME_SIZE - 1;
    // Both texts are checked before either is copied, so a failure changes neither. A null
    // argument keeps the stored text, while an empty one clears it.
    if ((user_name && ov_strlen(user_name) > limit) || (folder && ov_strlen(folder) > limit))
        return FILE_INFO_ERR_TOO_LONG;
    if (user_name != nullptr)
        copy_text(info->user_file_name, FILE_INFO_NAME_SIZE, user_name, limit);
    if (folder != nullptr)
        copy_text(info->folder, FILE_INFO_NAME_SIZE, folder, limit);
    return 0;
}

// The longest name accepted is 507 - 8 = 499 bytes. With the five bytes of ".zorp" that makes 504.
int file_info_set_final_file_name(FILE_INFO *info, const char *name)
{
    // Room for the temporary suffix within the reader's 504-byte limit.
    return copy_text(info->file_name, FILE_INFO_NAME_SIZE, name, FILE_INFO_MAX_FINAL_NAME - 8);
}

int file_info_set_origin_url(FILE_INFO *info, const char *url, const char *referrer)
{
    const uint32_t limit = FILE_INFO_URL_SIZE - 1;
    // As with the names, both are checked before either is stored. A URL of 1024 bytes fits, and
    // one of 1025 is refused.
    if ((url && ov_strlen(url) > limit) || (referrer && ov_strlen(referrer) > limit))
        return FILE_INFO_ERR_TOO_LONG;
    if (url != nullptr)
        copy_text(info->origin_url, FILE_INFO_URL_SIZE, url, limit);
    if (referrer != nullptr)
        copy_text(info->referrer, FILE_INFO_URL_SIZE, referrer, limit);
    return 0;
}

int file_info_get_file_name(FILE_INFO *info, const char **name)
{
    return get_text(info->file_name, name);
}

int file_info_get_user_file_name(FILE_INFO *info, const char **name)
{
    return get_text(info->user_file_name, name);
}

int file_info_get_file_path(FILE_INFO *info, char *path)
{
    // No separator is put between the two, so folder must end with its own. The result is 0 when
    // both are empty or when the path was cut short, and a cut path must not be used.
    int n = snprintf(path, OV_MAX_PATH, "%s%s", info->folder, info->file_name);
    return n > 0 && n < static_cast<int>(OV_MAX_PATH) ? 1 : 0;
}

int file_info_get_origin_url(FILE_INFO *info, const char **url)
{
    return get_text(info->origin_url, url);
}

int file_info_get_origin_ref_url(FILE_INFO *info, const char **url)
{
    return get_text(info->referrer, url);
}

int file_info_set_geometry(FILE_INFO *info, uint32_t block_size)
{
    uint32_t unit = get_data_unit_size();
    // Blocks must consist of whole data units, because ranges are counted in units and
    // units_per_block is an exact quotient.
    if (block_size == 0 || block_size % unit != 0 || block_size > 0x80000000u)
        return OV_ERR_INVALID_ARGUMENT;
    // Rounded up so that a short last block counts: 600000 bytes in blocks of 262144 give 862143 /
    // 262144 = 3 blocks. Size 0 gives none.
    uint64_t count = (info->file_size + block_size - 1) / block_size;
    // Keeps the hash array's byte count, 20 for each block, within 32 bits: at most 214748364
    // blocks.
    if (count > 0xFFFFFFFFull / 20)
        return OV_ERR_INVALID_ARGUMENT;
    info->block_size = block_size;
    info->units_per_block = block_size / unit;
    // The running hashes were begun on blocks of the old size, whose bounds no longer hold.
    file_info_forget_running_hashes(info);
    int ret = fit_hash_set(info, static_cast<uint32_t>(count));
    // The new block size is already in place when this fails. The owner gets the event in addition
    // to the returned error.
    if (ret != 0)
        info->callbacks.file_event(info->owner, info, FILE_INFO_EVENT_NO_HASH_MEMORY);
    return ret;
}

int file_info_set_filesize(FILE_INFO *info, uint64_t size)
{
    info->file_size = size;
    // Block hashes from the hub belong to the previous size and geometry.
    info->hub_hashes_valid = 0;
    int ret = file_info_set_geometry(info, compute_block_size(size));
    if (ret != 0)
        return ret;
    // Data may have been written before the size was known. The open file now learns its geometry,
    // and the blocks those data complete can be checked.
    if (info->tmp_file != nullptr) {
        fm_init_file_info(info->tmp_file, size, info->block_size);
        if (range_list_size(&info->written) && info->bcid_enabled)
            start_check_blocks(info);
    }
    return 0;
}

uint64_t file_info_get_filesize(const FILE_INFO *info)
{
    return info->file_size;
}

int file_info_filesize_is_valid(const FILE_INFO *info)
{
    return info->file_size != 0;
}

// Resizes only the data file and leaves file_size alone. The result arrives through file_resized,
// so the owner's creation callback is called again. Without a file there is nothing to do and no
// callback follows.
int file_info_filesize_change(FILE_INFO *info, uint64_t size)
{
    if (info->no_disk || info->tmp_file == nullptr)
        return 0;
    return fm_change_file_size(info->tmp_file, size, info, file_resized);
}

void file_info_set_validator(FILE_INFO *info, uint32_t kind, const char *text, uint32_t length)
{
    bool kept =
        kind != FILE_INFO_VALIDATOR_NONE && length != 0 && length <= FILE_INFO_VALIDATOR_MAX;
    // A validator that is not kept also clears the earlier one: 256 bytes are stored, 257 leave
    // none. The text gets no terminator, so read only validator_length bytes of it.
    info->validator_kind = kept ? kind : FILE_INFO_VALIDATOR_NONE;
    info->validator_length = kept ? length : 0;
    if (kept)
        memcpy(info->validator, text, length);
}

int file_info_set_cid(FILE_INFO *info, const uint8_t *cid)
{
    memcpy(info->cid, cid, 20);
    info->cid_valid = 1;
    return 0;
}

int file_info_set_gcid(FILE_INFO *info, const uint8_t *gcid)
{
    memcpy(info->gcid, gcid, 20);
    info->gcid_valid = 1;
    return 0;
}

int file_info_invalid_cid(FILE_INFO *info)
{
    // The bytes stay in place; only the flag says whether they count.
    info->cid_valid = 0;
    return 0;
}

int file_info_invalid_gcid(FILE_INFO *info)
{
    info->gcid_valid = 0;
    return 0;
}

int file_info_cid_is_valid(const FILE_INFO *info)
{
    return info->cid_valid;
}

int file_info_gcid_is_valid(const FILE_INFO *info)
{
    return info->gcid_valid;
}

int file_info_get_shub_cid(const FILE_INFO *info, uint8_t *cid)
{
    // When the id is not known, the caller's buffer is left untouched and 0 is returned.
    if (info->cid_valid)
        memcpy(cid, info->cid, 20);
    return info->cid_valid;
}

int file_info_get_shub_gcid(const FILE_INFO *info, uint8_t *gcid)
{
    if (info->gcid_valid)
        memcpy(gcid, info->gcid, 20);
    return info->gcid_valid;
}

int file_info_range_is_check(FILE_INFO *info, const RANGE *range)
{
    return range_list_is_include(&info->checked, range);
}

int file_info_range_is_write(FILE_INFO *info, const RANGE *range)
{
    return range_list_is_include(&info->written, range);
}

int file_info_rangelist_is_write(FILE_INFO *info, const RANGE_LIST *list)
{
    return range_list_is_contained(&info->written, list);
}

RANGE_LIST *file_info_get_checked_range_list(FILE_INFO *info)
{
    return &info->checked;
}

int file_info_ia_all_received(FILE_INFO *info)
{
    if (info->file_size == 0)
        return 0;
    RANGE whole = {0, static_cast<uint32_t>(compute_unit_num(info->file_size))};
    // A unit counts only when it is received, written and checked. A file whose last block still
    // awaits its check is therefore not complete.
    return range_list_is_include(&info->checked, &whole) &&
           range_list_is_include(&info->receiver.received, &whole) &&
           range_list_is_include(&info->written, &whole);
}

uint32_t file_info_get_file_percent(FILE_INFO *info)
{
    if (info->file_size == 0)
        return 0;
    if (file_info_ia_all_received(info))
        return 100;
    uint64_t percent = file_info_get_writed_data_size(info) * 100 / info->file_size;
    // 100 is kept for a file that passed file_info_ia_all_received. With every byte written but a
    // block unchecked, the quotient is 100 and 99 is shown.
    return percent >= 100 ? 99 : static_cast<uint32_t>(percent);
}

static uint64_t capped_bytes(const FILE_INFO *info, const RANGE_LIST *list)
{
    // Ranges count whole units, so a partly filled last unit is counted too high. If a unit were
    // 16384 bytes, a file of 20000 would give 32768, which is cut to 20000. With an unknown size
    // nothing is cut.
    uint64_t bytes = range_list_get_total_num(list) * get_data_unit_size();
    return info->file_size != 0 && bytes > info->file_size ? info->file_size : bytes;
}

uint64_t file_info_get_download_data_size(FILE_INFO *info)
{
    return capped_bytes(info, &info->receiver.received);
}

uint64_t file_info_get_writed_data_size(FILE_INFO *info)
{
    return capped_bytes(info, &info->written);
}

int file_info_try_create_file(FILE_INFO *info)
{
    if (info->no_disk || info->tmp_file != nullptr)
        return 0;
    if (info->folder[0] == '\0')
        return FILE_INFO_ERR_NO_FOLDER;
    if (info->file_name[0] == '\0')
        return FILE_INFO_ERR_NO_FILE_NAME;
    // A result of 0 only means that creation has started; file_created reports how it ended. A
    // failure to start is returned here without calling the owner.
    int ret = fm_create_file_struct(info->file_name, info->folder, info->file_size, info,
                                    file_created, &info->tmp_file, info->block_storage_mode);
    if (ret != 0) {
        info->tmp_file = nullptr;
        return FILE_INFO_ERR_FILE_NOT_CREATED;
    }
    if (info->file_size != 0 && info->block_size != 0)
        fm_init_file_info(info->tmp_file, info->file_size, info->block_size);
    return 0;
}

int file_info_has_tmp_file(const FILE_INFO *info)
{
    return info->tmp_file != nullptr;
}

int file_info_file_is_create(const FILE_INFO *info)
{
    // Without a disk file, having a name stands in for having been created. Otherwise this is true
    // from the start of creation, before the file is known to exist.
    if (info->no_disk)
        return info->file_name[0] != '\0';
    return info->tmp_file != nullptr;
}

int file_info_close_tmp_file(FILE_INFO *info)
{
    if (info->tmp_file == nullptr) {
        MSG_INFO msg = {};
        msg.kind = 2;
        msg.user_data = reinterpret_cast<uintptr_t>(info);
        return post_message(&msg, closed_without_file, 1, 0, nullptr);
    }
    // A second request is refused while the first is under way, so the owner hears of one close
    // only.
    if (info->closing)
        return FM_ERR_UNAVAILABLE;
    if (info->file_size < 10u * 1048576u)
        file_info_flush_data_to_file(info, 1);
    // A data file still being made, or that could not be made (a disk too
    // full), gets no config file: it would stay behind claiming nothing.
    if (fm_file_is_created(info->tmp_file))
        file_info_save_to_cfg_file(info);
    info->closing = 1;
    file_info_release_read_buffer(info);
    // Checks still queued are dropped, since they may need to read the file that is about to
    // close.
    list_clear(&info->check_queue);
    // The record must outlive this call: file_closed clears closing and tmp_file in it and then
    // tells the owner.
    return fm_close(info->tmp_file, file_closed, info);
}
