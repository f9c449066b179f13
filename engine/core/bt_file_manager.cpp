// The sub-file manager's life: records made at init, sub-files started a few
// at a time, their file objects' results, the success path and the stop.
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "bt_file_manager_internal.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "torrent_parser.h"

namespace
{

// Defaults for all managers in the process; bfm_init_module replaces them from the settings.
// g_idle_ticks is the number of successive checks without speed after which a sub-file counts as
// slow, and g_max_num the number of sub-files that may run together.
int32_t g_idle_ticks = 300;
int32_t g_max_num = 3;
// In bytes, and used in two ways: no further sub-file is started while the running ones add up to
// this much, and a single sub-file larger than this is handed out in windows of this size.
uint64_t g_max_size = 314572800ull;

// Compares instead of subtracting, since the difference of two unsigned pointer-sized keys need
// not fit the signed 32-bit result.
int32_t index_compare(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The next node is looked up only after fn returns, so fn must not remove records from the map.
// Code that may free the records has to wait until the walk is over; bfm_uninit_struct uses its
// pending message for this.
template <typename F> void for_each_sub(BT_FILE_MANAGER *fm, F fn)
{
    for (MAP_ITERATOR it = map_begin(&fm->sub_files); it != map_end(&fm->sub_files);
         it = map_next(&fm->sub_files, it))
        fn(reinterpret_cast<BFM_SUB_FILE *>(map_pair(it)->value));
}

uint32_t window_units(void)
{
    // The division rounds down, so a limit smaller than one unit gives 0. Callers must not step by
    // such a window; bfm_add_file_downloading_range then gives the whole file at once.
    return static_cast<uint32_t>(g_max_size / BT_FILE_UNIT);
}

// folder + sub path + name of a selected file, with an optional suffix.
int full_path(BT_FILE_MANAGER *fm, const GQM_TORRENT_FILE_INFO *record, const char *suffix,
              char *path)
{
    // No separator is put in, so the folder and the sub path must bring their own slashes.
    // snprintf returns the length the whole path needs, which lets the check below turn down a
    // path that is too long.
    int n = snprintf(path, OV_MAX_PATH, "%s%s%s%s", fm->folder, record->sub_path, record->file_name,
                     suffix);
    return n > 0 && n <= static_cast<int>(FILE_INFO_MAX_PATH - 1) ? 0 : OV_ERR_BUFFER_SHORT;
}

// Adds the whole size to the totals, so it may be called only for a record whose bytes are not
// counted there yet.
void succeed_at_once(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    sub->status = BFM_STATUS_SUCCESS;
    sub->downloaded = sub->written = sub->size;
    fm->total_downloaded += sub->size;
    fm->total_written += sub->size;
}

// A file of size 0 is made empty at once.
int create_empty_file(const char *path)
{
    char folder[OV_MAX_PATH];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (slash != nullptr) {
        // Cutting after the last slash leaves the folder with its slash at the end. The result of
        // ov_mkdir is not looked at: whether the file can be opened decides the outcome.
        slash[1] = '\0';
        ov_mkdir(folder);
    }
    int32_t fd = -1;
    int ret = ov_open_ex(path, 1, &fd);
    if (ret == 0)
        ov_close_ex(fd);
    return ret;
}

// What is on disk decides where a sub-file starts: complete, continued or anew.
int bfm_init_file_info(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    GQM_TORRENT_FILE_INFO record;
    int ret = tp_get_file_info(fm->parser, sub->file_index, &record);
    if (ret != 0)
        return ret;
    char path[OV_MAX_PATH];
    char tmp[OV_MAX_PATH];
    char cfg[OV_MAX_PATH];
    ret = full_path(fm, &record, "", path);
    if (ret == 0)
        ret = full_path(fm, &record, FILE_INFO_TMP_SUFFIX, tmp);
    if (ret == 0)
        ret = full_path(fm, &record, FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX, cfg);
    if (ret != 0)
        return ret;
    if (ov_file_exist(path)) {
        // A file at the final name counts as this sub-file only when its
        // bytes pass the piece hashes; any other file there is someone's
        // data: it is never deleted or replaced, and the sub-file fails.
        uint64_t size = 0;
        if (sub->size == 0 ||
            (ov_get_file_size_and_modified_time(path, &size, nullptr) == 0 && size == sub->size &&
             bfm_final_file_passes(fm, record.offset, sub->size))) {
            // A run killed between the rename and the deletion of the
            // config file left it: the file is whole, its record goes.
            ov_delete_file(tmp);
            ov_delete_file(cfg);
            succeed_at_once(fm, sub);
            return 0;
        }
        // The failure is kept in the record and 0 is returned on purpose: an error returned from
        // here would make bfm_init_struct drop all the selected files because of one.
        sub->status = BFM_STATUS_FAILED;
        sub->err_code = FILE_INFO_ERR_TARGET_EXISTS;
        return 0;
    }
    // The data file and its config file are of use only as a pair. If either is missing, both
    // names are cleared and the sub-file starts from zero.
    if (ov_file_exist(tmp) && ov_file_exist(cfg)) {
        uint64_t done = file_info_get_downsize_from_cfg_file(cfg);
        // The stored count is capped at the file's size: with 1200 in the config file and a size
        // of 1000, 1000 is taken. Otherwise the unsigned subtraction size - downloaded in
        // bfm_handle_file_success would wrap around.
        sub->downloaded = sub->written = done < sub->size ? done : sub->size;
        fm->total_downloaded += sub->downloaded;
        fm->total_written += sub->written;
    } else {
        ov_delete_file(tmp);
        ov_delete_file(cfg);
    }
    if (sub->size == 0) {
        ret = create_empty_file(path);
        if (ret == 0)
            succeed_at_once(fm, sub);
    }
    return ret;
}

int add_record(BT_FILE_MANAGER *fm, uint32_t index)
{
    uint64_t size = 0;
    if (tp_get_sub_file_size(fm->parser, index, &size) != 0)
        return TP_ERR_BAD_FILE_INDEX;
    // The check comes before selected_size is raised, so a file listed twice is counted once.
    if (bfm_sub(fm, index) != nullptr)
        return 0; // listed twice
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BFM_SUB_FILE), &memory);
    if (ret != 0)
        return ret;
    auto *sub = static_cast<BFM_SUB_FILE *>(memory);
    memset(sub, 0, sizeof *sub);
    sub->file_index = index;
    sub->size = size;
    sub->open_state = BFM_CLOSED;
    sub->manager = fm;
    init_speed_calculator(&sub->speed);
    const PAIR pair{index, reinterpret_cast<uintptr_t>(sub)};
    ret = map_insert_node(&fm->sub_files, &pair);
    // Until the insert succeeds the record belongs to this function and is freed here. Afterwards
    // the map owns it, so if bfm_init_file_info fails below, the record stays in the map and
    // bfm_init_struct frees it with the rest.
    if (ret != 0) {
        ov_free(sub);
        return ret;
    }
    fm->selected_size += size;
    return bfm_init_file_info(fm, sub);
}

