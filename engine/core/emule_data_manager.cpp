// The eMule data manager's life: creation and opening (continuing from a
// temporary file and its config file), the file record's callbacks up to
// the finished file, closing, the stored hashes and the dispatcher's view.
#include "emule_data_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "ed2k_link.h"
#include "emule_task.h"
#include "gq_task.h"
#include "ov_file.h"
#include "ov_file_name.h"
#include "ov_md4.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "p2sp_task.h"

namespace
{

// The same pointer serves two callers: the file record hands it back as its owner, the dispatcher
// as the user of its DS_DATA_INFO. Both were given the data manager itself, so a plain cast is
// enough.
EMULE_DATA_MANAGER *dm_of(void *owner)
{
    return static_cast<EMULE_DATA_MANAGER *>(owner);
}

void free_data_manager(EMULE_DATA_MANAGER *dm);

// While the data manager is still being opened it has no task yet, so a failure then is not
// reported here but through the status emule_create_data_manager returns.
void fail_task(EMULE_DATA_MANAGER *dm, int32_t code)
{
    if (dm->task != nullptr)
        dt_failure_exit(dm->task, static_cast<uint32_t>(code));
}

void on_created(void *owner, FILE_INFO *, int32_t result)
{
    EMULE_DATA_MANAGER *dm = dm_of(owner);
    if (dm->deleting || dm->task == nullptr)
        return;
    dm->task->file_create_status = result == 0 ? 1 : 2;
    if (result != 0)
        fail_task(dm, result);
}

// The file record reports here once its data file is closed, whatever the reason for closing; the
// flags complete, abandoned and deleting tell which one it was. More than one can be set: a delete
// during the final close still finishes the file first and then tells the task.
void on_closed(void *owner, FILE_INFO *info, int32_t)
{
    EMULE_DATA_MANAGER *dm = dm_of(owner);
    if (dm->complete) {
        // A file of the final name is never replaced: the task fails and
        // both temporary files stay.
        int ret = file_info_finish_file(info);
        if (ret != 0) {
            fail_task(dm, ret);
        } else if (dm->task != nullptr) {
            dm->task->state = GQ_STATE_SUCCESS;
            dm->task->downloaded_bytes = dm->file_size;
        }
    }
    // This must stay the last step. The first branch frees the data manager, and delete_done lets
    // the task call emule_close_data_manager again, which frees it too, so nothing may touch dm
    // afterwards.
    if (dm->abandoned)
        free_data_manager(dm);
    else if (dm->deleting && dm->task != nullptr && dm->delete_done != nullptr)
        dm->delete_done(dm->task);
}

void on_block_checked(void *, FILE_INFO *, const RANGE *, int32_t) {}

// A finished download takes two steps: the DONE event only marks it complete and starts the close,
// and on_closed then gives the file its final name. Events that arrive during a delete are
// dropped.
void on_event(void *owner, FILE_INFO *info, int32_t event)
{
    EMULE_DATA_MANAGER *dm = dm_of(owner);
    if (dm->deleting)
        return;
    if (event == FILE_INFO_EVENT_DONE) {
        // A second DONE must not start a second close.
        if (dm->complete)
            return;
        dm->complete = 1;
        file_info_close_tmp_file(info);
    } else if (event != FILE_INFO_EVENT_NO_READ_MEMORY) { // that one is retried
        fail_task(dm, event);
    }
}

// 1 when the file at path has the ed2k hash: a file of the final name and
// size may be anybody's (another program's preallocated file), and is taken
// for the download only when its bytes are the link's.
int file_has_hash(const char *path, uint64_t size, const uint8_t *file_hash)
{
    enum : uint32_t { CHUNK = 64 * 1024 };
    int32_t fd = -1;
    if (ov_open_ex(path, OV_OPEN_READ_ONLY, &fd) != 0)
        return 0;
    // A file of 20,000,000 bytes gives 3 hashes: two full parts and one of 544,000 bytes. At
    // exactly 9,728,000 bytes there are 2, the second being the MD4 of no data, because the read
    // loop below does not run for it.
    uint32_t parts = emule_part_bitmap_bits(size); // with the empty part at a multiple
    uint8_t *hashes = nullptr;
    void *memory = nullptr;
    char *chunk = nullptr;
    int ret = ov_malloc(parts * EMULE_HASH_SIZE, &memory);
    hashes = static_cast<uint8_t *>(memory);
    if (ret == 0 && (ret = ov_malloc(CHUNK, &memory)) == 0)
        chunk = static_cast<char *>(memory);
    // Counts bytes over the whole file and is not reset per part; each part reads on from where
    // the last one ended, up to its own absolute end.
    uint64_t done = 0;
    for (uint32_t part = 0; ret == 0 && part < parts; ++part) {
        MD4_CTX ctx;
        md4_initialize(&ctx);
        // The product is taken in 64 bits: from 442 parts on (4,299,776,000 bytes) it would no
        // longer fit in 32.
        uint64_t end = std::min<uint64_t>(size, uint64_t(part + 1) * EMULE_PART_SIZE);
        while (ret == 0 && done < end) {
            // The last read of a part is cut at the part's end, so that no byte of the next part
            // enters this hash. With full reads, a whole part takes 148 chunks and a rest of
            // 28,672 bytes. A shorter read is fine, since the loop advances by what it got.
            uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(CHUNK, end - done)), got = 0;
            ret = ov_read(fd, chunk, want, &got);
            if (ret == 0 && got == 0)
                ret = -1; // the file shrank
            md4_update(&ctx, reinterpret_cast<const uint8_t *>(chunk), got);
            done += got;
        }
        md4_finish(&ctx, hashes + part * EMULE_HASH_SIZE);
    }
    ov_close_ex(fd);
    // The hashes are compared only when every read succeeded; an error of any kind counts as a
    // different file.
    int same = ret == 0 && emule_part_hash_fits(size, file_hash, hashes, parts * EMULE_HASH_SIZE);
    ov_free(chunk);
    ov_free(hashes);
    return same;
}

