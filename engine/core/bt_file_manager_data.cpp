// The sub-file manager's data path and queries: data put into sub-files,
// reads, ranges, progress, content ids and acceleration.
#include <cstdio>
#include <cstring>

#include "bt_file_manager_internal.h"
#include "http_resource.h"
#include "ov_url.h"
#include "p2p_resource.h"
#include "resource.h"
#include "torrent_parser.h"

namespace
{

// Null means either no record for the index or a record without a file object. Callers that must
// tell the two apart call bfm_sub themselves.
FILE_INFO *info_of(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    return sub != nullptr ? sub->file_info : nullptr;
}

// True only with a record, a file object and the state BFM_OPEN together, so after a true answer
// callers here use bfm_sub and info_of without a null check.
bool is_open(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    return sub != nullptr && sub->file_info != nullptr && sub->open_state == BFM_OPEN;
}

// Peers of the service that the CDN (2, 3) or the offline service (7) run.
enum : uint8_t { FROM_CDN = 2, FROM_CDN_2 = 3, FROM_OFFLINE = 7 };

// Adds accepted bytes to the sub-file's counters by source. The counters overlap for some peers,
// so their sum can exceed the bytes put in.
void count_bytes(BFM_SUB_FILE *sub, RESOURCE *resource, uint32_t length)
{
    // Data without a known resource is still stored by the caller; it just shows up in no source
    // counter.
    if (resource == nullptr)
        return;
    switch (resource->kind) {
    case RESOURCE_KIND_HTTP:
        // The cast relies on the kind checked just above. An HTTP resource counts for exactly one
        // source, offline or server, unlike the peer case below.
        if (http_resource_is_vaveri(reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource)))
            sub->dl_bytes[BFM_FROM_OFFLINE] += length;
        else
            sub->dl_bytes[BFM_FROM_SERVER] += length;
        break;
    case RESOURCE_KIND_FTP:
        sub->dl_bytes[BFM_FROM_SERVER] += length;
        break;
    case RESOURCE_KIND_P2P: {
        uint8_t from = p2p_get_from(resource);
        if (from == FROM_CDN || from == FROM_CDN_2) {
            sub->dl_bytes[BFM_FROM_CDN] += length;
        } else {
            // A peer of the offline service counts twice: 16384 bytes with from = 7 add 16384 to
            // BFM_FROM_PEER and 16384 to BFM_FROM_OFFLINE. CDN peers count as CDN alone.
            sub->dl_bytes[BFM_FROM_PEER] += length;
            if (from == FROM_OFFLINE)
                sub->dl_bytes[BFM_FROM_OFFLINE] += length;
        }
        break;
    }
    case RESOURCE_KIND_BT:
        sub->dl_bytes[BFM_FROM_PEER] += length;
        break;
    default:
        break;
    }
}

// The file object's figure when larger: the growth goes to the task total.
uint64_t take_larger(uint64_t *mine, uint64_t theirs, uint64_t *total)
{
    // A smaller figure is ignored, so counts never fall here, even when the file object's own
    // figure drops. With mine 100, theirs 150 and total 400, mine becomes 150 and total 450; a
    // later 120 changes nothing.
    if (theirs > *mine) {
        *total += theirs - *mine;
        *mine = theirs;
    }
    return *mine;
}

} // namespace

// On a missing record the output is left untouched, so callers must look at the return value
// before using it.
int bfm_get_file_status(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t *status)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    *status = sub->status;
    return 0;
}

int bfm_get_file_err_code(BT_FILE_MANAGER *fm, uint32_t file_index, int32_t *code)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    *code = sub->err_code;
    return 0;
}

// Share of the selected files' bytes that are written, rounded down: 300 of 800 gives 37. The call
// also refreshes every record's written count on the way.
uint32_t bfm_get_total_file_percent(BT_FILE_MANAGER *fm)
{
    // Nothing to download counts as complete, which also keeps the division below from dividing by
    // zero.
    if (fm->selected_size == 0)
        return 100;
    return static_cast<uint32_t>(bfm_get_total_file_writed_data_size(fm) * 100 / fm->selected_size);
}

uint32_t bfm_get_sub_file_percent(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return 0;
    // A running sub-file is answered by its file object. Without one, the last written count kept
    // in the record is used, and an empty sub-file counts as 100.
    if (sub->file_info != nullptr)
        return file_info_get_file_percent(sub->file_info);
    return sub->size == 0 ? 100 : static_cast<uint32_t>(sub->written * 100 / sub->size);
}

