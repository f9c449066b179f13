// The data path of the file record: received buffers taken in, blocks checked
// from memory, buffers flushed to the data file in batches, written ranges
// recorded, and data read back from memory or disk.
#include <cstring>

#include "data_buffer.h"
#include "file_info.h"
#include "ov_mem.h"
#include "ov_time.h"

namespace
{

// How long received buffers may wait in memory for the cache to fill before
// they are written anyway: a slow download would otherwise hold megabytes
// that a kill loses and the config file never claims.
enum : uint32_t { CACHE_AGE_MS = 1000 };

RANGE_DATA_BUFFER *node_at(LIST_ITERATOR it)
{
    return reinterpret_cast<RANGE_DATA_BUFFER *>(it->data);
}

RANGE block_range_of(const FILE_INFO *info, uint32_t unit_index)
{
    RANGE r;
    to_range(info, unit_index / info->units_per_block, &r);
    return r;
}

// A sync beside the writes is over; the file thread has installed the config
// file claiming what was written when it started, if the data were stored.
void claimed_sync_done(TMP_FILE *, void *user_data, int32_t)
{
    file_info_cfg_job_free(static_cast<FILE_INFO_CFG_JOB *>(user_data));
}

// Once a second (or every 128 MiB) the data file is synced beside the
// writes, and the config file then claims what was written when the sync
// started.
void sync_written_ranges(FILE_INFO *info)
{
    if (!fm_sync_due(info->tmp_file))
        return;
    FILE_INFO_CFG_JOB *job = nullptr;
    if (file_info_cfg_job_make(info, &info->written, &job) != 0)
        return;
    if (fm_start_sync(info->tmp_file, file_info_cfg_job_install, job, claimed_sync_done, job) != 0)
        file_info_cfg_job_free(job);
}

void notify_write_data_result(TMP_FILE *, void *user_data, LIST *list, int32_t result)
{
    FILE_INFO *info = static_cast<FILE_INFO *>(user_data);
    if (result == FM_ERR_WRITE_CANCELLED) {
        drop_buffer_list_without_buffer(list);
        return;
    }
    if (result != 0) {
        drop_buffer_list_without_buffer(list);
        info->callbacks.file_event(info->owner, info, file_info_write_failure_event(result));
        return;
    }
    range_list_add_buffer_range_list(&info->written, list);
    // Saved once a sync stored the writes (a sync beside the writes every
    // second or so, or a block-slot file's syncing write): saving after every
    // write would force each one. The writes that a close lets finish are
    // claimed as they complete (the save forces them to storage first): the
    // close saved before them.
    if (!fm_has_unsynced_data(info->tmp_file) || info->closing)
        file_info_save_to_cfg_file(info);
    else
        sync_written_ranges(info);
    if (!info->closing && info->file_size != 0) {
        for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
            uint32_t block = node_at(it)->index / info->units_per_block;
            RANGE r = block_range_of(info, node_at(it)->index);
            if (range_list_is_include(&info->written, &r) &&
                !file_info_block_is_checked(info, block))
                add_check_block(info, block);
        }
        start_check_blocks(info);
    }
    drop_buffer_list_without_buffer(list);
    if (!info->closing && info->data_written != nullptr)
        info->data_written(info->owner, info);
}

// Hands the pending list to the file manager, or keeps it until the data file
// exists.
int file_info_flush_data(FILE_INFO *info)
{
    if (!fm_file_is_created(info->tmp_file)) {
        if (info->tmp_file == nullptr)
            file_info_try_create_file(info);
        return FILE_INFO_ERR_NOT_CREATED_YET;
    }
    return fm_file_write_buffer_list(info->tmp_file, &info->pending_writes,
                                     notify_write_data_result, info);
}

bool cache_aged(const FILE_INFO *info)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    // Signed: a clock at 0 reads as just before the stamp, which is never 0.
    return info->cached_since_ms != 0 &&
           static_cast<int32_t>(now - info->cached_since_ms) >= static_cast<int32_t>(CACHE_AGE_MS);
}