// The part checks and the file record's own block hashes stay apart: only
// parts that passed their MD4 check count as checked, in memory and in the
// config file.
int setup_file_record(EMULE_DATA_MANAGER *dm, const ED2K_LINK *link, const char *folder)
{
    FILE_INFO *info = &dm->file_info;
    init_file_info(info, dm);
    file_info_set_bcid_enable(info, 0);
    file_info_set_is_calc_bcid(info, 0);
    // The name comes from a link: it names a file inside the folder, nothing else.
    char name[OV_FILE_NAME_SIZE];
    // The length is tested before the copy into the fixed buffer, and leaves room for the suffix
    // that is appended below.
    uint32_t length = static_cast<uint32_t>(strlen(link->file_name));
    if (length + sizeof FILE_INFO_TMP_SUFFIX > FILE_INFO_MAX_FINAL_NAME - 8)
        return FILE_INFO_ERR_TOO_LONG;
    memcpy(name, link->file_name, length + 1);
    // Done before any name or path is built, so that the user name, the temporary name and the
    // final path all derive from the same text.
    ov_get_valid_name(name, nullptr);
    char tmp_name[OV_FILE_NAME_SIZE + sizeof FILE_INFO_TMP_SUFFIX];
    snprintf(tmp_name, sizeof tmp_name, "%s%s", name, FILE_INFO_TMP_SUFFIX);
    // The record's user name is the plain one, while its "final" name is set to the one with the
    // temporary suffix.
    int ret = file_info_set_user_name(info, name, folder);
    if (ret == 0)
        ret = file_info_set_final_file_name(info, tmp_name);
    if (ret == 0)
        ret = file_info_set_filesize(info, link->file_size);
    if (ret != 0)
        return ret;
    file_info_set_zorp_flag(info);
    char path[OV_MAX_PATH];
    uint64_t existing = 0;
    // Folder and name are joined without a separator, so the folder must end with one. The tests
    // run from cheap to costly: the file is hashed in full only when a file of exactly the link's
    // size is there. A match sets a flag and the opening goes on.
    if (snprintf(path, sizeof path, "%s%s", folder, name) < static_cast<int>(sizeof path) &&
        ov_file_exist(path) && ov_get_file_size_and_modified_time(path, &existing, nullptr) == 0 &&
        existing == link->file_size && file_has_hash(path, link->file_size, link->file_hash))
        dm->final_file_exists = 1;
    char tmp[OV_MAX_PATH];
    char cfg[OV_MAX_PATH];
    ret = file_info_tmp_path(info, tmp);
    if (ret == 0)
        ret = file_info_cfg_path(info, cfg);
    if (ret != 0)
        return ret;
    // Both files are needed to continue, since the config file says which units of the data file
    // hold data. If only one exists, nothing is loaded here.
    if (ov_file_exist(tmp) && ov_file_exist(cfg)) {
        if (file_info_load_from_cfg_file(info, cfg)) {
            // Opened after the load, so that the first window already leaves out the units the
            // config file lists as held. A new download gets its first window when the dispatcher
            // first asks.
            emule_date_manager_adjust_uncomplete_range(dm);
        } else {
            // A config file that does not load: the download starts anew.
            ov_delete_file(cfg);
            ov_delete_file(tmp);
        }
    }
    return 0;
}

