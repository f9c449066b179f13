/*
 * Holds a BitTorrent task's data side together: builds the range switch, range lists, piece
 * checker and file manager from a parsed torrent and takes them down again. The dispatcher reaches
 * it through a table of callbacks and learns from them which ranges are missing, urgent or in
 * error. Ticks and events drive the file manager until the status is stopped. In VOD mode a
 * sequential window takes the place of the ordinary needed ranges. A stop is complete when both
 * the sub-files and the piece-edge file have reported closed. Many calls about one sub-file go
 * straight to the file manager.
 */
#include "bt_data_manager.h"

#include <cstdio>
#include <cstring>

#include "bdm_internal.h"
#include "bt_data_reader.h"
#include "bt_pipe.h"
#include "bt_pipe_reader.h"
#include "bt_task.h"
#include "data_buffer.h"
#include "gq_task.h"
#include "ov_errors.h"
#include "ov_number.h"
#include "p2sp_task.h"
#include "range_dispatcher.h"
#include "resource.h"
#include "task_manager.h"
#include "torrent_parser.h"

namespace
{

// Two hex digits for each hash byte, then ".tmp" with its ending zero: 45 bytes for a 20-byte
// hash.
enum : uint32_t { kEdgeNameSize = 2 * BDM_INFO_HASH_SIZE + 5 };

BT_DATA_MANAGER *of(void *user)
{
    return static_cast<BT_DATA_MANAGER *>(user);
}

uint32_t ds_only_origin(void *)
{
    return 0;
}

uint32_t ds_is_origin(void *, RESOURCE *)
{
    return 0;
}

int32_t ds_priority(void *user, RANGE_LIST *out)
{
    return bdm_get_priority_range(of(user), out);
}

int32_t ds_uncomplete(void *user, RANGE_LIST *out)
{
    return bdm_get_uncomplete_range(of(user), out);
}

// Null stands for no error blocks, so the dispatcher gets the manager just when there is something
// to correct.
CORRECT_MANAGER *bdm_get_error_range_block_list(void *user)
{
    CORRECT_MANAGER *cm = &of(user)->correct_manager;
    return list_size(&cm->error_blocks) != 0 ? cm : nullptr;
}

uint32_t bdm_dispatcher_ds_is_vod_mod(void *user)
{
    return of(user)->vod_mode;
}

// The piece checker's folder: the data folder, and the title for a torrent
// of several files.
int edge_folder(BT_DATA_MANAGER *bdm, char *out, uint32_t size)
{
    // Folder and title are joined with nothing between them, so the folder has to end in a slash:
    // "/data/" and "Show" give "/data/Show/".
    const char *title = tp_has_dir(bdm->parser) ? tp_get_seed_title_name(bdm->parser) : nullptr;
    int n = title != nullptr ? snprintf(out, size, "%s%s/", bdm->folder, title)
                             : snprintf(out, size, "%s", bdm->folder);
    // snprintf answers the length it wanted without the ending zero, so n equal to size already
    // means a cut path: 10 characters need a size of 11.
    return n < 0 || static_cast<uint32_t>(n) >= size ? FILE_INFO_ERR_TOO_LONG : 0;
}

// Range switch, bitmap, correct and range managers, received and needed
// ranges; undone in reverse when a part fails.
int init_parts(BT_DATA_MANAGER *bdm, const uint32_t *selected, uint32_t count)
{
    // The steps whose result is checked come first, so a failure leaves at most the range switch
    // to undo. The bitmap needs the switch before it, because its length is the switch's piece
    // count.
    int ret = brs_init_struct(&bdm->range_switch, bdm->parser, selected, count);
    if (ret != 0)
        return ret;
    ret = bitmap_init_with_bit_count(&bdm->pieces, brs_get_piece_num(&bdm->range_switch));
    if (ret != 0) {
        brs_uninit_struct(&bdm->range_switch);
        return ret;
    }
    init_correct_manager(&bdm->correct_manager);
    init_range_manager(&bdm->range_manager);
    brdi_init_stuct(&bdm->download_info);
    bprm_init_list(&bdm->pipe_readers);
    range_list_init(&bdm->tmp_reads);
    return 0;
}

// Comes after the piece checker and the file manager have been shut down, since the checker was
// given the range switch's address.
void uninit_parts(BT_DATA_MANAGER *bdm)
{
    bprm_uninit_list(&bdm->pipe_readers);
    range_list_clear(&bdm->tmp_reads);
    brdi_uninit_stuct(&bdm->download_info);
    unit_range_manager(&bdm->range_manager);
    unit_correct_manager(&bdm->correct_manager);
    bitmap_uninit(&bdm->pieces);
    brs_uninit_struct(&bdm->range_switch);
}

// The VOD window: the next stretch of the played file after the sequential
// position, growing by 32 units each time one is complete; once the file's
// end is reached, whatever of the file is still missing.
void vod_uncomplete(BT_DATA_MANAGER *bdm, RANGE_LIST *out)
{
    RANGE file;
    if (brs_get_padding_range_from_file_index(&bdm->range_switch, bdm->vod_file, &file) != 0)
        return;
    RANGE_LIST *received = brdi_get_recved_range_list(&bdm->download_info);
    // Summed in 64 bits so that a file ending near the top of the 32-bit unit numbers does not
    // wrap.
    uint64_t end = static_cast<uint64_t>(file.index) + file.num;
    while (bdm->vod_pos != BDM_NO_VOD_POS && bdm->vod_pos < end) {
        // With 32 units to a step, position 100 and window 0 ask for units 100 to 131. Once these
        // are received the position becomes 132 and the next stretch is 64 units, 132 to 195, then
        // 96. The last stretch is cut at the file's end.
        uint64_t length = static_cast<uint64_t>(BDM_VOD_WINDOW_UNITS) * (bdm->vod_window + 1);
        if (length > end - bdm->vod_pos)
            length = end - bdm->vod_pos;
        const RANGE window{bdm->vod_pos, static_cast<uint32_t>(length)};
        // The list has to come in empty: the test below takes whatever is left in it for missing
        // data of this window.
        range_list_add_range(out, &window, nullptr, nullptr);
        range_list_delete_range_list(out, received);
        if (range_list_size(out) != 0)
            return;
        bdm->vod_pos += static_cast<uint32_t>(length);
        ++bdm->vod_window;
    }
    // Without a position, later calls go straight to the whole file, which also finds gaps before
    // the place where the window began. This lasts until bdm_set_emerge_rangelist sets a position
    // again.
    bdm->vod_pos = BDM_NO_VOD_POS;
    range_list_add_range(out, &file, nullptr, nullptr);
    range_list_delete_range_list(out, received);
}

} // namespace

