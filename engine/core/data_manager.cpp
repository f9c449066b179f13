// The P2SP data manager: module, record, names, size and content ids,
// resources, the once-a-second upkeep and the dispatcher's view of it.
#include "data_manager.h"

#include <cstdio>
#include <cstring>

#include "data_buffer.h"
#include "dm_internal.h"
#include "file_info_hasher.h"
#include "gq_task.h"
#include "ov_file.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_url.h"
#include "p2sp_task.h"

namespace
{

// The limit is three parts of 20480 bytes. Above it the parts never overlap: at 61441 bytes they
// start at 0, 20480 and 40961, and the second ends at 40960.
enum : uint32_t {
    CID_PART_BYTES = 20480,
    CID_WHOLE_FILE_LIMIT = 61440, // files up to this size are hashed whole
};

// Held, failed and released tasks are refused too, since only the running status passes.
// start_over and dm_set_file_size both ask here before they touch the size.
bool accepting_size(const DATA_MANAGER *dm)
{
    return dm->status == DM_STATUS_RUNNING && !dm->closing && !dm->finish_pending;
}

// The stored data are of another version of the source's file: every byte
// of them is dropped and the download starts again from byte 0 and from the
// origin alone, at size (0 keeps the size known). The config file says so at
// once. A file whose blocks sit in slots keeps its size and layout: it cannot
// start over.
int start_over(DATA_MANAGER *dm, uint64_t size)
{
    FILE_INFO *fi = &dm->file_info;
    // Every refusal comes before the first invalidation below, so a refused call leaves data,
    // hashes and size as they were.
    if (!accepting_size(dm) || fi->block_storage_mode != 0)
        return DM_ERR_CANNOT_START_OVER;
    // The size can still be 0 here when neither the reply nor the record knows it; the data are
    // dropped all the same and the size steps below are skipped.
    if (size == 0)
        size = fi->file_size;
    if (size > DM_MAX_FILE_SIZE)
        return DM_ERR_TOO_LARGE;
    // A 2 MiB file may restart at 20000 bytes but not at 500: a drop from 1 MiB or more to under
    // 16 KiB is refused.
    if (fi->file_size >= DM_LARGE_SIZE && size != 0 && size < DM_TINY_SIZE)
        return DM_ERR_SHRINK_SIZE;
    // The block hashes and both content ids describe the old bytes, so they go together with the
    // data; new data must not be measured against them.
    file_info_invalid_bcid(fi);
    file_info_invalid_cid(fi);
    file_info_invalid_gcid(fi);
    file_info_clear_all_recv_data(fi);
    // Forgets which resource supplied which range, as none of those ranges is held any more.
    unit_range_manager(&dm->range_manager);
    init_range_manager(&dm->range_manager);
    dm->only_origin = 1;
    clear_error_block_list(&dm->correct_manager);
    // Urgent ranges of the old file (its content id parts) may lie past the
    // new end, where nothing would ever fetch them.
    correct_manager_clear_prority_range_list(&dm->correct_manager);
    dm_switch_task_to_origin(dm);
    if (size != 0) {
        // The size is set only when it differs, but the size change below is run for an equal size
        // too, because the data were cleared either way.
        if (size != fi->file_size)
            file_info_set_filesize(fi, size);
        file_info_filesize_change(fi, size);
        dm_compute_three_part_ranges(dm, size);
        // The cid was invalidated above, so its parts become urgent without the validity test that
        // dm_set_file_size makes.
        correct_manager_add_prority_range_list(&dm->correct_manager, &dm->three_part_ranges);
    }
    // The config file is rewritten only when a temporary file exists for it to describe.
    if (fm_file_is_created(fi->tmp_file))
        file_info_save_cfg_claiming(fi, &fi->written);
    ++dm->version_stamp;
    return 0;
}

// The reply's validator of a kind; none when the reply has none.
void reply_validator(const SOURCE_VERSION *v, uint32_t kind, const char **text, uint32_t *length)
{
    // Any kind other than ETag, none included, yields the Last-Modified text; callers test for the
    // none kind themselves.
    bool etag = kind == FILE_INFO_VALIDATOR_ETAG;
    *text = etag ? v->etag : v->modified;
    *length = etag ? v->etag_length : v->modified_length;
    // Callers compare bytes only when the length is not 0, so a null text never reaches memcmp.
    if (*text == nullptr)
        *length = 0;
}

// The origin says its file has no bytes: nothing will come to receive, check
// or write, so an empty data file is made and finished at once (the close
// gives it its final name, as for any finished file).
int finish_empty_file(DATA_MANAGER *dm)
{
    FILE_INFO *fi = &dm->file_info;
    // An empty file is believed only while no size is known, no temporary file exists and nothing
    // was downloaded. Otherwise a size of 0 contradicts what the task holds.
    if (fi->file_size != 0 || fi->no_disk || file_info_has_tmp_file(fi) ||
        file_info_get_download_data_size(fi) != 0)
        return DM_ERR_BAD_SIZE;
    // The path is built from the name, so a name must be decided first. Each later step runs only
    // if the one before it succeeded.
    int ret = fi->file_name[0] == '\0' ? dm_decide_filename(dm) : 0;
    char path[OV_MAX_PATH];
    if (ret == 0)
        ret = file_info_tmp_path(fi, path);
    int32_t fd = -1;
    if (ret == 0)
        ret = ov_open_ex(path, OV_OPEN_CREATE | OV_OPEN_WRITE_ONLY, &fd);
    if (ret != 0) {
        // A failure of the name, the path or the open ends here alike, and the status then makes
        // accepting_size refuse further sizes.
        dm->status = DM_STATUS_CREATE_FAILED;
        return ret;
    }
    ov_close_ex(fd);
    // Set before the close is asked for: from here accepting_size refuses sizes, and
    // dm_unit_data_manager sees a close under way and does not ask for a second one.
    dm->finish_pending = 1;
    return file_info_close_tmp_file(fi);
}

// Callers make sure the size is known. With a valid cid the parts are still recomputed, but not
// made urgent.
void three_part_as_priority(DATA_MANAGER *dm)
{
    dm_compute_three_part_ranges(dm, dm->file_info.file_size);
    if (!file_info_cid_is_valid(&dm->file_info))
        correct_manager_add_prority_range_list(&dm->correct_manager, &dm->three_part_ranges);
}

} // namespace