// Frees the records but not their file objects, so each file object must have been released by
// on_closed, or never made, before this runs.
void free_records(BT_FILE_MANAGER *fm)
{
    for_each_sub(fm, [](BFM_SUB_FILE *sub) {
        uninit_speed_calculator(&sub->speed);
        ov_free(sub);
    });
    map_clear(&fm->sub_files);
}

bool every_sub(BT_FILE_MANAGER *fm, bool (*test)(const BFM_SUB_FILE *))
{
    // With no records the answer is true, so a manager without selected files counts as succeeded
    // from the start.
    bool all = true;
    for_each_sub(fm, [&](BFM_SUB_FILE *sub) { all = all && test(sub); });
    return all;
}

bool is_succeeded(const BFM_SUB_FILE *sub)
{
    return sub->status == BFM_STATUS_SUCCESS;
}

bool is_succeeded_or_held(const BFM_SUB_FILE *sub)
{
    return sub->status == BFM_STATUS_SUCCESS || sub->err_code == BT_ERR_VOD_HELD;
}

// A sub-file held for play keeps the status BFM_STATUS_DOWNLOADING, so it has not ended by this
// test and the task is not reported as failed while it is held.
bool has_ended(const BFM_SUB_FILE *sub)
{
    return sub->status != BFM_STATUS_WAITING && sub->status != BFM_STATUS_DOWNLOADING;
}

// ---- file object results ----

BFM_SUB_FILE *sub_of_owner(void *owner)
{
    return static_cast<BFM_SUB_FILE *>(owner);
}

void on_created(void *owner, FILE_INFO *, int32_t result)
{
    BFM_SUB_FILE *sub = sub_of_owner(owner);
    // A stop may have been asked for while the file was being created. The state is then
    // BFM_CLOSING and on_closed does the rest, so a late result must not set it back to open.
    if (sub->manager->closing || sub->open_state != BFM_OPENING)
        return;
    if (result != 0) {
        bfm_fail_sub_file(sub->manager, sub, BT_ERR_CREATE_FAILED);
        return;
    }
    sub->open_state = BFM_OPEN;
}