uint64_t bfm_get_total_file_download_data_size(BT_FILE_MANAGER *fm)
{
    // The answers are dropped on purpose: each call adds its sub-file's growth to
    // total_downloaded, which is returned afterwards. Sub-files without a file object keep the
    // share they added earlier.
    for (MAP_ITERATOR it = map_begin(&fm->sub_files); it != map_end(&fm->sub_files);
         it = map_next(&fm->sub_files, it))
        bfm_get_sub_file_download_data_size(fm, static_cast<uint32_t>(map_pair(it)->key));
    return fm->total_downloaded;
}

// Not a plain getter: it pulls the file object's figure into the record, moves the task total by
// the same growth and feeds the speed calculator.
uint64_t bfm_get_sub_file_download_data_size(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return 0;
    if (sub->file_info != nullptr) {
        uint64_t before = sub->downloaded;
        take_larger(&sub->downloaded, file_info_get_download_data_size(sub->file_info),
                    &fm->total_downloaded);
        // Only growth since the previous query is recorded as speed. A query that finds nothing
        // new, or a lower figure, adds no record.
        if (sub->downloaded > before)
            add_speed_record(&sub->speed, static_cast<uint32_t>(sub->downloaded - before));
    }
    return sub->downloaded;
}

// Works like the download total: the loop is run for its effect on total_written, to which each
// sub-file adds only its own growth.
uint64_t bfm_get_total_file_writed_data_size(BT_FILE_MANAGER *fm)
{
    for (MAP_ITERATOR it = map_begin(&fm->sub_files); it != map_end(&fm->sub_files);
         it = map_next(&fm->sub_files, it))
        bfm_get_sub_file_writed_data_size(fm, static_cast<uint32_t>(map_pair(it)->key));
    return fm->total_written;
}

// Same pull from the file object as for downloaded bytes, but no speed is recorded. Once the file
// object is gone the last count stays the answer.
uint64_t bfm_get_sub_file_writed_data_size(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return 0;
    if (sub->file_info != nullptr)
        take_larger(&sub->written, file_info_get_writed_data_size(sub->file_info),
                    &fm->total_written);
    return sub->written;
}

// Judges by open_state alone and does not look at whether a file object exists.
int bfm_is_file_info_opening(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    return sub != nullptr && sub->open_state == BFM_OPENING;
}

int bfm_get_sub_file_dl_size(BT_FILE_MANAGER *fm, uint32_t file_index, uint64_t bytes[4])
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    // The size is taken from the record's array because the parameter is really a pointer, whose
    // sizeof would not cover the four counters. Entries are indexed by the BFM_FROM_ values.
    memcpy(bytes, sub->dl_bytes, sizeof sub->dl_bytes);
    return 0;
}

// Asks the parser each time and answers 0 without one, while bfm_get_file_size returns the figure
// stored in the manager and needs no parser.
uint64_t bfm_get_total_file_size(BT_FILE_MANAGER *fm)
{
    return fm->parser != nullptr ? tp_get_file_total_size(fm->parser) : 0;
}

uint64_t bfm_get_file_size(BT_FILE_MANAGER *fm)
{
    return fm->torrent_size;
}

// 0 can mean an empty sub-file as well as an index without a record.
uint64_t bfm_get_sub_file_size(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    return sub != nullptr ? sub->size : 0;
}

int bfm_set_cid(BT_FILE_MANAGER *fm, uint32_t file_index, const uint8_t *cid)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? file_info_set_cid(info, cid) : BT_ERR_NO_FILE_INFO;
}

int bfm_set_gcid(BT_FILE_MANAGER *fm, uint32_t file_index, const uint8_t *gcid)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? file_info_set_gcid(info, gcid) : BT_ERR_NO_FILE_INFO;
}

// Prefers the id the file object already holds. Otherwise it is computed from the file's data and
// stored through file_info_set_cid. Answers 1 with cid filled, 0 when neither way works.
int bfm_get_cid(BT_FILE_MANAGER *fm, uint32_t file_index, uint8_t *cid)
{
    FILE_INFO *info = info_of(fm, file_index);
    if (info == nullptr)
        return 0;
    if (file_info_get_shub_cid(info, cid))
        return 1;
    if (get_file_3_part_cid(info, cid) != 0)
        return 0;
    file_info_set_cid(info, cid);
    return 1;
}

int bfm_get_bcids(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t *count, const uint8_t **hashes)
{
    FILE_INFO *info = info_of(fm, file_index);
    // Block hashes are handed out only when they are marked valid or the whole file is checked.
    // The pointer given back is the file object's own buffer, not a copy, so it must not outlive
    // that object.
    if (info == nullptr || !(file_info_bcid_valid(info) || file_info_is_all_checked(info)))
        return 0;
    *count = file_info_get_bcid_num(info);
    *hashes = file_info_get_bcid_buffer(info);
    return 1;
}

