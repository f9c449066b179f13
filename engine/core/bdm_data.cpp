// The BitTorrent data manager's data in: blocks from peer and speed-up
// pipes, piece results, the fetch-again of failed pieces, the sub-file
// manager's and the checker's events, and the copy of piece-edge units into
// their sub-files.
#include <cstring>

#include "bdm_internal.h"
#include "bt_task.h"
#include "data_buffer.h"
#include "ov_mem.h"
#include "task_manager.h"
#include "vod_data_manager.h"

struct BDM_TMP_COPY {
    BT_DATA_MANAGER *bdm; // null once the data manager is gone
    uint32_t unit;
    char buffer[BT_UNIT_SIZE];
};

namespace
{

BT_DATA_MANAGER *of(void *owner)
{
    return static_cast<BT_DATA_MANAGER *>(owner);
}

bool stopped(BT_DATA_MANAGER *bdm)
{
    return bdm->status == BDM_STATUS_STOPPED;
}

void free_buffer(char **buffer, uint32_t buffer_length)
{
    if (*buffer != nullptr)
        dm_free_buffer_to_data_buffer(buffer_length, buffer);
}

// Data for a file range must fill its units exactly: whole units, or up to
// the file's end for its short last unit.
bool length_fits(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE &range,
                 uint32_t data_length, uint32_t buffer_length)
{
    uint64_t size = 0;
    if (range.num == 0 || data_length > buffer_length ||
        brs_get_file_size(&bdm->range_switch, file_index, &size) != 0)
        return false;
    uint64_t start = static_cast<uint64_t>(range.index) * BT_UNIT_SIZE;
    uint64_t end = start + static_cast<uint64_t>(range.num) * BT_UNIT_SIZE;
    if (end - BT_UNIT_SIZE >= size) // the last unit lies past the file
        return false;
    return data_length == (end < size ? end : size) - start;
}

// Steps shared by both pipes once the range is known in both spaces.
int put_data(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE &file_range,
             const RANGE &padding, char **buffer, uint32_t data_length, uint32_t buffer_length,
             RESOURCE *resource)
{
    bt_checker_hash_arrival(&bdm->checker, &padding, *buffer, data_length);
    int edge_ret = bt_checker_put_data(&bdm->checker, &padding, *buffer, data_length);
    brdi_add_recved_range(&bdm->download_info, &padding);
    if (resource != nullptr)
        put_range_record(&bdm->range_manager, resource, &padding);
    int ret = bfm_put_data(&bdm->file_manager, file_index, &file_range, buffer, data_length,
                           buffer_length, resource);
    if (ret != 0) {
        bt_checker_forget_arrival(&bdm->checker, &padding);
        free_buffer(buffer, buffer_length);
        if (ret != FILE_INFO_ERR_ALREADY_RECEIVED) {
            brdi_del_recved_range(&bdm->download_info, &padding);
            if (edge_ret != 0) { // not a piece-edge range
                range_manager_erase_range(&bdm->range_manager, &padding, nullptr);
                return ret;
            }
            ret = 0; // kept in the piece-edge file
        }
    }
    bt_checker_recv_range(&bdm->checker, &padding);
    return ret;
}

void drop_vod_buffers(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE &file_range)
{
    if (bdm->task != nullptr && bdm->vod_mode && bdm->vod_file == file_index)
        vdm_dm_notify_check_error_by_range(bdm->task, &file_range);
}

// The hub's block hashes of the sub-file disagree with the torrent: the
// torrent's piece hashes judge it alone, and it is not accelerated again.
void hub_disproved(BT_DATA_MANAGER *bdm, uint32_t file_index)
{
    if (bfm_is_hub_checked(&bdm->file_manager, file_index) != 1)
        return;
    bfm_drop_hub_info(&bdm->file_manager, file_index);
    if (bdm->task != nullptr)
        bt_notify_hub_disproved(bdm->task, file_index);
}

// A piece that failed its SHA-1 check where the hub's block hashes had
// passed the same bytes proves the hub wrong.
void check_hub_against_piece(BT_DATA_MANAGER *bdm, const BRS_PADDING_FILE_PART &part,
                             const RANGE &file_range)
{
    if (bfm_is_hub_checked(&bdm->file_manager, part.file_index) == 1 &&
        bfm_range_is_block_checked(&bdm->file_manager, part.file_index, &file_range) == 1)
        hub_disproved(bdm, part.file_index);
}

// A piece or block that failed its check: the suppliers are blamed where one
// alone supplied it (and every supplier counts it, so that one whose shared
// pieces keep failing is given up too), its data are forgotten and it is
// fetched again. The
// torrent's piece hashes always win: a failed piece is dropped even where
// block hashes had vouched for its bytes.
void bdm_check_range_failure(BT_DATA_MANAGER *bdm, const RANGE &range, bool piece_check)
{
    LIST suppliers;
    list_init(&suppliers);
    get_res_from_range(&bdm->range_manager, &range, &suppliers);
    correct_manager_count_check(&bdm->correct_manager, &suppliers, false);
    if (list_size(&suppliers) == 1 &&
        !range_is_all_from_res(&bdm->range_manager,
                               reinterpret_cast<RESOURCE *>(list_begin(&suppliers)->data), &range))
        list_clear(&suppliers);
    int verdict = correct_manager_add_error_block(&bdm->correct_manager, &range, &suppliers);
    list_clear(&suppliers);
    if (verdict == CORRECT_ORIGIN_BLAMED) {
        bdm->status = BT_ERR_BAD_RANGE;
        return;
    }
    // Units of the piece-edge file that are still to be copied into their
    // sub-files hold the bytes that failed: the copy under way is dropped
    // too, or it would write them back over the deletion below.
    range_list_delete_range(&bdm->tmp_reads, &range, nullptr, nullptr);
    bt_checker_forget_arrival(&bdm->checker, &range);
    if (bdm->tmp_copy != nullptr && bdm->tmp_copy->unit >= range.index &&
        bdm->tmp_copy->unit - range.index < range.num)
        bdm_detach_tmp_copy(bdm);
    LIST parts;
    list_init(&parts);
    brs_get_padding_range_file_index_list(&bdm->range_switch, &range, &parts);
    for (LIST_ITERATOR it = list_begin(&parts); it != list_end(&parts); it = list_next(it)) {
        auto *part = reinterpret_cast<BRS_PADDING_FILE_PART *>(it->data);
        RANGE file_range;
        if (brs_padding_range_to_file_range(&bdm->range_switch, part->file_index, &part->range,
                                            &file_range) != 0)
            continue;
        BT_FILE_MANAGER *fm = &bdm->file_manager;
        if (piece_check) {
            check_hub_against_piece(bdm, *part, file_range);
            bfm_notify_delete_range_data(fm, part->file_index, &file_range);
        }
        brdi_del_recved_range(&bdm->download_info, &part->range);
        drop_vod_buffers(bdm, part->file_index, file_range);
        if (verdict == CORRECT_GIVE_UP &&
            !bfm_add_no_need_check_range(fm, part->file_index, &file_range))
            bfm_set_bt_sub_file_err_code(fm, part->file_index, BT_ERR_CANNOT_TOLERATE);
        // Units of files the task does not download are fetched again only
        // as piece-edge units (the checker asks for them).
        if (bdm->range_switch.files[part->file_index].selected)
            brdi_add_cur_need_download_range_list(&bdm->download_info, &part->range);
    }
    brs_release_padding_range_file_index_list(&parts);
    range_manager_erase_range(&bdm->range_manager, &range, nullptr);
}

void range_passed(BT_DATA_MANAGER *bdm, const RANGE &range)
{
    LIST suppliers;
    list_init(&suppliers);
    get_res_from_range(&bdm->range_manager, &range, &suppliers);
    correct_manager_count_check(&bdm->correct_manager, &suppliers, true);
    list_clear(&suppliers);
    correct_manager_erase_error_block(&bdm->correct_manager, &range);
    range_manager_erase_range(&bdm->range_manager, &range, nullptr);
}

void bdm_checker_notify_check_finished(void *owner, uint32_t piece, const RANGE *range,
                                       int32_t passed)
{
    BT_DATA_MANAGER *bdm = of(owner);
    if (stopped(bdm) || piece >= bitmap_bit_count(&bdm->pieces))
        return;
    bool was = bitmap_at(&bdm->pieces, piece) != 0;
    bitmap_set(&bdm->pieces, piece, passed != 0);
    if (!passed) {
        bdm_check_range_failure(bdm, *range, true);
        return;
    }
    range_passed(bdm, *range);
    if (!was && bdm->task != nullptr)
        bt_notify_have_piece(bdm->task, piece);
    bdm_act_soon(bdm); // a sub-file may wait for this piece
}

void bdm_notify_tmp_range_write_ok(void *owner, const RANGE *range)
{
    BT_DATA_MANAGER *bdm = of(owner);
    if (stopped(bdm) || brdi_is_padding_range_resv(&bdm->download_info, range) ||
        correct_manager_is_relate_error_block(&bdm->correct_manager, range))
        return;
    range_list_add_range(&bdm->tmp_reads, range, nullptr, nullptr);
    bdm_act_soon(bdm);
}

int bdm_padding_range_is_resv(void *owner, const RANGE *range)
{
    return brdi_is_padding_range_resv(&of(owner)->download_info, range);
}

void bdm_file_manager_notify_start_file(void *owner, uint32_t file_index,
                                        const RANGE_LIST *received)
{
    BT_DATA_MANAGER *bdm = of(owner);
    RANGE file;
    if (stopped(bdm) ||
        brs_get_padding_range_from_file_index(&bdm->range_switch, file_index, &file) != 0)
        return;
    bt_checker_add_need_check_file(&bdm->checker, file_index);
    for (const RANGE_LIST_NODE *n = received ? received->head : nullptr; n; n = n->next) {
        RANGE padding;
        if (brs_file_range_to_padding_range(&bdm->range_switch, file_index, &n->range, &padding) !=
            0)
            continue;
        brdi_add_recved_range(&bdm->download_info, &padding);
        bt_checker_recv_range(&bdm->checker, &padding);
    }
    // Units the piece-edge file holds for this file are copied into it.
    RANGE_LIST stored;
    range_list_init(&stored);
    bt_checker_get_tmp_file_valid_range(&bdm->checker, &stored);
    for (const RANGE_LIST_NODE *n = stored.head; n; n = n->next) {
        RANGE part;
        if (range_is_overlap(&n->range, &file) && relevant_range(&part, &n->range, &file) == 0 &&
            !brdi_is_padding_range_resv(&bdm->download_info, &part)) {
            brdi_add_recved_range(&bdm->download_info, &part);
            range_list_add_range(&bdm->tmp_reads, &part, nullptr, nullptr);
        }
    }
    range_list_clear(&stored);
    bdm_start_read_tmp_file_range(bdm);
}

void bdm_file_manager_notify_stop_file(void *owner, uint32_t file_index)
{
    BT_DATA_MANAGER *bdm = of(owner);
    RANGE file;
    if (stopped(bdm) ||
        brs_get_padding_range_from_file_index(&bdm->range_switch, file_index, &file) != 0)
        return;
    brdi_adjust_resv_range_list(&bdm->download_info);
    brdi_del_cur_need_download_range_list(&bdm->download_info, &file);
    brdi_del_recved_range(&bdm->download_info, &file);
    uint32_t first = 0;
    uint32_t last = 0;
    if (brs_get_inner_piece_range_from_file_index(&bdm->range_switch, file_index, &first, &last) ==
        0)
        for (uint32_t piece = first; piece <= last; ++piece)
            bitmap_set(&bdm->pieces, piece, false);
    bt_checker_erase_need_check_range(&bdm->checker, &file);
}

void change_needed(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range, bool add)
{
    RANGE padding;
    if (stopped(bdm) ||
        brs_file_range_to_padding_range(&bdm->range_switch, file_index, range, &padding) != 0)
        return;
    if (!add) {
        brdi_del_cur_need_download_range_list(&bdm->download_info, &padding);
        return;
    }
    brdi_add_cur_need_download_range_list(&bdm->download_info, &padding);
    if (bdm->task != nullptr)
        bt_update_pipe_can_download_range(bdm->task);
}

void bdm_file_manager_notify_add_file_range(void *owner, uint32_t file_index, const RANGE *range)
{
    change_needed(of(owner), file_index, range, true);
}

void bdm_file_manager_notify_delete_file_range(void *owner, uint32_t file_index, const RANGE *range)
{
    change_needed(of(owner), file_index, range, false);
}

void bdm_notify_sub_file_range_check_finished(void *owner, uint32_t file_index, const RANGE *range,
                                              int32_t passed)
{
    BT_DATA_MANAGER *bdm = of(owner);
    RANGE padding;
    if (stopped(bdm) ||
        brs_file_range_to_padding_range(&bdm->range_switch, file_index, range, &padding) != 0)
        return;
    if (passed) {
        range_passed(bdm, padding);
        return;
    }
    // Bytes the torrent's pieces judge are not dropped on the hub's word
    // alone: the hub is distrusted and the pieces decide.
    hub_disproved(bdm, file_index);
    bdm_check_range_failure(bdm, padding, false);
}

// 1 when some of the piece's bytes lie in a file the task does not download.
bool needs_unselected_bytes(BT_DATA_MANAGER *bdm, uint32_t piece)
{
    BT_RANGE bytes;
    if (brs_piece_to_bt_range(&bdm->range_switch, piece, &bytes) != 0)
        return false;
    const BT_RANGE_SWITCH &rs = bdm->range_switch;
    for (uint32_t i = 0; i < rs.file_count; ++i) {
        const BRS_FILE &file = rs.files[i];
        if (!file.selected && file.size != 0 && file.offset < bytes.pos + bytes.length &&
            bytes.pos < file.offset + file.size)
            return true;
    }
    return false;
}

// Every byte of the sub-file is written: it succeeds once every piece
// touching it passed. Only an edge piece that needs bytes of a file the task
// does not download may rest on the hub's block hashes instead.
void bdm_check_if_download_success(void *owner, uint32_t file_index)
{
    BT_DATA_MANAGER *bdm = of(owner);
    uint32_t first = 0;
    uint32_t last = 0;
    if (stopped(bdm) ||
        brs_get_piece_range_from_file_index(&bdm->range_switch, file_index, &first, &last) != 0)
        return;
    const bool hub_checked = bfm_is_hub_checked(&bdm->file_manager, file_index) == 1;
    for (uint32_t piece = first; piece <= last; ++piece) {
        if (bitmap_at(&bdm->pieces, piece))
            continue;
        bool edge = piece == first || piece == last;
        if (!(hub_checked && edge && needs_unselected_bytes(bdm, piece)))
            return;
    }
    bfm_set_bt_sub_file_err_code(&bdm->file_manager, file_index, 0);
}

void bdm_notify_task_download_success(void *owner)
{
    if (!stopped(of(owner))) {
        of(owner)->status = BDM_STATUS_SUCCESS;
        tm_refresh_soon(); // the end is told now, not at the next tick
    }
}

void bdm_notify_download_failed(void *owner)
{
    if (!stopped(of(owner))) {
        of(owner)->status = BT_ERR_TASK_FAILED;
        tm_refresh_soon();
    }
}

void bdm_notify_report_task_success(void *owner)
{
    if (of(owner)->task != nullptr)
        bt_notify_report_task_success(of(owner)->task);
}

void bdm_notify_del_tmp_file(void *owner)
{
    if (!stopped(of(owner)))
        bt_checker_del_tmp_file(&of(owner)->checker);
}

void bdm_notify_task_stop_success(void *owner)
{
    bdm_part_closed(of(owner), BDM_CLOSING_FILES);
}

void bdm_report_single_file(void *owner, uint32_t file_index, int32_t succeeded)
{
    if (of(owner)->task != nullptr)
        bt_report_single_file(of(owner)->task, file_index, succeeded);
}

void bdm_query_hub_for_single_file(void *owner, uint32_t file_index)
{
    if (!stopped(of(owner)) && of(owner)->task != nullptr)
        bt_query_hub_for_single_file(of(owner)->task, file_index);
}

// A unit read back from the piece-edge file goes into its sub-file; a unit
// that cannot be read or written is fetched again.
void tmp_read_done(void *user, uint32_t unit, int32_t result, uint32_t bytes)
{
    auto *copy = static_cast<BDM_TMP_COPY *>(user);
    BT_DATA_MANAGER *bdm = copy->bdm;
    if (bdm == nullptr) {
        ov_free(copy);
        return;
    }
    bdm->tmp_copy = nullptr;
    const RANGE padding{unit, 1};
    range_list_delete_range(&bdm->tmp_reads, &padding, nullptr, nullptr);
    uint32_t file_index = 0;
    RANGE file_range;
    int ret = result;
    if (ret == 0)
        ret = brs_padding_range_to_sub_file_range(&bdm->range_switch, &padding, &file_index,
                                                  &file_range);
    uint64_t size = 0;
    if (ret == 0)
        ret = brs_get_file_size(&bdm->range_switch, file_index, &size);
    uint64_t start = static_cast<uint64_t>(file_range.index) * BT_UNIT_SIZE;
    uint32_t length = 0;
    if (ret == 0) {
        uint64_t left = size > start ? size - start : 0;
        length = static_cast<uint32_t>(left < BT_UNIT_SIZE ? left : uint64_t{BT_UNIT_SIZE});
        ret = length != 0 && bytes >= length ? 0 : BT_ERR_BAD_RANGE;
    }
    char *buffer = nullptr;
    uint32_t capacity = length;
    if (ret == 0) {
        ret = dm_get_buffer_from_data_buffer(&capacity, &buffer);
        if (ret == 0 || buffer != nullptr) {
            memcpy(buffer, copy->buffer, length);
            ret = bfm_put_data(&bdm->file_manager, file_index, &file_range, &buffer, length,
                               capacity, nullptr);
            free_buffer(&buffer, capacity);
        }
    }
    ov_free(copy);
    if (ret != 0 && ret != FILE_INFO_ERR_ALREADY_RECEIVED)
        brdi_del_recved_range(&bdm->download_info, &padding);
    else
        bt_checker_recv_range(&bdm->checker, &padding);
    bdm_start_read_tmp_file_range(bdm);
}

} // namespace