void on_block_checked(void *owner, FILE_INFO *, const RANGE *range, int32_t passed)
{
    BFM_SUB_FILE *sub = sub_of_owner(owner);
    BT_FILE_MANAGER *fm = sub->manager;
    if (sub->hub_checked && !fm->stopping && fm->events->range_check_finished)
        fm->events->range_check_finished(fm->owner, sub->file_index, range, passed);
}

void on_file_event(void *owner, FILE_INFO *, int32_t event)
{
    BFM_SUB_FILE *sub = sub_of_owner(owner);
    BT_FILE_MANAGER *fm = sub->manager;
    if (fm->stopping || sub->status != BFM_STATUS_DOWNLOADING)
        return;
    if (event == FILE_INFO_EVENT_NO_HASH_MEMORY) {
        sub->err_code = BT_ERR_NO_BLOCK_MEMORY;
    } else if (event == FILE_INFO_EVENT_NO_READ_MEMORY) {
        // The file object retries its block reads itself.
    } else if (event != FILE_INFO_EVENT_DONE) {
        // Here the event value itself is the error code and is stored as it is.
        bfm_fail_sub_file(fm, sub, event);
    } else {
        // Block hashes from the hub never stand in for the torrent's own
        // piece hashes: the data manager decides which pieces must pass.
        sub->err_code = BT_ERR_WAIT_PIECES;
        if (fm->events->check_if_download_success)
            fm->events->check_if_download_success(fm->owner, sub->file_index);
    }
}

void on_data_written(void *owner, FILE_INFO *)
{
    BFM_SUB_FILE *sub = sub_of_owner(owner);
    BT_FILE_MANAGER *fm = sub->manager;
    if (!fm->stopping && fm->events->data_written)
        fm->events->data_written(fm->owner, sub->file_index);
}

void release_file_object(BFM_SUB_FILE *sub)
{
    unit_file_info(sub->file_info);
    file_info_free_node(sub->file_info);
    sub->file_info = nullptr;
}

// The final name: the temporary file is renamed and its config file goes.
void finish_rename(BFM_SUB_FILE *sub)
{
    sub->rename_pending = 0;
    int ret = file_info_change_zorp_name(sub->file_info);
    if (ret != 0) {
        // Both files stay; a file of the final name is never replaced.
        sub->status = BFM_STATUS_FAILED;
        sub->err_code = ret;
        return;
    }
    // The config file goes only after the rename has worked. A run that ends between the two steps
    // leaves a whole file and a stale config file, which bfm_init_file_info recognises; the other
    // order could leave data without its record.
    file_info_delete_cfg_file(sub->file_info);
    file_info_decide_finish_filename(sub->file_info);
    sub->status = BFM_STATUS_SUCCESS;
}

void bfm_start_create_common_file_info(BT_FILE_MANAGER *fm);

void on_closed(void *owner, FILE_INFO *, int32_t)
{
    BFM_SUB_FILE *sub = sub_of_owner(owner);
    BT_FILE_MANAGER *fm = sub->manager;
    // The rename works through the file object, so it must come before the release. It waits for
    // the close because only then is the temporary file no longer in use by the object.
    if (sub->rename_pending)
        finish_rename(sub);
    release_file_object(sub);
    // Undoes the two additions made in bfm_start_single_file_info. This has to happen before
    // anything is started below, as the limits are tested against these numbers.
    --fm->running_count;
    fm->running_size -= sub->size;
    if (fm->big_file == sub->file_index) {
        fm->big_file = BFM_NO_FILE;
        fm->window_index = 0;
    }
    sub->open_state = BFM_CLOSED;
    // The played file was still closing when play asked for it. It is started again only if it is
    // still the file named by bfm_set_vod_state.
    if (sub->err_code == BT_ERR_VOD_REOPEN && fm->vod_file == sub->file_index && !fm->closing) {
        sub->err_code = 0;
        bfm_start_single_file_info(fm, sub);
    }
    if (fm->closing) {
        // This call may free all the records and tell the owner that everything is closed, so
        // neither sub nor fm may be touched after it.
        bfm_nofity_file_close_success(fm);
        return;
    }
    if (sub->status == BFM_STATUS_SUCCESS && !fm->vod_mode &&
        fm->running_count < static_cast<uint32_t>(g_max_num))
        bfm_start_create_common_file_info(fm); // the next file starts now, not at the next tick
    if (fm->events->file_closed)
        fm->events->file_closed(fm->owner, sub->file_index);
}