int bfm_get_shub_gcid(BT_FILE_MANAGER *fm, uint32_t file_index, uint8_t *gcid)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr && file_info_get_shub_gcid(info, gcid);
}

// get_file_gcid answers 0 for success, so the result is turned round to fit the 1-for-found rule
// of the getters.
int bfm_get_calc_gcid(BT_FILE_MANAGER *fm, uint32_t file_index, uint8_t *gcid)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr && get_file_gcid(info, gcid) == 0;
}

int bfm_bcid_is_valid(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr && file_info_bcid_valid(info);
}

int bfm_set_hub_return_info(BT_FILE_MANAGER *fm, uint32_t file_index, uint64_t size,
                            uint32_t block_size, uint32_t hub_value, const uint8_t *hashes,
                            uint32_t count)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr || sub->file_info == nullptr)
        return BT_ERR_NO_FILE_INFO;
    // During a close the hub's answer is dropped and reported as success, so no new block check
    // starts on files being closed.
    if (fm->closing)
        return 0;
    int ret =
        file_info_set_hub_return_info(sub->file_info, size, block_size, hub_value, hashes, count);
    if (ret != 0)
        return ret;
    // Set only after the file object has accepted the hub's values, and before checking starts.
    // From here on bfm_range_is_can_read answers 0 for this sub-file until the hub values are
    // dropped.
    sub->hub_checked = 1;
    return start_check_blocks(sub->file_info);
}

int bfm_drop_hub_info(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr || !sub->hub_checked)
        return 0;
    // The flag is cleared even when the file object is gone or the manager is closing; only the
    // call into the file object is skipped then. A second call finds the flag clear and does
    // nothing.
    sub->hub_checked = 0;
    return sub->file_info != nullptr && !fm->closing ? file_info_drop_hub_info(sub->file_info) : 0;
}

int bfm_is_hub_checked(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    return sub != nullptr && sub->hub_checked ? 1 : 0;
}

int bfm_range_is_block_checked(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr && file_info_range_is_check(info, range) ? 1 : 0;
}

int bfm_notify_create_speedup_file_info(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    // The comparison relies on the order of the state values: opening (0) and open (1) pass,
    // closing (2) and closed (3) are refused.
    if (sub->status != BFM_STATUS_DOWNLOADING || sub->open_state >= BFM_CLOSING)
        return BT_ERR_BAD_RANGE;
    sub->speedup_stopped = 0;
    return 0;
}

int bfm_notify_delete_speedup_file_info(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    // Unlike the create call, an unknown index is no error here, as there is nothing to stop.
    if (sub != nullptr)
        sub->speedup_stopped = 1;
    return 0;
}

int bfm_put_data(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range, char **buffer,
                 uint32_t data_length, uint32_t buffer_length, RESOURCE *resource)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    // Data is accepted while the file is still opening, whereas the read calls below insist on
    // BFM_OPEN.
    if (sub->open_state == BFM_CLOSING || sub->open_state == BFM_CLOSED)
        return BT_ERR_FILE_CLOSED;
    if (sub->file_info == nullptr)
        return BT_ERR_NO_FILE_INFO;
    int ret = file_info_put_data(sub->file_info, range, buffer, data_length, buffer_length);
    // Counted only once the file object has taken the data, so refused data does not inflate the
    // source counters.
    if (ret == 0)
        count_bytes(sub, resource, data_length);
    return ret;
}

int bfm_read_data_buffer(BT_FILE_MANAGER *fm, uint32_t file_index, RANGE_DATA_BUFFER *node,
                         fm_read_callback callback, void *user)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr || sub->file_info == nullptr)
        return BT_ERR_NO_FILE_INFO;
    // A missing file object is reported first, as 15384; one that exists but is still opening or
    // already closing gives 15403.
    if (sub->open_state != BFM_OPEN)
        return BT_ERR_FILE_CLOSED;
    return file_info_asyn_read_data_buffer(sub->file_info, node, callback, user);
}

int bfm_read_unit(BT_FILE_MANAGER *fm, uint32_t file_index, FILE_INFO_READ *request)
{
    BFM_SUB_FILE *sub = bfm_sub(fm, file_index);
    if (sub == nullptr || sub->file_info == nullptr)
        return BT_ERR_NO_FILE_INFO;
    if (sub->open_state != BFM_OPEN)
        return BT_ERR_FILE_CLOSED;
    return file_info_read_data(sub->file_info, request);
}