// Parts wholly inside the ranges the file record lists as checked passed
// their check before.
int mark_checked_parts(EMULE_DATA_MANAGER *dm)
{
    int ret = bitmap_resize(&dm->part_bitmap, emule_part_bitmap_bits(dm->file_size));
    if (ret != 0)
        return ret;
    RANGE_LIST *checked = file_info_get_checked_range_list(&dm->file_info);
    RANGE_LIST_NODE *node = nullptr;
    for (range_list_get_head_node(checked, &node); node != nullptr;
         range_list_get_next_node(checked, node, &node)) {
        // Unit ranges become byte positions here, because part borders need not fall on unit
        // borders. The file size is passed along since the last unit may be short.
        uint64_t begin = get_data_pos_from_index(node->range.index);
        uint64_t end = begin + range_to_length(&node->range, dm->file_size);
        uint32_t first = 0;
        uint32_t count = 0;
        // A part that is only partly covered is left out: checked bytes from 5,000,000 to
        // 19,456,000 mark part 1 alone, as part 0 began earlier. With a count of 0 the loop below
        // does nothing.
        emule_range_to_include_part_index(dm->file_size, begin, end, &first, &count);
        for (uint32_t part = first; part < first + count; ++part)
            bitmap_emule_set(&dm->part_bitmap, part, true);
    }
    return 0;
}

// Parts with received data that have not passed yet are checked again.
int queue_received_parts(EMULE_DATA_MANAGER *dm)
{
    // Called when opening and again when a hash set is stored, so that data received earlier gets
    // its check. One received unit is enough to queue a part; as border units are shared, that
    // unit may have come with the neighbouring part.
    uint32_t parts = emule_get_part_count(dm->file_size);
    for (uint32_t part = 0; part < parts; ++part) {
        RANGE units;
        emule_part_index_to_range(dm->file_size, part, &units);
        if (!emule_part_is_verified(dm, part) &&
            range_list_is_relevant(&dm->file_info.receiver.received, &units)) {
            int ret = emule_part_checker_add_part(&dm->checker, part);
            if (ret != 0)
                return ret;
        }
    }
    return 0;
}

int open_data_manager(EMULE_DATA_MANAGER *dm, const ED2K_LINK *link, const char *folder)
{
    int ret = setup_file_record(dm, link, folder);
    if (ret == 0)
        ret = mark_checked_parts(dm);
    if (ret != 0)
        return ret;
    file_info_register_callbacks(&dm->file_info, on_created, on_closed, on_block_checked, on_event,
                                 nullptr);
    dm->complete = 0;
    // The checker has to be ready before a hash set is stored, because emule_set_part_hash queues
    // parts in it at once.
    ret = emule_part_checker_init(&dm->checker, dm);
    if (ret != 0)
        return ret;
    // A file of one part is its own hash set.
    if (dm->file_size < EMULE_PART_SIZE)
        ret = emule_set_part_hash(dm, dm->file_hash, EMULE_HASH_SIZE);
    if (ret == 0)
        ret = init_range_manager(&dm->range_manager);
    if (ret == 0)
        ret = init_correct_manager(&dm->correct_manager);
    if (ret == 0)
        ret = queue_received_parts(dm);
    return ret;
}

void free_data_manager(EMULE_DATA_MANAGER *dm)
{
    // The pending message is cancelled first, so that it does not arrive for a data manager that
    // is gone.
    if (dm->finish_msg_id != 0)
        cancel_message_by_msgid(dm->finish_msg_id);
    emule_part_checker_uninit(&dm->checker);
    unit_range_manager(&dm->range_manager);
    unit_correct_manager(&dm->correct_manager);
    unit_file_info(&dm->file_info);
    bitmap_uninit(&dm->part_bitmap);
    range_list_clear(&dm->priority_ranges);
    range_list_clear(&dm->received_ranges);
    range_list_clear(&dm->uncomplete_ranges);
    ov_free(dm->part_hash);
    ov_free(dm->aich_hash);
    ov_free(dm);
}