// ---- starting ----

int build_names(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub, char *folder, char *name, char *cfg)
{
    GQM_TORRENT_FILE_INFO record;
    int ret = tp_get_file_info(fm->parser, sub->file_index, &record);
    if (ret != 0)
        return ret;
    // The three names must match the paths bfm_init_file_info looks for. With folder "/d/", sub
    // path "a/" and file "x", the folder is "/d/a/", the name is "x" plus the temporary suffix,
    // and the config path is both joined plus the config suffix.
    int n = snprintf(folder, OV_MAX_PATH, "%s%s", fm->folder, record.sub_path);
    if (n < 0 || n > static_cast<int>(FILE_INFO_NAME_SIZE - 1))
        return FILE_INFO_ERR_TOO_LONG;
    n = snprintf(name, OV_MAX_PATH, "%s%s", record.file_name, FILE_INFO_TMP_SUFFIX);
    if (n < 0 || n > static_cast<int>(TP_TITLE_SIZE))
        return FILE_INFO_ERR_TOO_LONG;
    n = snprintf(cfg, OV_MAX_PATH, "%s%s%s", folder, name, FILE_INFO_CFG_SUFFIX);
    if (n < 0 || n > static_cast<int>(FILE_INFO_MAX_PATH - 1))
        return FILE_INFO_ERR_TOO_LONG;
    return 0;
}

// A config file left by an earlier run: its state is taken back; one that
// does not load is dropped with its data file and the download starts anew.
int bfm_open_continue_file_info(FILE_INFO *info, const char *cfg)
{
    char tmp[OV_MAX_PATH];
    int ret = file_info_tmp_path(info, tmp);
    // A config file without its data file cannot be continued, and the error makes the start of
    // this sub-file fail.
    if (ret != 0 || !ov_file_exist(tmp))
        return FILE_INFO_ERR_CONTINUE;
    if (!file_info_load_from_cfg_file(info, cfg))
        ov_delete_file(tmp);
    return 0;
}

int setup_file_object(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub, FILE_INFO *info)
{
    char folder[OV_MAX_PATH];
    char name[OV_MAX_PATH];
    char cfg[OV_MAX_PATH];
    int ret = build_names(fm, sub, folder, name, cfg);
    if (ret != 0)
        return ret;
    // The record is passed as the owner; the callbacks get it back and reach the manager through
    // it. They are registered before file_info_try_create_file so that the result of the creation
    // can be delivered.
    init_file_info(info, sub);
    file_info_register_callbacks(info, on_created, on_closed, on_block_checked, on_file_event,
                                 nullptr);
    file_info_set_written_callback(info, on_data_written);
    ov_mkdir(folder);
    ret = file_info_set_user_name(info, name, folder);
    if (ret == 0)
        ret = file_info_set_final_file_name(info, name);
    if (ret == 0)
        ret = file_info_set_filesize(info, sub->size);
    if (ret != 0)
        return ret;
    file_info_set_zorp_flag(info);
    if (ov_file_exist(cfg))
        ret = bfm_open_continue_file_info(info, cfg);
    if (ret == 0)
        ret = file_info_try_create_file(info);
    return ret;
}

int bfm_create_file_info(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    if (sub->file_info != nullptr)
        return BT_ERR_BAD_RANGE;
    FILE_INFO *info = nullptr;
    int ret = file_info_alloc_node(&info);
    if (ret != 0)
        return ret;
    ret = setup_file_object(fm, sub, info);
    // The object is not yet attached to the record, so it is released here. The record keeps a
    // null file_info and stays closed, and no on_closed is needed for it.
    if (ret != 0) {
        unit_file_info(info);
        file_info_free_node(info);
        return ret;
    }
    sub->file_info = info;
    sub->open_state = BFM_OPENING;
    return 0;
}

// Gives window k of the big sub-file: its units from k x window to the end.
void give_window(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub, uint32_t units)
{
    uint32_t w = window_units();
    if (fm->window_index > 0 && fm->events->delete_file_range) {
        // Each window reaches to the end of the file, not just one window further. With 250 units
        // and a window of 100, window 0 is 250 units from 0; window 1 takes that back and gives
        // 150 from 100; window 2 takes that back and gives 50 from 200.
        RANGE previous{(fm->window_index - 1) * w, units - (fm->window_index - 1) * w};
        fm->events->delete_file_range(fm->owner, sub->file_index, &previous);
    }
    RANGE window{fm->window_index * w, units - fm->window_index * w};
    if (fm->events->add_file_range)
        fm->events->add_file_range(fm->owner, sub->file_index, &window);
}