// A failure at one step runs the whole of bdm_uninit_module, so the uninit calls there have to
// cope with parts that were never set up.
int bdm_init_module(void)
{
    int ret = brs_init_module();
    if (ret == 0)
        ret = init_file_info_slabs();
    if (ret == 0)
        ret = bdr_init_module();
    if (ret == 0)
        ret = init_bpr();
    if (ret == 0)
        ret = bfm_init_module();
    if (ret != 0)
        bdm_uninit_module();
    return ret;
}

int bdm_uninit_module(void)
{
    bfm_uninit_module();
    uninit_bpr();
    bdr_uninit_module();
    uninit_file_info_slabs();
    brs_uninit_module();
    return 0;
}

// The parser is kept by pointer and read by later calls, so it has to outlive the data manager.
// The first two refusals leave bdm untouched; later failures undo the parts already set up before
// returning, so bdm_uninit_struct is not needed after a nonzero answer.
int bdm_init_struct(BT_DATA_MANAGER *bdm, GQ_TASK *task, TORRENT_PARSER *parser,
                    const uint32_t *selected, uint32_t count, const char *folder,
                    uint32_t folder_length)
{
    if (parser == nullptr)
        return BT_ERR_BAD_RANGE;
    if (folder == nullptr || folder_length >= BFM_DATA_FOLDER_SIZE)
        return FILE_INFO_ERR_TOO_LONG;
    memset(bdm, 0, sizeof *bdm);
    bdm->status = BDM_STATUS_RUNNING;
    bdm->task = task;
    bdm->parser = parser;
    // Zero is a valid file index and a valid position, so the zeroed struct cannot stand for
    // "none".
    bdm->vod_file = BFM_NO_FILE;
    bdm->vod_pos = BDM_NO_VOD_POS;
    // The folder need not come with an ending zero: the struct was cleared and the length is below
    // the limit, so a zero follows the copied bytes for edge_folder's format.
    memcpy(bdm->folder, folder, folder_length);
    bdm->folder_length = folder_length;

    char name[kEdgeNameSize];
    str2hex(tp_get_file_info_hash(parser), BDM_INFO_HASH_SIZE, name, sizeof name);
    memcpy(name + 2 * BDM_INFO_HASH_SIZE, ".tmp", 5);
    char edge[BT_TMP_FOLDER_SIZE];
    // Built before the parts exist, so a path that is too long needs no undoing.
    int ret = edge_folder(bdm, edge, sizeof edge);
    if (ret != 0)
        return ret;
    ret = init_parts(bdm, selected, count);
    if (ret != 0)
        return ret;
    const char *hashes = nullptr;
    uint32_t hash_length = 0;
    tp_get_piece_hash(parser, &hashes, &hash_length);
    // The file manager handed over here is still all zero; bfm_init_struct fills it below. The
    // checker's set-up must not use it yet.
    ret = bt_init_piece_checker(&bdm->checker, bdm, &g_bdm_checker_events, &bdm->range_switch,
                                &bdm->file_manager, reinterpret_cast<const uint8_t *>(hashes),
                                hash_length, edge, name);
    if (ret != 0) {
        uninit_parts(bdm);
        return ret;
    }
    ret = bfm_init_struct(&bdm->file_manager, bdm, &g_bdm_file_events, parser, selected, count,
                          folder, folder_length);
    if (ret != 0) {
        bt_uninit_piece_checker(&bdm->checker);
        uninit_parts(bdm);
    }
    return ret;
}