// The steps nest so that a failure undoes just the steps before it, in reverse order: if the file
// manager fails, the receiver, the correct manager and the buffer pool are taken down, and the
// failing step's code is returned.
int init_data_manager_module(void)
{
    int ret = dm_data_buffer_init();
    if (ret != 0)
        return ret;
    ret = init_correct_manager_module();
    if (ret == 0) {
        ret = init_data_receiver_module();
        if (ret == 0) {
            ret = init_file_manager_module();
            if (ret == 0) {
                ret = init_file_info_slabs();
                if (ret == 0)
                    return 0;
                uninit_file_manager_module();
            }
            uninit_data_receiver_module();
        }
        uninit_correct_manager_module();
    }
    dm_data_buffer_unint();
    return ret;
}

int uninit_data_manager_module(void)
{
    // The hasher stops before any slab, module or buffer pool is taken down; the rest runs in the
    // reverse order of the init.
    fih_stop();
    uninit_file_info_slabs();
    uninit_file_manager_module();
    uninit_data_receiver_module();
    uninit_correct_manager_module();
    return dm_data_buffer_unint();
}

int dm_init_data_manager(DATA_MANAGER *dm, GQ_TASK *task)
{
    // The data manager is passed as the record's owner, and the events registered next take it as
    // their untyped first argument.
    init_file_info(&dm->file_info, dm);
    file_info_register_callbacks(&dm->file_info, dm_notify_file_create_result,
                                 dm_notify_file_close_result, dm_notify_file_block_check_result,
                                 dm_notify_file_result, dm_get_buffer_list_from_cache);
    init_correct_manager(&dm->correct_manager);
    init_range_manager(&dm->range_manager);
    range_list_init(&dm->three_part_ranges);
    dm->origin_resource = nullptr;
    dm->status = DM_STATUS_RUNNING;
    dm->only_origin = 0;
    dm->hub_answered = 0;
    dm->finish_pending = 0;
    dm->closing = 0;
    memset(dm->suffix, 0, sizeof(dm->suffix));
    dm->vod_mode = 0;
    // Window 0 opens the sequential phase; DM_NO_WINDOW, set on release, marks it as over.
    dm->window_start = 0;
    dm->window_steps = 0;
    dm->vod_cache_mode = 0;
    dm->check_data_mode = 0;
    memset(dm->dl_bytes, 0, sizeof(dm->dl_bytes));
    dm->task = task;
    dm->no_gap_count = 0;
    dm->fresh_starts = 0;
    dm->version_stamp = 0;
    dm->kept_cfg[0] = '\0';
    return 0;
}