const BFM_EVENTS g_bdm_file_events = {
    bdm_file_manager_notify_start_file,
    bdm_file_manager_notify_stop_file,
    bdm_file_manager_notify_add_file_range,
    bdm_file_manager_notify_delete_file_range,
    bdm_notify_sub_file_range_check_finished,
    bdm_check_if_download_success,
    bdm_notify_task_download_success,
    bdm_notify_download_failed,
    bdm_notify_report_task_success,
    bdm_notify_del_tmp_file,
    bdm_notify_task_stop_success,
    bdm_report_single_file,
    bdm_query_hub_for_single_file,
    [](void *owner, uint32_t) { bdm_act_soon(of(owner)); },
    [](void *owner, uint32_t) {
        BT_DATA_MANAGER *bdm = of(owner);
        if (stopped(bdm))
            return;
        bt_checker_data_written(&bdm->checker);
        if (bdm->buffers_awaited) {
            bdm->buffers_awaited = 0;
            bt_notify_buffers_freed(bdm->task);
        }
    },
};

const BT_CHECKER_EVENTS g_bdm_checker_events = {
    bdm_checker_notify_check_finished,
    bdm_notify_tmp_range_write_ok,
    bdm_padding_range_is_resv,
    [](void *owner) { bdm_part_closed(of(owner), BDM_CLOSING_EDGE); },
};