// Stores a copy of bytes once.
int store_once(uint8_t **field, uint32_t *field_length, const uint8_t *bytes, uint32_t length)
{
    // A value stored earlier wins, and a later one is ignored with status 0. The field and its
    // length change together, and only after the allocation succeeded.
    if (*field != nullptr || length == 0)
        return 0;
    void *memory = nullptr;
    int ret = ov_malloc(length, &memory);
    if (ret != 0)
        return ret;
    memcpy(memory, bytes, length);
    *field = static_cast<uint8_t *>(memory);
    *field_length = length;
    return 0;
}

uint64_t ds_file_size(void *user)
{
    return dm_of(user)->file_size;
}

uint32_t ds_no(void *)
{
    return 0;
}

uint32_t ds_not_origin(void *, RESOURCE *)
{
    return 0;
}

// An empty list sends the dispatcher's read_need on to ds_uncomplete_ranges. The result is 0 in
// both cases, as a 1 would make the dispatcher treat the wanted ranges as changed.
int32_t ds_priority_ranges(void *user, RANGE_LIST *out)
{
    EMULE_DATA_MANAGER *dm = dm_of(user);
    range_list_clear(out);
    if (range_list_size(&dm->priority_ranges) == 0)
        return 0;
    range_list_cp_range_list(&dm->priority_ranges, out);
    range_list_delete_range_list(out, &dm->file_info.receiver.received);
    return 0;
}

// Opens a new window only when the current one is used up, and at most one per call. The answer 1
// makes read_need reset its first unit and start a dispatcher pass. If all of the new window is
// already held, the list stays empty and the next call opens the one after.
int32_t ds_uncomplete_ranges(void *user, RANGE_LIST *out)
{
    EMULE_DATA_MANAGER *dm = dm_of(user);
    int32_t opened = 0;
    if (range_list_size(&dm->uncomplete_ranges) == 0 && dm->uncomplete_cursor < dm->file_size) {
        emule_date_manager_adjust_uncomplete_range(dm);
        opened = 1;
    }
    range_list_cp_range_list(&dm->uncomplete_ranges, out);
    return opened;
}

CORRECT_MANAGER *ds_error_blocks(void *user)
{
    CORRECT_MANAGER *cm = &dm_of(user)->correct_manager;
    // Null spares the dispatcher the comparison of its need with an empty list of error blocks.
    return list_size(&cm->error_blocks) != 0 ? cm : nullptr;
}

} // namespace

int emule_create_data_manager(EMULE_DATA_MANAGER **out, const ED2K_LINK *link, const char *folder,
                              GQ_TASK *task)
{
    if (out == nullptr || link == nullptr || folder == nullptr || link->file_size == 0 ||
        link->file_size > ED2K_FILE_SIZE_MAX)
        return OV_ERR_INVALID_ARGUMENT;
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(EMULE_DATA_MANAGER), &memory);
    if (ret != 0)
        return ret;
    auto *dm = static_cast<EMULE_DATA_MANAGER *>(memory);
    memset(dm, 0, sizeof *dm);
    dm->file_size = link->file_size;
    memcpy(dm->file_hash, link->file_hash, EMULE_HASH_SIZE);
    // Everything free_data_manager releases is zeroed or prepared before the opening starts, since
    // that may fail at any step. The checker's current part needs its own value, because 0 would
    // mean the first part.
    bitmap_init(&dm->part_bitmap);
    range_list_init(&dm->priority_ranges);
    range_list_init(&dm->received_ranges);
    range_list_init(&dm->uncomplete_ranges);
    dm->checker.current = EMULE_NO_PART;
    list_init(&dm->checker.queue);
    ret = open_data_manager(dm, link, folder);
    if (ret != 0) {
        // A data file the config opened is closed before the record goes.
        if (file_info_has_tmp_file(&dm->file_info)) {
            // Both flags are set before the close begins: deleting silences the other callbacks,
            // and abandoned makes on_closed free the data manager. The caller gets only the
            // status, and its pointer is not written.
            dm->deleting = 1;
            dm->abandoned = 1;
            file_info_close_tmp_file(&dm->file_info);
        } else {
            free_data_manager(dm);
        }
        return ret;
    }
    // Attached only after a successful opening, so that the callbacks cannot fail a task whose
    // creation is still under way.
    dm->task = task;
    *out = dm;
    return 0;
}