void bfm_add_file_downloading_range(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    if (sub->size == 0)
        return;
    // Rounds up, so a last part smaller than a unit still gets a unit of its own: two and a half
    // units make 3.
    uint32_t units = static_cast<uint32_t>((sub->size + BT_FILE_UNIT - 1) / BT_FILE_UNIT);
    if (sub->size > g_max_size && !fm->vod_mode && window_units() != 0) {
        fm->big_file = sub->file_index;
        fm->window_index = 0;
        give_window(fm, sub, units);
        return;
    }
    RANGE all{0, units};
    if (fm->events->add_file_range)
        fm->events->add_file_range(fm->owner, sub->file_index, &all);
}

// The waiting, closed sub-file with the largest size (ties: lowest index).
BFM_SUB_FILE *pick_next(BT_FILE_MANAGER *fm)
{
    BFM_SUB_FILE *best = nullptr;
    for_each_sub(fm, [&](BFM_SUB_FILE *sub) {
        // Records are walked by rising index and only a strictly larger size replaces the best,
        // which is how the lowest index wins a tie. A record with an error code set is passed over
        // until the code is cleared.
        if (sub->status == BFM_STATUS_WAITING && sub->open_state == BFM_CLOSED &&
            sub->err_code == 0 && (best == nullptr || sub->size > best->size))
            best = sub;
    });
    return best;
}

void bfm_start_create_common_file_info(BT_FILE_MANAGER *fm)
{
    // A start that fails does not raise running_count, so the loop counts its tries as well; one
    // call makes at most g_max_num of them.
    for (int32_t picks = 0; picks < g_max_num; ++picks) {
        // The size is tested before the next file is added, so the sum may pass the limit. With a
        // limit of 300 MB and files of 200, 180 and 50 MB, the first two start, since 200 is below
        // 300, and the third waits at 380.
        if (fm->running_count >= static_cast<uint32_t>(g_max_num) || fm->running_size >= g_max_size)
            return;
        BFM_SUB_FILE *sub = pick_next(fm);
        if (sub == nullptr)
            return;
        bfm_start_single_file_info(fm, sub);
    }
}

bool bfm_is_slow_bt_sub_file(BFM_SUB_FILE *sub)
{
    uint32_t speed = 0;
    calculate_speed(&sub->speed, &speed);
    // A sub-file is not called slow for lack of speed when it has nothing left to write or while
    // its temporary file is still being created.
    bool exempt = (sub->hub_checked && !sub->speedup_stopped) || sub->written == sub->size ||
                  (sub->open_state == BFM_OPENING && sub->file_info != nullptr &&
                   file_info_has_tmp_file(sub->file_info));
    if (exempt || speed != 0) {
        sub->idle_ticks = 0;
        return false;
    }
    // Only an unbroken run counts, as any speed or exemption resets it above. With 300 ticks, the
    // 300th idle check in a row returns true.
    return ++sub->idle_ticks >= static_cast<uint32_t>(g_idle_ticks);
}

int32_t close_check_posted(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    auto *fm = reinterpret_cast<BT_FILE_MANAGER *>(info->user_data);
    // Cleared first, because bfm_nofity_file_close_success does nothing while the message is
    // pending.
    fm->close_msg_pending = 0;
    bfm_nofity_file_close_success(fm);
    return 0;
}

} // namespace

BFM_SUB_FILE *bfm_sub(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    uintptr_t value = 0;
    map_find_node(&fm->sub_files, file_index, &value);
    return reinterpret_cast<BFM_SUB_FILE *>(value);
}

int bfm_init_module(void)
{
    // Each value starts at its default, and a setting of zero or less falls back to it, so the
    // limits are always positive. The size is read as a signed 32-bit number and cannot exceed
    // 2147483647 bytes.
    int32_t value = g_idle_ticks = 300;
    settings_get_int_item(BFM_IDLE_TICKS_KEY, &value);
    g_idle_ticks = value > 0 ? value : 300;
    value = 3;
    settings_get_int_item(BFM_MAX_NUM_KEY, &value);
    g_max_num = value > 0 ? value : 3;
    value = 314572800;
    settings_get_int_item(BFM_MAX_SIZE_KEY, &value);
    g_max_size = value > 0 ? static_cast<uint64_t>(value) : 314572800ull;
    return 0;
}