void bdm_start_read_tmp_file_range(BT_DATA_MANAGER *bdm)
{
    while (bdm->tmp_copy == nullptr && !stopped(bdm) && bdm->tmp_reads.head != nullptr) {
        uint32_t unit = bdm->tmp_reads.head->range.index;
        void *memory = nullptr;
        if (ov_malloc(sizeof(BDM_TMP_COPY), &memory) != 0 || memory == nullptr)
            return;
        auto *copy = static_cast<BDM_TMP_COPY *>(memory);
        copy->bdm = bdm;
        copy->unit = unit;
        bdm->tmp_copy = copy;
        if (bt_checker_read_tmp_file(&bdm->checker, unit, copy->buffer, BT_UNIT_SIZE, tmp_read_done,
                                     copy) == 0)
            return;
        // Not stored after all: fetched again.
        bdm->tmp_copy = nullptr;
        ov_free(copy);
        const RANGE padding{unit, 1};
        range_list_delete_range(&bdm->tmp_reads, &padding, nullptr, nullptr);
        brdi_del_recved_range(&bdm->download_info, &padding);
    }
}

void bdm_detach_tmp_copy(BT_DATA_MANAGER *bdm)
{
    if (bdm->tmp_copy != nullptr)
        bdm->tmp_copy->bdm = nullptr;
    bdm->tmp_copy = nullptr;
}