// The task is told its files are closed once the sub-files and the
// piece-edge file all are: the engine may stop right after, and a close
// still under way would leave its file behind.
int bdm_uninit_struct(BT_DATA_MANAGER *bdm)
{
    // Goes first so that upkeep and block requests arriving during the shutdown are turned away.
    bdm->status = BDM_STATUS_STOPPED;
    // Both bits are set before either part closes. If the file manager reports its files closed at
    // once, the edge bit still holds back the word to the task, which could otherwise give up this
    // record under the calls below.
    bdm->closing = BDM_CLOSING_FILES | BDM_CLOSING_EDGE;
    bdm_set_vod_mode(bdm, 0);
    bfm_uninit_struct(&bdm->file_manager);
    bdm_detach_tmp_copy(bdm);
    // An answer of 1 means that the piece-edge file is still closing; its bit then waits for a
    // later bdm_part_closed.
    bool edge_closing = bt_uninit_piece_checker(&bdm->checker) == 1;
    uninit_parts(bdm);
    if (!edge_closing)
        bdm_part_closed(bdm, BDM_CLOSING_EDGE); // may end the task's record: last
    return 0;
}

void bdm_part_closed(BT_DATA_MANAGER *bdm, uint32_t part)
{
    // A part that is not awaited, or that has reported before, is ignored, so the task is told
    // once.
    if ((bdm->closing & part) == 0)
        return;
    bdm->closing &= ~part;
    // The record may end with this call, so nothing of bdm is read after it.
    if (bdm->closing == 0 && bdm->task != nullptr)
        bt_notify_file_closing_result_event(bdm->task);
}

// Its address also marks a dispatcher as belonging to a data manager, see bdm_of_task. Another
// kind of data source must not put this function in its table.
uint64_t bdm_dispatcher_get_file_size(void *user)
{
    return bdm_get_file_size(of(user));
}

// The values are given by position and have to follow the field order of DS_DATA_INFO. The last
// one is what the callbacks get back as user.
int bdm_get_dispatcher_data_info(BT_DATA_MANAGER *bdm, DS_DATA_INFO *out)
{
    *out = DS_DATA_INFO{bdm_dispatcher_get_file_size,
                        ds_only_origin,
                        ds_is_origin,
                        ds_priority,
                        ds_uncomplete,
                        bdm_get_error_range_block_list,
                        bdm_dispatcher_ds_is_vod_mod,
                        nullptr,
                        bdm};
    return 0;
}