int dm_unit_data_manager(DATA_MANAGER *dm)
{
    unit_correct_manager(&dm->correct_manager);
    unit_range_manager(&dm->range_manager);
    range_list_clear(&dm->three_part_ranges);
    dm->only_origin = 1;
    dm->hub_answered = 0;
    memset(dm->suffix, 0, sizeof(dm->suffix));
    dm->window_start = DM_NO_WINDOW;
    dm->window_steps = 0;
    // Must be read before the lines below set finish_pending. A held file has no close running
    // yet, and taking the flag afterwards would make it look as if it had, so the file would stay
    // open.
    bool close_under_way = dm->file_info.closing || dm->finish_pending;
    dm->closing = 1;
    if (dm->status == DM_STATUS_HELD)
        dm->finish_pending = 1;
    dm->vod_mode = 0;
    dm->vod_cache_mode = 0;
    dm->check_data_mode = 0;
    dm->status = DM_STATUS_RELEASED;
    // A close already asked for is not repeated; its result still comes through the close
    // callback.
    return close_under_way ? 0 : file_info_close_tmp_file(&dm->file_info);
}

int dm_set_file_info(DATA_MANAGER *dm, const char *user_name, const char *folder, const char *url,
                     const char *referrer)
{
    // When the name is refused, its error is returned and the URL is not set.
    int ret = file_info_set_user_name(&dm->file_info, user_name, folder);
    return ret != 0 ? ret : file_info_set_origin_url(&dm->file_info, url, referrer);
}

int dm_set_origin_url_info(DATA_MANAGER *dm, const char *url, const char *referrer)
{
    return file_info_set_origin_url(&dm->file_info, url, referrer);
}

int dm_get_origin_url(DATA_MANAGER *dm, const char **url)
{
    return file_info_get_origin_url(&dm->file_info, url);
}

int dm_get_origin_ref_url(DATA_MANAGER *dm, const char **url)
{
    return file_info_get_origin_ref_url(&dm->file_info, url);
}

int dm_decide_filename(DATA_MANAGER *dm)
{
    char suggested[FILE_INFO_NAME_SIZE] = "";
    if (dm->task != nullptr)
        pt_get_excellent_filename(dm->task, suggested, sizeof(suggested));
    // The task's suggestion and the content-type suffix are passed as null when they hold no text,
    // so the record can tell that there is none.
    return file_info_decide_filename(&dm->file_info, suggested[0] ? suggested : nullptr,
                                     dm->suffix[0] ? dm->suffix : nullptr);
}

int dm_decide_and_get_file_name(DATA_MANAGER *dm, const char **name)
{
    // The result of deciding is not looked at: the record answers below whether there is a name
    // now.
    if (dm->file_info.file_name[0] == '\0')
        dm_decide_filename(dm);
    return file_info_get_file_name(&dm->file_info, name);
}

int dm_get_filnal_file_name(DATA_MANAGER *dm, char *buffer, uint32_t size)
{
    const FILE_INFO *fi = &dm->file_info;
    uint32_t length = ov_strlen(fi->file_name);
    uint32_t suffix = sizeof(FILE_INFO_TMP_SUFFIX) - 1;
    // Both the flag and the ending are required, so a name that merely ends in the same text keeps
    // it while the flag is off.
    if (fi->suffix_flag && length >= suffix &&
        strcmp(fi->file_name + length - suffix, FILE_INFO_TMP_SUFFIX) == 0)
        length -= suffix;
    // The terminator needs a byte too: a name of 10 characters needs a buffer of 11.
    if (buffer == nullptr || length >= size)
        return FILE_INFO_ERR_TOO_LONG;
    memcpy(buffer, fi->file_name, length);
    buffer[length] = '\0';
    return 0;
}