int bdm_get_data_buffer(BT_DATA_MANAGER *bdm, char **buffer, uint32_t *length)
{
    if (bdm == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = dm_get_buffer_from_data_buffer(length, buffer);
    if (ret == OV_ERR_NO_MEMORY || ret == DATA_BUFFER_ERR_POOL_FULL) {
        bdm->buffers_awaited = 1;
        bfm_notify_flush_data(&bdm->file_manager);
    }
    return ret;
}

int bdm_free_data_buffer(BT_DATA_MANAGER *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int bdm_bt_pipe_put_data(BT_DATA_MANAGER *bdm, const RANGE *range, char **buffer,
                         uint32_t data_length, uint32_t buffer_length, RESOURCE *resource)
{
    uint32_t file_index = 0;
    RANGE file_range;
    int ret = bdm == nullptr ? OV_ERR_INVALID_ARGUMENT
              : stopped(bdm) ? BT_ERR_FILE_CLOSED
                             : brs_padding_range_to_sub_file_range(&bdm->range_switch, range,
                                                                   &file_index, &file_range);
    if (ret == 0 && !length_fits(bdm, file_index, file_range, data_length, buffer_length))
        ret = BT_ERR_BAD_RANGE;
    if (ret != 0) {
        free_buffer(buffer, buffer_length);
        return ret;
    }
    return put_data(bdm, file_index, file_range, *range, buffer, data_length, buffer_length,
                    resource);
}

int bdm_speedup_pipe_put_data(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range,
                              char **buffer, uint32_t data_length, uint32_t buffer_length,
                              RESOURCE *resource)
{
    RANGE padding;
    int ret = bdm == nullptr ? OV_ERR_INVALID_ARGUMENT
              : stopped(bdm) ? BT_ERR_FILE_CLOSED
                             : brs_file_range_to_padding_range(&bdm->range_switch, file_index,
                                                               range, &padding);
    if (ret == 0 && !length_fits(bdm, file_index, *range, data_length, buffer_length))
        ret = BT_ERR_BAD_RANGE;
    if (ret != 0) {
        free_buffer(buffer, buffer_length);
        return ret;
    }
    return put_data(bdm, file_index, *range, padding, buffer, data_length, buffer_length, resource);
}