// The user pointer is cast after the size callback has shown that the table came from
// bdm_get_dispatcher_data_info. A task without a dispatcher yields null.
BT_DATA_MANAGER *bdm_of_task(GQ_TASK *task)
{
    if (task == nullptr || task->kind != GQ_TASK_BT || task->dispatcher == nullptr ||
        task->dispatcher->owner.get_file_size != bdm_dispatcher_get_file_size)
        return nullptr;
    return of(task->dispatcher->owner.user);
}

// Answers 1 in every case. The correct manager and the range manager drop the resource first, so
// that neither goes on naming one that is given up. liar_ip and liar_port are filled from the
// latest abandoned peer, while liars counts those whose address could be read.
int bdm_can_abandon_resource(BT_DATA_MANAGER *bdm, RESOURCE *resource)
{
    // Only the piece checks give a peer up (see correct_manager.cpp).
    if (get_resource_state(resource) == RESOURCE_STATE_ABANDONED &&
        bt_resource_address(resource, &bdm->liar_ip, &bdm->liar_port))
        bdm->liars++;
    correct_manager_erase_abandon_res(&bdm->correct_manager, resource);
    range_manager_erase_resource(&bdm->range_manager, resource);
    return 1;
}

// The work a tick and an event share: file errors, then the piece-edge
// reads; then the caller's own step on the file manager.
static int bdm_upkeep(BT_DATA_MANAGER *bdm, int (*step)(BT_FILE_MANAGER *))
{
    // After a stop the parts below are torn down, so a late tick or event must not reach them.
    if (bdm->status == BDM_STATUS_STOPPED)
        return 0;
    bfm_handle_file_err_code(&bdm->file_manager);
    bdm_start_read_tmp_file_range(bdm);
    return step(&bdm->file_manager);
}

int bdm_on_time(BT_DATA_MANAGER *bdm)
{
    return bdm_upkeep(bdm, bfm_dispatch_common_file);
}

int bdm_on_event(BT_DATA_MANAGER *bdm)
{
    return bdm_upkeep(bdm, bfm_check_all_done);
}

void bdm_act_soon(BT_DATA_MANAGER *bdm)
{
    if (bdm->status != BDM_STATUS_STOPPED)
        tm_upkeep_soon();
}

int32_t bdm_get_uncomplete_range(BT_DATA_MANAGER *bdm, RANGE_LIST *out)
{
    // With no size known out is left as it came.
    if (bdm_get_file_size(bdm) == 0)
        return 0;
    // VOD mode without a file downloads in the ordinary way until bdm_set_emerge_rangelist names
    // one. With a file, the window replaces the needed ranges and the piece-edge ranges are not
    // added.
    if (bdm->vod_mode && bdm->vod_file != BFM_NO_FILE) {
        vod_uncomplete(bdm, out);
        return 0;
    }
    RANGE_LIST *received = brdi_get_recved_range_list(&bdm->download_info);
    // If units 0 to 99 are needed and all of them are received, out is empty and the file manager
    // is asked to move a big file's range on; the new needed ranges are then tried. The loop ends
    // when something is missing or when no range could be moved.
    do {
        range_list_cp_range_list(brdi_get_need_download_range_list(&bdm->download_info), out);
        range_list_delete_range_list(out, received);
    } while (range_list_size(out) == 0 &&
             bfm_update_big_file_downloading_range(&bdm->file_manager));
    RANGE_LIST edge;
    range_list_init(&edge);
    // Added after the loop: within it, missing piece-edge units would make out non-empty and keep
    // the big file's range from moving on.
    bt_checker_get_need_download_range(&bdm->checker, &edge);
    range_list_add_range_list(out, &edge);
    range_list_clear(&edge);
    return 0;
}