int dm_set_file_suffix(DATA_MANAGER *dm, const char *suffix)
{
    // strncpy adds no terminator when it copies the full 16 characters. The 17th byte, cleared
    // here, ends the text, and a longer suffix is cut.
    memset(dm->suffix, 0, sizeof(dm->suffix));
    if (suffix != nullptr)
        strncpy(dm->suffix, suffix, DM_SUFFIX_SIZE);
    return 0;
}

// Answers 0 without a suffix, 1 for a suffix of a binary file and 2 for any other.
uint32_t dm_get_file_type(DATA_MANAGER *dm)
{
    if (dm == nullptr || dm->suffix[0] == '\0')
        return 0;
    // Room for the dot, 16 characters and the terminator: 18 bytes.
    char text[DM_SUFFIX_SIZE + 2];
    snprintf(text, sizeof(text), ".%s", dm->suffix);
    return ov_is_binary_file(text, nullptr) ? 1 : 2;
}

int dm_check_source_version(DATA_MANAGER *dm, const SOURCE_VERSION *version)
{
    FILE_INFO *fi = &dm->file_info;
    uint32_t kind = fi->validator_kind;
    const char *text = nullptr;
    uint32_t length = 0;
    reply_validator(version, kind, &text, &length);
    // A reply without a validator of the stored kind tells nothing of it.
    bool changed = kind != FILE_INFO_VALIDATOR_NONE && length != 0 &&
                   (length != fi->validator_length || memcmp(text, fi->validator, length) != 0);
    // Sizes count only when both are known, so a reply without a size cannot force a restart. A
    // different size does so even when the validators agree.
    changed =
        changed || (version->size != 0 && fi->file_size != 0 && version->size != fi->file_size);
    // With no validator stored yet, an unchanged reply goes on below so that its validator is
    // recorded as the first one.
    if (!changed && kind != FILE_INFO_VALIDATOR_NONE)
        return 0;
    if (changed) {
        // A version on every answer: no answer would ever finish the file.
        if (dm->fresh_starts >= DM_MAX_FRESH_STARTS) {
            // The error code itself becomes the status, so the task reads it on its next look.
            // Three restarts are allowed; the fourth changed answer ends here.
            dm->status = DM_ERR_KEEPS_CHANGING;
            return DM_ERR_KEEPS_CHANGING;
        }
        int ret = start_over(dm, version->size);
        if (ret != 0)
            return ret;
        // Counted only after start_over succeeded; a refused restart uses up none of the three.
        ++dm->fresh_starts;
    }
    // The first version seen, or the new one: the ETag, else Last-Modified.
    kind = version->etag_length != 0 ? FILE_INFO_VALIDATOR_ETAG : FILE_INFO_VALIDATOR_MODIFIED;
    reply_validator(version, kind, &text, &length);
    file_info_set_validator(fi, kind, text, length);
    return changed ? DM_STARTED_OVER : 0;
}

int dm_take_whole_answer(DATA_MANAGER *dm, const SOURCE_VERSION *version)
{
    FILE_INFO *fi = &dm->file_info;
    const char *text = nullptr;
    uint32_t length = 0;
    reply_validator(version, fi->validator_kind, &text, &length);
    // Stricter than dm_check_source_version: a missing validator, in the record or in the reply,
    // is no proof of the same version here, so the data are dropped.
    bool same = fi->validator_kind != FILE_INFO_VALIDATOR_NONE && length != 0 &&
                length == fi->validator_length && memcmp(text, fi->validator, length) == 0;
    if (same)
        return 0;
    // With nothing received there is nothing to drop, so size and hashes stay. The stamp still
    // moves on, which makes replies taken under the old one stale.
    if (range_list_size(&fi->receiver.received) == 0) {
        ++dm->version_stamp;
        return DM_STARTED_OVER;
    }
    int ret = start_over(dm, version->size);
    return ret != 0 ? ret : DM_STARTED_OVER;
}