// Buffers of whole received blocks once enough is cached or the first has
// waited long enough, and everything when most of it would stay behind.
int file_info_get_flush_data(FILE_INFO *info, LIST *out)
{
    DATA_RECEIVER *receiver = &info->receiver;
    if (info->file_size == 0)
        return data_receiver_copy_out(receiver, out);
    uint64_t cached_before = range_list_get_total_num(&receiver->cached);
    if (cached_before < data_receiver_max_flush_unit_num() && !cache_aged(info))
        return 0;
    // What stays (parts of blocks) ages again from the next arrival.
    info->cached_since_ms = 0;
    RANGE block = {0, 0};
    bool block_whole = false;
    LIST_ITERATOR it = list_begin(&receiver->buffers);
    while (it != list_end(&receiver->buffers)) {
        LIST_ITERATOR next = list_next(it);
        RANGE r = buffer_range(node_at(it));
        RANGE first = {r.index, 1};
        if (!range_is_overlap(&first, &block)) {
            block = block_range_of(info, r.index);
            block_whole = range_list_is_include(&receiver->received, &block);
        }
        if (block_whole) {
            int ret = list_push(out, it->data);
            if (ret != 0)
                return ret;
            range_list_delete_range(&receiver->cached, &r, nullptr, nullptr);
            list_erase(&receiver->buffers, it);
        }
        it = next;
    }
    if (range_list_get_total_num(&receiver->cached) * 2 > cached_before) {
        LIST rest;
        list_init(&rest);
        data_receiver_copy_out(receiver, &rest);
        return buffer_list_splice(out, &rest);
    }
    return 0;
}

struct READ_BACK {
    FILE_INFO *info;
    FILE_INFO_READ *request;
};

void read_back_done(TMP_FILE *, void *user_data, RANGE_DATA_BUFFER *node, int32_t result,
                    uint32_t bytes_read)
{
    READ_BACK *read = static_cast<READ_BACK *>(user_data);
    FILE_INFO_READ *request = read->request;
    FILE_INFO *info = read->info;
    ov_free(read);
    free_range_data_buffer(node); // the buffer is the caller's destination
    request->data_length = result == 0 ? bytes_read : 0;
    if (request->callback != nullptr)
        request->callback(info, request, result);
}

// Copies the bytes of range from the cached buffers; the bytes delivered.
uint32_t copy_cached(FILE_INFO *info, const RANGE *range, char *destination)
{
    uint32_t unit = get_data_unit_size();
    uint64_t start = static_cast<uint64_t>(range->index) * unit;
    uint64_t end = start + range_to_length(range, info->file_size);
    uint64_t reached = start;
    LIST related;
    list_init(&related);
    data_receiver_get_releate_data_buffer(&info->receiver, range, &related);
    for (LIST_ITERATOR it = list_begin(&related); it != list_end(&related); it = list_next(it)) {
        const RANGE_DATA_BUFFER *node = node_at(it);
        uint64_t from = static_cast<uint64_t>(node->index) * unit;
        uint64_t to = from + node->data_length;
        uint64_t a = from > start ? from : start;
        uint64_t b = to < end ? to : end;
        if (a >= b)
            continue;
        memcpy(destination + (a - start), node->buffer + (a - from), b - a);
        reached = b > reached ? b : reached;
    }
    list_clear(&related);
    return static_cast<uint32_t>(reached - start);
}

} // namespace

bool file_info_whole_file_received(FILE_INFO *info)
{
    if (info->file_size == 0)
        return false;
    RANGE whole = {0, static_cast<uint32_t>(compute_unit_num(info->file_size))};
    return range_list_is_include(&info->receiver.received, &whole);
}