int bfm_uninit_module(void)
{
    return 0;
}

int bfm_init_struct(BT_FILE_MANAGER *fm, void *owner, const BFM_EVENTS *events,
                    TORRENT_PARSER *parser, const uint32_t *selected, uint32_t count,
                    const char *folder, uint32_t folder_length)
{
    memset(fm, 0, sizeof *fm);
    map_init(&fm->sub_files, index_compare);
    fm->owner = owner;
    fm->events = events;
    fm->parser = parser;
    fm->big_file = BFM_NO_FILE;
    fm->vod_file = BFM_NO_FILE;
    if (parser == nullptr)
        return BT_ERR_BAD_RANGE;
    // The given length must be the true string length and leave room for the terminator, which
    // memcpy does not copy: it is already there from the memset above.
    if (folder == nullptr || folder_length >= BFM_DATA_FOLDER_SIZE ||
        ov_strlen(folder) != folder_length)
        return FILE_INFO_ERR_TOO_LONG;
    memcpy(fm->folder, folder, folder_length);
    fm->folder_length = folder_length;
    fm->torrent_size = tp_get_file_total_size(parser);
    int ret = 0;
    for (uint32_t i = 0; ret == 0 && i < count; ++i)
        ret = add_record(fm, selected[i]);
    if (ret != 0) {
        free_records(fm);
        return ret;
    }
    // When all files were found complete on disk, this flag keeps bfm_check_all_done from
    // reporting the task's success as if it were new.
    fm->all_succeeded = every_sub(fm, is_succeeded);
    return 0;
}

int bfm_uninit_struct(BT_FILE_MANAGER *fm)
{
    // Runs before closing is set, so that a sub-file waiting for its pieces or its content id gets
    // a last chance to finish.
    bfm_handle_file_err_code(fm);
    MSG_INFO info{};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(fm);
    // While this message is pending, the final check is put off. A file that closes during the
    // loop below therefore cannot get the records freed under the walk, and the owner hears of the
    // end later, from the message.
    if (post_message(&info, close_check_posted, 1, 0, &fm->close_msg_id) == 0)
        fm->close_msg_pending = 1;
    fm->closing = 1;
    for_each_sub(fm, [&](BFM_SUB_FILE *sub) {
        if (sub->open_state == BFM_OPENING || sub->open_state == BFM_OPEN)
            bfm_stop_sub_file(fm, sub);
    });
    fm->stopping = 1;
    if (!fm->close_msg_pending)
        bfm_nofity_file_close_success(fm);
    return 0;
}

int bfm_set_vod_state(BT_FILE_MANAGER *fm, uint32_t vod_mode, uint32_t vod_file)
{
    fm->vod_mode = vod_mode;
    fm->vod_file = vod_file;
    return 0;
}

void bfm_nofity_file_close_success(BT_FILE_MANAGER *fm)
{
    // The empty-map test also makes the notice a single one: the records are cleared before
    // all_closed is called, so a later call stops here.
    if (fm->close_msg_pending || !fm->closing || map_size(&fm->sub_files) == 0)
        return;
    bool all_closed = true;
    for_each_sub(
        fm, [&](BFM_SUB_FILE *sub) { all_closed = all_closed && sub->open_state == BFM_CLOSED; });
    if (!all_closed)
        return;
    free_records(fm);
    if (fm->events->all_closed)
        fm->events->all_closed(fm->owner);
}

int bfm_start_single_file_info(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    int ret = bfm_create_file_info(fm, sub);
    if (ret != 0) {
        // Nothing has been counted as running yet, and no on_closed will come to count it down, so
        // the counters must stay as they are on this path.
        bfm_fail_sub_file(fm, sub, ret);
        return ret;
    }
    sub->status = BFM_STATUS_DOWNLOADING;
    sub->idle_ticks = 0;
    ++fm->running_count;
    fm->running_size += sub->size;
    bfm_add_file_downloading_range(fm, sub);
    // The owner gets a pointer into the file object. It is valid only until on_closed releases the
    // object; stop_file is the owner's signal to let go of it.
    if (fm->events->start_file)
        fm->events->start_file(fm->owner, sub->file_index, &sub->file_info->receiver.received);
    if (!sub->hub_checked && fm->events->query_hub)
        fm->events->query_hub(fm->owner, sub->file_index);
    return 0;
}