int dm_open_old_file(DATA_MANAGER *dm, const char *cfg_path)
{
    return file_info_open_old_file(&dm->file_info, cfg_path);
}

int dm_delete_tmp_file(DATA_MANAGER *dm)
{
    // The config file goes first, so an interruption between the two leaves data without a config
    // file rather than a config file for missing data. Only the second result is returned.
    file_info_delete_cfg_file(&dm->file_info);
    return file_info_delete_tmp_file(&dm->file_info);
}

int dm_compute_three_part_ranges(DATA_MANAGER *dm, uint64_t size)
{
    // Cleared before the size test, so an unknown size leaves an empty list, which dm_get_cid
    // takes as not computable yet.
    range_list_clear(&dm->three_part_ranges);
    if (size == 0)
        return 0;
    RANGE r = {0, 0};
    if (size <= CID_WHOLE_FILE_LIMIT) {
        pos_length_to_range(&r, 0, size, size);
        return range_list_add_range(&dm->three_part_ranges, &r, nullptr, nullptr);
    }
    // For 100000 bytes the parts start at 0, 33333 and 79520, the last one ending exactly at the
    // end of the file.
    const uint64_t offsets[] = {0, size / 3, size - CID_PART_BYTES};
    for (uint64_t offset : offsets) {
        pos_length_to_range(&r, offset, CID_PART_BYTES, size);
        range_list_add_range(&dm->three_part_ranges, &r, nullptr, nullptr);
    }
    return 0;
}

int dm_switch_task_to_origin(DATA_MANAGER *dm)
{
    return dm->task != nullptr ? pt_set_origin_download_mode(dm->task, dm->origin_resource) : 0;
}