int file_info_put_data(FILE_INFO *info, const RANGE *range, char **buffer, uint32_t data_length,
                       uint32_t buffer_length)
{
    if (range == nullptr || buffer == nullptr || *buffer == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t unit = get_data_unit_size();
    uint64_t length = data_length;
    if (range->index == 0xFFFFFFFFu)
        return FILE_INFO_ERR_BAD_DATA;
    uint64_t start = static_cast<uint64_t>(range->index) * unit;
    if (info->file_size != 0) {
        if (start >= info->file_size)
            return FILE_INFO_ERR_BAD_DATA;
        if (start + length > info->file_size)
            length = info->file_size - start;
        else if (start + length < info->file_size)
            length = length / unit * unit; // only the file's end may be a partial unit
    }
    if (length == 0 || length > buffer_length)
        return FILE_INFO_ERR_BAD_DATA;
    RANGE r = {range->index, static_cast<uint32_t>((length + unit - 1) / unit)};
    if (static_cast<uint64_t>(r.index) + r.num > 0xFFFFFFFFull)
        return FILE_INFO_ERR_BAD_DATA;
    if (range_list_is_include(&info->receiver.received, &r))
        return FILE_INFO_ERR_ALREADY_RECEIVED;
    return file_info_put_safe_data(info, &r, buffer, static_cast<uint32_t>(length), buffer_length);
}

int file_info_put_safe_data(FILE_INFO *info, const RANGE *range, char **buffer,
                            uint32_t data_length, uint32_t buffer_length)
{
    RANGE_DATA_BUFFER *node = nullptr;
    int ret = alloc_range_data_buffer(&node);
    if (ret != 0)
        return ret;
    *node = RANGE_DATA_BUFFER{range->index, range->num, data_length, buffer_length, *buffer};
    ret = data_receiver_add_buffer(&info->receiver, node);
    if (ret == 0 && info->cached_since_ms == 0) {
        ov_time_ms(&info->cached_since_ms);
        info->cached_since_ms |= info->cached_since_ms == 0;
    }
    if (ret != 0) {
        free_range_data_buffer(node);
        return ret;
    }
    *buffer = nullptr;
    add_speed_record(&info->speed, data_length);
    if (!info->no_disk && info->tmp_file == nullptr)
        file_info_try_create_file(info);
    if (info->file_size != 0 && info->units_per_block != 0) {
        file_info_finish_hashed_blocks(info);
        file_info_hash_arrival(info, range);
        uint32_t block = range->index / info->units_per_block;
        RANGE br = block_range_of(info, range->index);
        bool cached = range_list_is_include(&info->receiver.cached, &br);
        bool checkable = info->no_disk ? range_list_is_include(&info->receiver.received, &br)
                                       : cached && !range_list_is_include(&info->no_check, &br);
        if (checkable && !info->calc_bcid) {
            file_info_notify_check(info, block, 1);
        } else if (checkable) {
            LIST extra;
            list_init(&extra);
            // Part of a no-disk block may already sit in the player's cache.
            if (!cached && info->callbacks.cached_buffers != nullptr)
                info->callbacks.cached_buffers(info->owner, info, &br, &extra);
            if (check_block(info, block, &extra) == FILE_INFO_ERR_HASH_MISMATCH)
                data_receiver_del_buffer(&info->receiver, &br);
            // The player's cache only lends its nodes for the check.
            list_clear(&extra);
        }
    }
    if (!info->no_disk)
        file_info_flush_data_to_file(info, 0);
    return 0;
}

int file_info_flush_data_to_file(FILE_INFO *info, int32_t all)
{
    if (info->no_disk)
        return 0;
    LIST aside;
    list_init(&aside);
    list_swap(&aside, &info->pending_writes);
    int ret = (all || file_info_whole_file_received(info))
                  ? data_receiver_copy_out(&info->receiver, &info->pending_writes)
                  : file_info_get_flush_data(info, &info->pending_writes);
    if (range_list_get_total_num(&info->receiver.cached) == 0)
        info->cached_since_ms = 0;
    int merged = buffer_list_splice(&info->pending_writes, &aside);
    if (ret == 0)
        ret = merged;
    if (ret != 0 || list_size(&info->pending_writes) == 0)
        return ret;
    ret = file_info_flush_data(info);
    return ret == FILE_INFO_ERR_NOT_CREATED_YET ? 0 : ret;
}

int file_info_flush_cached_buffer(FILE_INFO *info)
{
    if (list_size(&info->pending_writes) != 0) {
        int ret = file_info_flush_data(info);
        return ret == FILE_INFO_ERR_NOT_CREATED_YET ? 0 : ret;
    }
    return start_check_blocks(info);
}

int file_info_read_data(FILE_INFO *info, FILE_INFO_READ *request)
{
    if (info == nullptr || request == nullptr || request->destination == nullptr ||
        request->range.num == 0)
        return -1;
    if (info->tmp_file == nullptr || !fm_file_is_created(info->tmp_file))
        return -1;
    if (!range_list_is_include(&info->receiver.received, &request->range))
        return -1;
    uint64_t expected = range_to_length(&request->range, info->file_size);
    if (expected > request->capacity)
        return -1;
    if (range_list_is_include(&info->receiver.cached, &request->range)) {
        request->data_length = copy_cached(info, &request->range, request->destination);
        return 0;
    }
    if (!range_list_is_include(&info->written, &request->range))
        return FILE_INFO_ERR_NOT_WRITTEN;
    void *memory = nullptr;
    RANGE_DATA_BUFFER *node = nullptr;
    if (ov_malloc(sizeof(READ_BACK), &memory) != 0 || alloc_range_data_buffer(&node) != 0) {
        ov_free(memory);
        return OV_ERR_NO_MEMORY;
    }
    READ_BACK *read = static_cast<READ_BACK *>(memory);
    *read = READ_BACK{info, request};
    *node =
        RANGE_DATA_BUFFER{request->range.index, request->range.num, static_cast<uint32_t>(expected),
                          request->capacity, request->destination};
    int ret = fm_file_asyn_read_buffer(info->tmp_file, node, read_back_done, read);
    if (ret != 0) {
        free_range_data_buffer(node);
        ov_free(read);
        return ret;
    }
    return FILE_INFO_READ_STARTED;
}

int file_info_asyn_read_data_buffer(FILE_INFO *info, RANGE_DATA_BUFFER *node,
                                    fm_read_callback callback, void *user_data)
{
    RANGE r = buffer_range(node);
    if (info->tmp_file == nullptr || info->no_disk || !range_list_is_include(&info->written, &r))
        return -1;
    return fm_file_asyn_read_buffer(info->tmp_file, node, callback, user_data);
}

int file_info_get_range_data_buffer(FILE_INFO *info, uint32_t index, uint32_t count, LIST *out)
{
    RANGE r = {index, count};
    if (!range_list_is_relevant(&info->receiver.cached, &r))
        return -1;
    uint32_t before = list_size(out);
    data_receiver_get_releate_data_buffer(&info->receiver, &r, out);
    return list_size(out) > before ? 0 : -1;
}

LIST *file_info_get_cache_range_buffer_list(FILE_INFO *info)
{
    return &info->receiver.buffers;
}

int file_info_vod_set_no_disk_mode(FILE_INFO *info)
{
    info->no_disk = 1;
    return 0;
}

int file_info_clear_all_recv_data(FILE_INFO *info)
{
    range_list_clear(&info->receiver.received);
    // Nothing of the old data stays: no block of it counts as checked, and a
    // sync under way claims none of it.
    if (info->checked_bitmap != nullptr)
        memset(info->checked_bitmap, 0, (info->block_count + 7) / 8);
    if (info->hashes != nullptr)
        memset(info->hashes, 0, static_cast<size_t>(info->block_count) * 20);
    info->bitmap_loaded = 0;
    info->bitmap_applied = 0;
    file_info_cfg_drop_pending(info);
    return file_info_asyn_all_recv_data(info);
}

int file_info_asyn_all_recv_data(FILE_INFO *info)
{
    int ret = range_list_cp_range_list(&info->receiver.received, &info->written);
    range_list_clear(&info->checked);
    data_receiver_syn_data_buffer(&info->receiver);
    list_clear(&info->check_queue);
    file_info_forget_running_hashes(info);
    return ret;
}

int file_info_delete_buffer_by_range(FILE_INFO *info, const RANGE *range)
{
    RANGE_LIST removed;
    range_list_init(&removed);
    int ret = buffer_list_delete(&info->receiver.buffers, range, &removed);
    range_list_delete_range_list(&info->receiver.cached, &removed);
    range_list_clear(&removed);
    return ret;
}