void bfm_stop_sub_file(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    // Told before the close begins, while the file object and its list of received ranges still
    // exist.
    if (fm->events->stop_file)
        fm->events->stop_file(fm->owner, sub->file_index);
    // Only an opening or open file is closed, so a second stop does not close the object twice.
    if (sub->open_state == BFM_OPENING || sub->open_state == BFM_OPEN) {
        sub->open_state = BFM_CLOSING;
        file_info_close_tmp_file(sub->file_info);
    }
}

void bfm_fail_sub_file(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub, int32_t code)
{
    // Set before the stop, so that on_closed finds a failed sub-file and does not treat it as a
    // success.
    sub->status = BFM_STATUS_FAILED;
    sub->err_code = code;
    if (fm->events->report_single_file)
        fm->events->report_single_file(fm->owner, sub->file_index, 0);
    bfm_stop_sub_file(fm, sub);
}

// The content id proves a finished sub-file (the hub's, or computed now).
int verify_content(BFM_SUB_FILE *sub)
{
    FILE_INFO *info = sub->file_info;
    uint8_t cid[20];
    if (sub->hub_checked) {
        int ret = get_file_3_part_cid(info, cid);
        // Lack of memory says nothing about the data, so it gets a code of its own that leads to
        // another try instead of a failure.
        if (ret == FILE_INFO_ERR_CID_NO_MEMORY)
            return BT_ERR_CID_BUSY;
        if (ret != 0 || !file_info_check_cid(info))
            return BT_ERR_CID_MISMATCH;
        return file_info_check_gcid(info) ? 0 : BT_ERR_GCID_MISMATCH;
    }
    if (file_info_cid_is_valid(info))
        return 0;
    int ret = get_file_3_part_cid(info, cid);
    if (ret == FILE_INFO_ERR_CID_NO_MEMORY)
        return BT_ERR_CID_BUSY;
    if (ret != 0)
        return BT_ERR_NO_CID;
    return file_info_set_cid(info, cid);
}

void bfm_handle_file_success(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub)
{
    sub->err_code = 0;
    // The played file must stay open, so it is neither renamed nor closed. Its status stays
    // downloading, and bfm_handle_file_err_code comes back here until play has left the file.
    if (fm->vod_mode && fm->vod_file == sub->file_index) {
        sub->err_code = BT_ERR_VOD_HELD;
        return;
    }
    if (sub->file_info == nullptr)
        return;
    int ret = verify_content(sub);
    if (ret == BT_ERR_CID_BUSY) {
        sub->err_code = ret;
        return;
    }
    if (ret != 0) {
        bfm_fail_sub_file(fm, sub, ret);
        return;
    }
    // Only marks the rename; on_closed carries it out, and the status becomes success there. Until
    // then the sub-file still counts as downloading, and written equal to size keeps the slow
    // check from failing it.
    sub->rename_pending = 1;
    // Adds only what the totals lack: with a size of 1000 and 400 already counted, 600.
    fm->total_downloaded += sub->size - sub->downloaded;
    fm->total_written += sub->size - sub->written;
    sub->downloaded = sub->written = sub->size;
    if (fm->events->report_single_file)
        fm->events->report_single_file(fm->owner, sub->file_index, 1);
    bfm_stop_sub_file(fm, sub);
}

int bfm_set_bt_sub_file_err_code(BT_FILE_MANAGER *fm, uint32_t file_index, int32_t code)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    // An answer that comes after the sub-file failed, finished or was put back to waiting is
    // ignored.
    if (sub->status != BFM_STATUS_DOWNLOADING)
        return 0;
    if (code == 0)
        bfm_handle_file_success(fm, sub);
    else
        bfm_fail_sub_file(fm, sub, code);
    return 0;
}

int bfm_handle_file_err_code(BT_FILE_MANAGER *fm)
{
    for_each_sub(fm, [&](BFM_SUB_FILE *sub) {
        switch (sub->err_code) {
        case BT_ERR_WAIT_PIECES:
            if (fm->events->check_if_download_success)
                fm->events->check_if_download_success(fm->owner, sub->file_index);
            break;
        case BT_ERR_CID_BUSY:
        case BT_ERR_VOD_HELD:
            if (sub->status == BFM_STATUS_DOWNLOADING)
                bfm_handle_file_success(fm, sub);
            break;
        case BT_ERR_VOD_REOPEN:
            if (sub->file_index != fm->vod_file) {
                // Play has moved to another file. With the code cleared, pick_next can choose this
                // one again if it is waiting.
                sub->err_code = 0;
            } else if (sub->open_state != BFM_CLOSING) {
                sub->err_code = 0;
                if (sub->open_state == BFM_CLOSED && !fm->closing)
                    bfm_start_single_file_info(fm, sub);
            }
            break;
        default:
            break;
        }
    });
    return 0;
}