int dm_set_file_size(DATA_MANAGER *dm, uint64_t size)
{
    if (dm == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    // Once the task is finishing or no longer running, a nonzero size is answered with 0 but not
    // stored; callers cannot read that 0 as the size being taken.
    if (!accepting_size(dm))
        return size == 0 ? DM_ERR_BAD_SIZE : 0;
    if (size == 0)
        return finish_empty_file(dm);
    if (size > DM_MAX_FILE_SIZE)
        return DM_ERR_TOO_LARGE;
    FILE_INFO *fi = &dm->file_info;
    bool tiny = size < DM_TINY_SIZE;
    if (fi->file_size != 0) {
        if (fi->file_size == size)
            return 0;
        // A second, different size means another version of the file, and start_over applies its
        // own size limits.
        return start_over(dm, size);
    }
    // A first size under 16 KiB is refused until the hub has answered. Both dm_set_hub_return_info
    // and dm_shub_no_result set that flag, so the same size passes later.
    if (tiny && !dm->hub_answered)
        return OV_ERR_TOO_SMALL;
    dm_compute_three_part_ranges(dm, size);
    if (!file_info_cid_is_valid(fi))
        correct_manager_add_prority_range_list(&dm->correct_manager, &dm->three_part_ranges);
    return file_info_set_filesize(fi, size);
}

uint64_t dm_get_file_size(DATA_MANAGER *dm)
{
    return dm != nullptr ? file_info_get_filesize(&dm->file_info) : 0;
}

uint32_t dm_get_file_percent(DATA_MANAGER *dm)
{
    return file_info_get_file_percent(&dm->file_info);
}

uint64_t dm_get_download_data_size(DATA_MANAGER *dm)
{
    return file_info_get_download_data_size(&dm->file_info);
}

uint64_t dm_get_writed_data_size(DATA_MANAGER *dm)
{
    return file_info_get_writed_data_size(&dm->file_info);
}

int dm_set_cid(DATA_MANAGER *dm, const uint8_t *cid)
{
    return file_info_set_cid(&dm->file_info, cid);
}

int dm_set_gcid(DATA_MANAGER *dm, const uint8_t *gcid)
{
    return file_info_set_gcid(&dm->file_info, gcid);
}

int dm_get_cid(DATA_MANAGER *dm, uint8_t *cid)
{
    FILE_INFO *fi = &dm->file_info;
    // The stored cid wins. Otherwise it is computed, but only once every part is written to the
    // file, since being received is not enough.
    if (file_info_get_shub_cid(fi, cid))
        return 1;
    if (fi->file_size == 0 || range_list_size(&dm->three_part_ranges) == 0 ||
        !file_info_rangelist_is_write(fi, &dm->three_part_ranges))
        return 0;
    // A failed computation reports no cid and changes no status here, so a later call can try
    // again.
    if (get_file_3_part_cid(fi, cid) != 0)
        return 0;
    file_info_set_cid(fi, cid);
    return 1;
}

int dm_get_shub_gcid(DATA_MANAGER *dm, uint8_t *gcid)
{
    return file_info_get_shub_gcid(&dm->file_info, gcid);
}

// Turns the record's 0 for success into 1 for a gcid and 0 for none.
int dm_get_calc_gcid(DATA_MANAGER *dm, uint8_t *gcid)
{
    return get_file_gcid(&dm->file_info, gcid) == 0 ? 1 : 0;
}

int dm_bcid_is_valid(DATA_MANAGER *dm)
{
    return file_info_bcid_valid(&dm->file_info);
}

int dm_set_hub_return_info(DATA_MANAGER *dm, uint32_t hub_value, const uint8_t *hashes,
                           uint32_t count, uint32_t block_size, uint64_t file_size)
{
    // Set before any check, so even an answer that is refused below counts as the hub having
    // answered and lets dm_set_file_size accept tiny files.
    dm->hub_answered = 1;
    if (file_size == 0)
        return DM_ERR_BAD_SIZE;
    FILE_INFO *fi = &dm->file_info;
    if (fi->file_size != 0 && fi->file_size != file_size) {
        // The hub describes another file: trust only the origin.
        file_info_invalid_cid(fi);
        file_info_invalid_gcid(fi);
        dm->only_origin = 1;
        dm_switch_task_to_origin(dm);
        return DM_ERR_BAD_SIZE;
    }
    // The hub's size is taken only while none is known; a known size is never overwritten here.
    if (fi->file_size == 0) {
        file_info_set_filesize(fi, file_size);
        dm_compute_three_part_ranges(dm, file_size);
    }
    // The cid parts need not be fetched early once the hub has described the file. While playing,
    // the urgent list is left alone.
    if (!dm->vod_mode)
        correct_manager_clear_prority_range_list(&dm->correct_manager);
    int ret = file_info_set_hub_return_info(fi, file_size, block_size, hub_value, hashes, count);
    // Only the lack of memory for the hashes becomes the task's status; other errors go back to
    // the caller alone.
    if (ret == OV_ERR_NO_MEMORY)
        dm->status = DM_STATUS_NO_HASH_MEMORY;
    return ret;
}

int dm_shub_no_result(DATA_MANAGER *dm)
{
    dm->hub_answered = 1;
    // Without the hub's answer the cid has to come from the file's own data, so its parts are
    // fetched early. If the size is unknown, dm_set_file_size makes them urgent when it arrives.
    if (dm->file_info.file_size != 0)
        three_part_as_priority(dm);
    return 0;
}

uint32_t dm_get_status_code(DATA_MANAGER *dm)
{
    // dm_handle_extra_things retries both states, so the task must not take them for an outcome.
    if (dm->status == DM_STATUS_NO_READ_MEMORY || dm->status == DM_STATUS_CID_NO_MEMORY)
        return DM_STATUS_RUNNING;
    return dm->status;
}

int dm_handle_extra_things(DATA_MANAGER *dm)
{
    switch (dm->status) {
    case DM_STATUS_HELD:
        // Play mode keeps a complete file open. Once it is off, finish_pending makes the close be
        // asked for once and not again every second.
        if (!dm->vod_mode && !dm->finish_pending) {
            dm->finish_pending = 1;
            if (!dm->file_info.closing)
                file_info_close_tmp_file(&dm->file_info);
        }
        break;
    case DM_STATUS_CID_NO_MEMORY:
        // The status returns to running before the retry, not after, so that a status the retry
        // sets is not overwritten.
        dm->status = DM_STATUS_RUNNING;
        dm_notify_success(dm);
        break;
    case DM_STATUS_NO_READ_MEMORY:
        dm->status = DM_STATUS_RUNNING;
        start_check_blocks(&dm->file_info);
        break;
    default:
        break;
    }
    return 0;
}

int dm_set_origin_resource(DATA_MANAGER *dm, RESOURCE *origin)
{
    dm->origin_resource = origin;
    return correct_manager_set_origin_res(&dm->correct_manager, origin);
}

int dm_only_use_origin(DATA_MANAGER *dm)
{
    return dm->only_origin;
}

int32_t dm_abandon_resource(void *owner, RESOURCE *resource)
{
    DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(owner);
    // The resource is removed from both managers, so neither the blame lists nor the range records
    // keep a pointer to it.
    correct_manager_erase_abandon_res(&dm->correct_manager, resource);
    range_manager_erase_resource(&dm->range_manager, resource);
    return 1;
}

int dm_get_dl_bytes(DATA_MANAGER *dm, uint64_t *bytes)
{
    // Copies all four counters, so the caller must provide room for 32 bytes.
    memcpy(bytes, dm->dl_bytes, sizeof(dm->dl_bytes));
    return 0;
}

int dm_check_miravu_lan_file_finished(DATA_MANAGER *dm)
{
    const FILE_INFO *fi = &dm->file_info;
    if (fi->block_storage_mode != 0)
        return 1;
    // Finished means the final rename went through. A config file that is
    // merely missing proves nothing: the folder may have vanished with it.
    return dm->status == DM_STATUS_SUCCESS ? 1 : 0;
}

uint32_t dm_get_file_write_mode(DATA_MANAGER *dm)
{
    return dm->file_info.block_storage_mode;
}

void *dm_get_task_ptr(DATA_MANAGER *dm)
{
    return dm != nullptr ? dm->task : nullptr;
}

// The dispatcher's view.

int dm_get_dispatcher_data_info(DATA_MANAGER *dm, DS_DATA_INFO *info)
{
    *info = DS_DATA_INFO{dm_ds_intereface_get_file_size,
                         dm_ds_intereface_is_only_using_origin_res,
                         dm_ds_intereface_is_origin_resource,
                         dm_ds_intereface_get_priority_range,
                         dm_ds_intereface_get_uncomplete_range,
                         dm_ds_intereface_get_error_range_block_list,
                         dm_ds_is_vod_mod,
                         dm_ds_get_block_units,
                         dm};
    return 0;
}

// The dispatcher hands back the untyped pointer stored last in DS_DATA_INFO, and these functions
// cast it to the data manager again.
uint64_t dm_ds_intereface_get_file_size(void *dm)
{
    return dm_get_file_size(static_cast<DATA_MANAGER *>(dm));
}

uint32_t dm_ds_intereface_is_only_using_origin_res(void *dm)
{
    return static_cast<DATA_MANAGER *>(dm)->only_origin;
}

uint32_t dm_ds_intereface_is_origin_resource(void *dm, RESOURCE *resource)
{
    RESOURCE *origin = static_cast<DATA_MANAGER *>(dm)->origin_resource;
    // The null test keeps a null resource from matching an origin that is not set.
    return origin != nullptr && origin == resource ? 1 : 0;
}

int32_t dm_ds_intereface_get_priority_range(void *dm, RANGE_LIST *out)
{
    return dm_get_priority_range(static_cast<DATA_MANAGER *>(dm), out);
}

int32_t dm_ds_intereface_get_uncomplete_range(void *dm, RANGE_LIST *out)
{
    return dm_get_uncomplete_range(static_cast<DATA_MANAGER *>(dm), out);
}

CORRECT_MANAGER *dm_ds_intereface_get_error_range_block_list(void *dm)
{
    CORRECT_MANAGER *cm = &static_cast<DATA_MANAGER *>(dm)->correct_manager;
    // Null tells the dispatcher that no block failed its check; otherwise it gets the live correct
    // manager, not a copy.
    return list_size(&cm->error_blocks) != 0 ? cm : nullptr;
}

uint32_t dm_ds_get_block_units(void *dm)
{
    return static_cast<DATA_MANAGER *>(dm)->file_info.units_per_block;
}

uint32_t dm_ds_is_vod_mod(void *dm)
{
    return static_cast<DATA_MANAGER *>(dm)->vod_mode;
}