int emule_close_data_manager(EMULE_DATA_MANAGER *dm)
{
    if (dm == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    FILE_INFO *info = &dm->file_info;
    if (file_info_has_tmp_file(info)) {
        // Closing takes two calls: the first starts the close and returns, the second, made after
        // on_closed has called delete_done, finds no open file and frees. A close already running,
        // such as that of a finished download, is not started twice.
        dm->deleting = 1;
        if (!info->closing)
            file_info_close_tmp_file(info);
        return TM_ERR_FILE_CLOSING;
    }
    // The files are removed only once the data file is closed, and before the record that knows
    // their paths is freed.
    if (dm->remove_files) {
        file_info_delete_cfg_file(info);
        file_info_delete_tmp_file(info);
    }
    free_data_manager(dm);
    return 0;
}

int emule_set_part_hash(EMULE_DATA_MANAGER *dm, const uint8_t *bytes, uint32_t length)
{
    if (dm->part_hash != nullptr || length == 0)
        return 0;
    // Hash sets come from links and peers: only one that makes the file's
    // ed2k hash can judge its parts.
    if (!emule_part_hash_fits(dm->file_size, dm->file_hash, bytes, length))
        return EMULE_ERR_BAD_HASH;
    int ret = store_once(&dm->part_hash, &dm->part_hash_length, bytes, length);
    if (ret == 0)
        queue_received_parts(dm);
    return ret;
}

int emule_set_aich_hash(EMULE_DATA_MANAGER *dm, const uint8_t *bytes, uint32_t length)
{
    if (dm->aich_hash != nullptr || length == 0)
        return 0;
    if (length != EMULE_AICH_HASH_SIZE || bytes == nullptr)
        return EMULE_ERR_BAD_HASH;
    return store_once(&dm->aich_hash, &dm->aich_hash_length, bytes, length);
}

int emule_is_part_hash_valid(EMULE_DATA_MANAGER *dm)
{
    // A stored hash set has passed emule_part_hash_fits, so its presence alone answers the
    // question.
    return dm->part_hash != nullptr;
}

int emule_is_aich_hash_valid(EMULE_DATA_MANAGER *dm)
{
    return dm->aich_hash != nullptr;
}

RANGE_LIST *emule_get_recved_range_list(EMULE_DATA_MANAGER *dm)
{
    // This is the live list, not a copy: it changes as data arrive and is gone with the data
    // manager.
    return &dm->file_info.receiver.received;
}

uint64_t emule_get_file_size(EMULE_DATA_MANAGER *dm)
{
    return dm->file_size;
}

int emule_get_gcid(EMULE_DATA_MANAGER *dm, uint8_t *gcid)
{
    // The output is left untouched when the id is unknown; otherwise it must have room for 20
    // bytes.
    if (!dm->cid_known)
        return 0;
    memcpy(gcid, dm->gcid, sizeof dm->gcid);
    return 1;
}

// The table holds the data manager's bare pointer and must not be used after it is freed. ds_no
// fills two slots whose answer is always 0 here.
int emule_set_dispatch_interface(EMULE_DATA_MANAGER *dm, DS_DATA_INFO *out)
{
    *out = DS_DATA_INFO{ds_file_size,
                        ds_no,
                        ds_not_origin,
                        ds_priority_ranges,
                        ds_uncomplete_ranges,
                        ds_error_blocks,
                        ds_no,
                        nullptr,
                        dm};
    return 0;
}

int emule_date_manager_adjust_uncomplete_range(EMULE_DATA_MANAGER *dm)
{
    if (dm->uncomplete_cursor >= dm->file_size)
        return 0;
    // A file of 700,000,000 bytes opens in three windows: two of 314,572,800 bytes and a last one
    // of 70,854,400.
    uint64_t left = dm->file_size - dm->uncomplete_cursor;
    uint64_t most = EMULE_UNCOMPLETE_WINDOW;
    uint64_t length = left < most ? left : most;
    RANGE window;
    int ret = pos_length_to_range(&window, dm->uncomplete_cursor, length, dm->file_size);
    if (ret == 0)
        ret = range_list_add_range(&dm->uncomplete_ranges, &window, nullptr, nullptr);
    // On failure the cursor stays where it was, so the next call tries the same window again.
    if (ret != 0)
        return ret;
    // What is already held (in memory or on disk) is not wanted again.
    range_list_delete_range_list(&dm->uncomplete_ranges, &dm->file_info.receiver.received);
    range_list_delete_range_list(&dm->uncomplete_ranges, &dm->file_info.written);
    // The cursor moves by the whole window, even if all of it was held already. It never moves
    // back here, so a unit behind it that is wanted again has to be put into uncomplete_ranges
    // directly.
    dm->uncomplete_cursor += length;
    return 0;
}