int bfm_get_sub_file_cache_data(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t start,
                                uint32_t count, LIST *out)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? file_info_get_range_data_buffer(info, start, count, out)
                           : BT_ERR_NO_FILE_INFO;
}

// Finds the buffered node that covers the unit and points into it. Nothing is copied, so the
// pointer is good only as long as that node's buffer lives.
int bfm_get_unit_data(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t unit, const char **data,
                      uint32_t *length)
{
    const RANGE r{unit, 1};
    if (!bfm_range_is_cached(fm, file_index, &r))
        return 0;
    LIST nodes;
    list_init(&nodes);
    bfm_get_sub_file_cache_data(fm, file_index, unit, 1, &nodes);
    int found = 0;
    for (LIST_ITERATOR it = list_begin(&nodes); it != list_end(&nodes); it = list_next(it)) {
        auto *node = reinterpret_cast<RANGE_DATA_BUFFER *>(it->data);
        // The first test must come first: the subtraction is unsigned and would wrap for a unit
        // before the node.
        if (unit < node->index || unit - node->index >= node->count)
            continue;
        // For a node at index 10 with 4 units and 60000 bytes, unit 13 starts at 3 * 16384 = 49152
        // and has 10848 bytes left, so a short last unit gets its real length. A start at or past
        // data_length is skipped.
        uint64_t at = static_cast<uint64_t>(unit - node->index) * BT_FILE_UNIT;
        if (at >= node->data_length)
            continue;
        *data = node->buffer + at;
        uint64_t left = node->data_length - at;
        *length = static_cast<uint32_t>(left < BT_FILE_UNIT ? left : uint64_t{BT_FILE_UNIT});
        found = 1;
    }
    list_clear(&nodes);
    return found;
}

// Takes no range: the answer covers the whole sub-file, and is 0 for as long as it is checked by
// the hub's block hashes.
int bfm_range_is_can_read(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    return is_open(fm, file_index) && !bfm_sub(fm, file_index)->hub_checked;
}

int bfm_range_is_cached(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range)
{
    // is_open must stay the first operand, as it guarantees the file object that the second one
    // dereferences.
    return is_open(fm, file_index) &&
           range_list_is_include(&info_of(fm, file_index)->receiver.cached, range);
}

int bfm_range_is_write(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range)
{
    return is_open(fm, file_index) && file_info_range_is_write(info_of(fm, file_index), range);
}

// Returns the file object's live list, not a snapshot: it changes as data arrives and must not be
// kept past the file object's close.
RANGE_LIST *bfm_get_resved_range_list(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? &info->receiver.received : nullptr;
}

RANGE_LIST *bfm_get_checked_range_list(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? file_info_get_checked_range_list(info) : nullptr;
}

int bfm_notify_delete_range_data(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? file_info_delete_range(info, range) : 0;
}

// Without a file object this answers 1, while bfm_notify_delete_range_data answers 0.
int bfm_add_no_need_check_range(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range)
{
    FILE_INFO *info = info_of(fm, file_index);
    return info != nullptr ? file_info_add_no_need_check_range(info, range) : 1;
}

// Only sub-files that are both downloading and fully open are flushed. Each flush result is
// ignored, and the answer is 0 in every case.
int bfm_notify_flush_data(BT_FILE_MANAGER *fm)
{
    for (MAP_ITERATOR it = map_begin(&fm->sub_files); it != map_end(&fm->sub_files);
         it = map_next(&fm->sub_files, it)) {
        auto *sub = reinterpret_cast<BFM_SUB_FILE *>(map_pair(it)->value);
        if (sub->status == BFM_STATUS_DOWNLOADING && sub->open_state == BFM_OPEN)
            file_info_flush_data_to_file(sub->file_info, 1);
    }
    return 0;
}

// Answers 0 when there is no parser or no name, 1 for a binary file by its name and 2 for the
// rest.
uint32_t bfm_get_sub_file_type(BT_FILE_MANAGER *fm, uint32_t file_index)
{
    const char *name =
        fm->parser != nullptr ? tp_get_file_name_ptr(fm->parser, file_index) : nullptr;
    if (name == nullptr)
        return 0;
    // The check gets a local copy, cut to fit TP_TITLE_SIZE, so the parser's own name cannot be
    // changed by it.
    char lower[TP_TITLE_SIZE];
    snprintf(lower, sizeof lower, "%s", name);
    return ov_is_binary_file(lower, nullptr) ? 1 : 2;
}