// Answers 0 while urgent units are missing and 1 when none are left. Received units come off the
// copy, not off the urgent list: with 10 to 19 urgent and 10 to 14 received, out gets 15 to 19 and
// the list stays whole. The list is emptied once everything on it has arrived.
int32_t bdm_get_priority_range(BT_DATA_MANAGER *bdm, RANGE_LIST *out)
{
    RANGE_LIST *urgent = &bdm->correct_manager.priority_ranges;
    range_list_cp_range_list(urgent, out);
    range_list_delete_range_list(out, brdi_get_recved_range_list(&bdm->download_info));
    if (range_list_size(out) != 0)
        return 0;
    correct_manager_clear_prority_range_list(&bdm->correct_manager);
    return 1;
}

int bdm_notify_dispatch_data_finish(BT_DATA_MANAGER *bdm, DATA_PIPE *pipe)
{
    if (bdm == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    // A task without a dispatcher has nothing to assign to the pipe, which is not an error.
    if (bdm->task == nullptr || bdm->task->dispatcher == nullptr)
        return 0;
    return dt_dispatch_at_pipe(bdm->task, pipe);
}

// Switching VOD mode off forgets the played file, so bdm_get_uncomplete_range returns to the
// ordinary ranges and the next VOD session has to name its file again.
int bdm_set_vod_mode(BT_DATA_MANAGER *bdm, uint32_t mode)
{
    bdm->vod_mode = mode ? 1 : 0;
    if (!bdm->vod_mode)
        bdm->vod_file = BFM_NO_FILE;
    return bfm_set_vod_state(&bdm->file_manager, bdm->vod_mode, bdm->vod_file);
}

// Takes unit ranges counted from the sub-file's start and makes them the urgent ranges in place of
// earlier ones; the sequential window goes on behind the first of them. A null list changes
// nothing, while an empty one still selects the file and clears the urgent ranges.
int bdm_set_emerge_rangelist(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE_LIST *ranges)
{
    if (ranges == nullptr)
        return 0;
    uint32_t start = 0;
    int ret = brs_get_file_p2sp_pos(&bdm->range_switch, file_index, &start);
    if (ret != 0)
        return ret;
    if (file_index != bdm->vod_file) {
        // The file manager is told of the new file before it opens it. When opening fails the old
        // file is set back; vod_file itself has not changed yet.
        bfm_set_vod_state(&bdm->file_manager, bdm->vod_mode, file_index);
        ret = bfm_vod_only_open_file_info(&bdm->file_manager, file_index);
        if (ret != 0) {
            bfm_set_vod_state(&bdm->file_manager, bdm->vod_mode, bdm->vod_file);
            return ret;
        }
        bdm->vod_pos = start;
    }
    bdm->vod_file = file_index;
    correct_manager_clear_prority_range_list(&bdm->correct_manager);
    for (const RANGE_LIST_NODE *n = ranges->head; n != nullptr; n = n->next) {
        RANGE padding;
        // A range that cannot be converted is left out without failing the whole call.
        if (brs_file_range_to_padding_range(&bdm->range_switch, file_index, &n->range, &padding) ==
            0)
            correct_manager_add_prority_range(&bdm->correct_manager, &padding);
    }
    if (ranges->head != nullptr) {
        // With the file starting at unit 500 and a first range of 4 units at index 10, the window
        // continues at 514. Ranges after the first are fetched as urgent but do not move the
        // position.
        bdm->vod_pos = start + ranges->head->range.index + ranges->head->range.num;
        if (bdm->task != nullptr && bdm->task->dispatcher != nullptr)
            dt_start_dispatcher_immediate(bdm->task);
    }
    // The next window is the smallest again, 32 units, whether or not the position moved.
    bdm->vod_window = 0;
    return 0;
}

int bdm_get_file_name(BT_DATA_MANAGER *bdm, uint32_t file_index, const char **name)
{
    if (bdm->parser == nullptr)
        return BT_ERR_BAD_RANGE;
    *name = tp_get_file_name_ptr(bdm->parser, file_index);
    return *name != nullptr ? 0 : TP_ERR_BAD_FILE_INDEX;
}

int32_t bdm_get_status_code(BT_DATA_MANAGER *bdm)
{
    return bdm->status;
}

int bdm_get_file_status(BT_DATA_MANAGER *bdm, uint32_t file_index, uint32_t *status)
{
    return bfm_get_file_status(&bdm->file_manager, file_index, status);
}

int bdm_get_file_err_code(BT_DATA_MANAGER *bdm, uint32_t file_index, int32_t *code)
{
    return bfm_get_file_err_code(&bdm->file_manager, file_index, code);
}

uint32_t bdm_get_total_file_percent(BT_DATA_MANAGER *bdm)
{
    return bfm_get_total_file_percent(&bdm->file_manager);
}

uint32_t bdm_get_sub_file_percent(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_get_sub_file_percent(&bdm->file_manager, file_index);
}

uint64_t bdm_get_total_file_download_data_size(BT_DATA_MANAGER *bdm)
{
    return bfm_get_total_file_download_data_size(&bdm->file_manager);
}

uint64_t bdm_get_sub_file_download_data_size(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_get_sub_file_download_data_size(&bdm->file_manager, file_index);
}

uint64_t bdm_get_total_file_writed_data_size(BT_DATA_MANAGER *bdm)
{
    return bfm_get_total_file_writed_data_size(&bdm->file_manager);
}

uint64_t bdm_get_sub_file_writed_data_size(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_get_sub_file_writed_data_size(&bdm->file_manager, file_index);
}

int bdm_is_file_info_opening(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_is_file_info_opening(&bdm->file_manager, file_index);
}

int bdm_get_sub_file_dl_bytes(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t bytes[4])
{
    return bfm_get_sub_file_dl_size(&bdm->file_manager, file_index, bytes);
}

uint64_t bdm_get_file_size(BT_DATA_MANAGER *bdm)
{
    if (bdm == nullptr)
        return 0;
    return bdm->range_switch.total_size;
}

uint64_t bdm_get_sub_file_size(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    if (bdm == nullptr)
        return 0;
    return bfm_get_sub_file_size(&bdm->file_manager, file_index);
}

// The torrent fixes the size, so nothing is stored: the size already known is accepted, and
// another size or an unknown file is refused.
int bdm_set_sub_file_size(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t size)
{
    if (bdm == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    uint64_t known = 0;
    if (brs_get_file_size(&bdm->range_switch, file_index, &known) != 0 || known != size)
        return DM_ERR_BAD_SIZE;
    return 0;
}

uint32_t bdm_get_sub_file_type(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    if (bdm == nullptr)
        return 0;
    return bfm_get_sub_file_type(&bdm->file_manager, file_index);
}

RANGE_LIST *bdm_get_check_range_list(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    if (bdm == nullptr)
        return nullptr;
    return bfm_get_checked_range_list(&bdm->file_manager, file_index);
}

RANGE_LIST *bdm_get_resv_range_list(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_get_resved_range_list(&bdm->file_manager, file_index);
}

int bdm_range_is_in_need_range(BT_DATA_MANAGER *bdm, const RANGE *range)
{
    if (bdm == nullptr)
        return 0;
    return range_list_is_relevant(brdi_get_need_download_range_list(&bdm->download_info), range);
}

int bdm_range_is_received(BT_DATA_MANAGER *bdm, const RANGE *range)
{
    return bdm != nullptr && brdi_is_padding_range_resv(&bdm->download_info, range);
}

BT_RANGE_SWITCH *bdm_get_range_switch(BT_DATA_MANAGER *bdm)
{
    if (bdm == nullptr)
        return nullptr;
    return &bdm->range_switch;
}

// Hands out the data manager's own buffer, not a copy, so the pointer ends with the data manager
// and is not the caller's to free.
int bdm_get_data_path(BT_DATA_MANAGER *bdm, const char **folder, uint32_t *length)
{
    *folder = bdm->folder;
    *length = bdm->folder_length;
    return 0;
}

uint32_t bdm_get_total_piece_num(BT_DATA_MANAGER *bdm)
{
    return brs_get_piece_num(&bdm->range_switch);
}

uint32_t bdm_get_piece_size(BT_DATA_MANAGER *bdm)
{
    return brs_get_piece_size(&bdm->range_switch);
}

int bdm_get_info_hash(BT_DATA_MANAGER *bdm, const uint8_t **hash)
{
    *hash = tp_get_file_info_hash(bdm->parser);
    return 0;
}

// The caller gets the bitmap in use, not a snapshot, so what it reads changes as pieces change.
int bdm_get_complete_bitmap(BT_DATA_MANAGER *bdm, const BITMAP **bitmap)
{
    *bitmap = &bdm->pieces;
    return 0;
}

// A piece number past the end counts as not complete; the bound is tested before the bitmap is
// read.
int bdm_is_piece_ok(BT_DATA_MANAGER *bdm, uint32_t piece)
{
    return piece < bitmap_bit_count(&bdm->pieces) && bitmap_at(&bdm->pieces, piece) ? 1 : 0;
}

uint32_t bdm_is_vod_mode(BT_DATA_MANAGER *bdm)
{
    return bdm->vod_mode;
}

uint32_t bdm_get_vod_file_index(BT_DATA_MANAGER *bdm)
{
    return bdm->vod_file;
}

void *bdm_get_task_ptr(BT_DATA_MANAGER *bdm)
{
    if (bdm == nullptr)
        return nullptr;
    return bdm->task;
}

int bdm_set_cid(BT_DATA_MANAGER *bdm, uint32_t file_index, const uint8_t *cid)
{
    return bfm_set_cid(&bdm->file_manager, file_index, cid);
}

int bdm_get_cid(BT_DATA_MANAGER *bdm, uint32_t file_index, uint8_t *cid)
{
    return bfm_get_cid(&bdm->file_manager, file_index, cid);
}

int bdm_get_bcids(BT_DATA_MANAGER *bdm, uint32_t file_index, uint32_t *count,
                  const uint8_t **hashes)
{
    return bfm_get_bcids(&bdm->file_manager, file_index, count, hashes);
}

int bdm_set_gcid(BT_DATA_MANAGER *bdm, uint32_t file_index, const uint8_t *gcid)
{
    return bfm_set_gcid(&bdm->file_manager, file_index, gcid);
}

int bdm_get_shub_gcid(BT_DATA_MANAGER *bdm, uint32_t file_index, uint8_t *gcid)
{
    return bfm_get_shub_gcid(&bdm->file_manager, file_index, gcid);
}

int bdm_get_calc_gcid(BT_DATA_MANAGER *bdm, uint32_t file_index, uint8_t *gcid)
{
    return bfm_get_calc_gcid(&bdm->file_manager, file_index, gcid);
}

int bdm_bcid_is_valid(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_bcid_is_valid(&bdm->file_manager, file_index);
}

// Zero makes on_shub keep the acceleration and ask again instead of ending it.
int bdm_shub_no_result(BT_DATA_MANAGER *, uint32_t)
{
    return 0;
}

// The number of blocks is rounded up: 1000000 bytes in blocks of 262144 need (1000000 + 262143) /
// 262144 = 4 hashes, the last for a short block, and 3 or 5 are refused. A zero block size is
// caught before the division. For on_shub a nonzero answer ends the acceleration.
int bdm_set_hub_return_info(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t size,
                            uint32_t block_size, uint32_t hub_value, const uint8_t *hashes,
                            uint32_t count)
{
    // Values for another file (another size, or hashes that do not cover
    // it block by block) are refused. The piece checker keeps checking the
    // sub-file: the hub's hashes only add a check.
    if (size != bdm_get_sub_file_size(bdm, file_index) || block_size == 0 ||
        (size + block_size - 1) / block_size != count)
        return OV_ERR_INVALID_ARGUMENT;
    return bfm_set_hub_return_info(&bdm->file_manager, file_index, size, block_size, hub_value,
                                   hashes, count);
}

// start_accelerate calls this before it makes the sub connect manager and gives the file up when
// it fails. A success has to be paired with bdm_notify_stop_speedup_sub_file, on later failures
// too.
int bdm_notify_start_speedup_sub_file(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_notify_create_speedup_file_info(&bdm->file_manager, file_index);
}

int bdm_notify_stop_speedup_sub_file(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    return bfm_notify_delete_speedup_file_info(&bdm->file_manager, file_index);
}