int bfm_dispatch_common_file(BT_FILE_MANAGER *fm)
{
    if (fm->closing)
        return 0;
    for_each_sub(fm, [&](BFM_SUB_FILE *sub) {
        if (sub->status == BFM_STATUS_DOWNLOADING &&
            (sub->err_code == 0 || sub->err_code == BT_ERR_VOD_HELD) &&
            bfm_is_slow_bt_sub_file(sub))
            bfm_fail_sub_file(fm, sub, BT_ERR_SLOW);
    });
    return bfm_check_all_done(fm);
}

int bfm_check_all_done(BT_FILE_MANAGER *fm)
{
    if (fm->closing)
        return 0;
    bool all_done = every_sub(fm, is_succeeded);
    // Looser than all_done: a file held for play has all its data, so the task's success can be
    // reported while it is still open. task_success below waits until each file has its final
    // name.
    bool ended_well = every_sub(fm, is_succeeded_or_held);
    // The piece-edge file serves only files still to finish: it goes with
    // the last of them, and also when every file was found in place at the
    // start (a run killed after the last rename, before it went); before the
    // success is reported, so that a task stored as done has none.
    if (ended_well && fm->events->del_tmp_file)
        fm->events->del_tmp_file(fm->owner);
    if (ended_well && !fm->all_succeeded && !fm->success_reported) {
        if (fm->events->report_task_success)
            fm->events->report_task_success(fm->owner);
        fm->all_succeeded = fm->success_reported = 1;
    }
    if (!all_done) {
        // task_failed and task_success have no flag to make them single, so they are raised on
        // each call while the state lasts.
        if (every_sub(fm, has_ended)) {
            if (fm->events->task_failed)
                fm->events->task_failed(fm->owner);
        } else if (!fm->vod_mode && fm->running_count < static_cast<uint32_t>(g_max_num)) {
            bfm_start_create_common_file_info(fm);
        }
    } else if (!fm->vod_mode && fm->events->task_success) {
        fm->events->task_success(fm->owner);
    }
    return 0;
}

int bfm_vod_only_open_file_info(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *played = bfm_sub(fm, file_index);
    if (played == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    if (played->status == BFM_STATUS_SUCCESS)
        return BT_ERR_VOD_SUCCEEDED;
    // The other open files go back to waiting, so that they can be picked again once they are
    // closed. Held files are complete and are left alone.
    for_each_sub(fm, [&](BFM_SUB_FILE *sub) {
        if (sub == played || sub->err_code == BT_ERR_VOD_HELD ||
            (sub->open_state != BFM_OPENING && sub->open_state != BFM_OPEN))
            return;
        sub->status = BFM_STATUS_WAITING;
        sub->err_code = 0;
        bfm_stop_sub_file(fm, sub);
    });
    // A sub-file that failed earlier gets a new try here, as its status and code are reset.
    if (played->open_state == BFM_CLOSED) {
        played->status = BFM_STATUS_WAITING;
        played->err_code = 0;
        return bfm_start_single_file_info(fm, played);
    }
    // It cannot be started until the old file object is gone. The reopening works only if
    // bfm_set_vod_state names this file; otherwise the code is just cleared later.
    if (played->open_state == BFM_CLOSING)
        played->err_code = BT_ERR_VOD_REOPEN;
    return 0;
}

int bfm_update_big_file_downloading_range(BT_FILE_MANAGER *fm)
{
    BFM_SUB_FILE *sub = fm->big_file == BFM_NO_FILE ? nullptr : bfm_sub(fm, fm->big_file);
    if (sub == nullptr)
        return 0;
    uint32_t units = static_cast<uint32_t>((sub->size + BT_FILE_UNIT - 1) / BT_FILE_UNIT);
    // Computed in 64 bits so that the product cannot overflow. With 250 units and a window of 100,
    // indexes 0 and 1 move on (100 and 200 are below 250), while index 2 gives 300 and stays, with
    // 0 returned for no change.
    if (static_cast<uint64_t>(fm->window_index + 1) * window_units() >= units)
        return 0;
    ++fm->window_index;
    give_window(fm, sub, units);
    return 1;
}
