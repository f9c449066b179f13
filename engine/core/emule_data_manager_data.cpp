// The eMule data manager's data path: units received from pipes, reads,
// byte counters by kind of source, and what a part's check result does.
#include <cstring>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "emule_data_manager.h"
#include "gq_task.h"
#include "http_resource.h"
#include "p2p_resource.h"
#include "p2sp_task.h"
#include "resource.h"

namespace
{

// 64 bits wide so that products with a unit index do not wrap: unit 262144 already begins at 4
// GiB.
const uint64_t kUnit = 16384;

// Peers of the service that the CDN (2, 3) or the offline service (7) run.
enum : uint8_t { FROM_CDN = 2, FROM_CDN_2 = 3, FROM_OFFLINE = 7 };

// The counters overlap. Offline bytes are counted a second time under server_bytes or peer_bytes,
// so adding up all five totals counts them twice. Data without a resource are counted nowhere.
void count_bytes(EMULE_DATA_MANAGER *dm, RESOURCE *resource, uint32_t length)
{
    if (resource == nullptr)
        return;
    switch (resource->kind) {
    case RESOURCE_KIND_HTTP:
        dm->server_bytes += length;
        // The cast holds only because the kind was tested first.
        if (http_resource_is_vaveri(reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource)))
            dm->offline_bytes += length;
        break;
    case RESOURCE_KIND_FTP:
        dm->server_bytes += length;
        break;
    case RESOURCE_KIND_P2P: {
        uint8_t from = p2p_get_from(resource);
        // CDN peers are kept out of peer_bytes, while offline peers below count in both peer_bytes
        // and offline_bytes.
        if (from == FROM_CDN || from == FROM_CDN_2) {
            dm->cdn_bytes += length;
        } else {
            dm->peer_bytes += length;
            if (from == FROM_OFFLINE)
                dm->offline_bytes += length;
        }
        break;
    }
    case RESOURCE_KIND_EMULE:
        dm->emule_bytes += length;
        break;
    default:
        break;
    }
}

// The units the data fill: whole units unless they end the file, within
// the range given; false when nothing usable is left.
bool usable_range(const EMULE_DATA_MANAGER *dm, const RANGE *range, uint32_t data_length,
                  uint32_t buffer_length, RANGE *out, uint32_t *length)
{
    // With a file of 40000 bytes, 20000 bytes for range {0, 2} are cut to 16384 and one unit, as
    // the second unit is incomplete. For range {2, 1} the start is 32768, so the data are cut to
    // the last 7232 bytes and the short unit is accepted.
    uint64_t start = static_cast<uint64_t>(range->index) * kUnit;
    if (range->num == 0 || start >= dm->file_size)
        return false;
    uint64_t bytes = data_length;
    if (bytes > static_cast<uint64_t>(range->num) * kUnit)
        bytes = static_cast<uint64_t>(range->num) * kUnit;
    if (start + bytes >= dm->file_size)
        bytes = dm->file_size - start;
    else
        bytes = bytes / kUnit * kUnit;
    // Zero is left when the data do not fill one unit and do not reach the file's end. A length
    // beyond the buffer is refused, since the bytes counted would not all be in it.
    if (bytes == 0 || bytes > buffer_length)
        return false;
    *length = static_cast<uint32_t>(bytes);
    *out = RANGE{range->index, static_cast<uint32_t>((bytes + kUnit - 1) / kUnit)};
    return true;
}

uint64_t part_begin(uint32_t part)
{
    return static_cast<uint64_t>(part) * EMULE_PART_SIZE;
}

void clear_part(EMULE_DATA_MANAGER *dm, uint32_t part)
{
    bitmap_emule_set(&dm->part_bitmap, part, false);
}

// Declared ahead because wait_for_finish posts this handler and the handler calls wait_for_finish
// again.
int32_t on_finish_wait(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);

// Every part passed: the file record reports all data written once the
// last writes are on disk; until then it is asked again.
void wait_for_finish(EMULE_DATA_MANAGER *dm)
{
    uint32_t parts = emule_get_part_count(dm->file_size);
    for (uint32_t part = 0; part < parts; ++part)
        if (!emule_part_is_verified(dm, part))
            return;
    FILE_INFO *info = &dm->file_info;
    file_info_flush_data_to_file(info, 1);
    file_info_has_block_need_check(info);
    // Read after the two file_info calls, so a change they make to these fields is seen before a
    // wait is posted. A nonzero finish_msg_id means a wait is already out, which keeps repeated
    // calls from part_passed down to one message.
    if (dm->complete || dm->deleting || dm->finish_msg_id != 0)
        return;
    MSG_INFO msg{};
    msg.kind = 2;
    msg.user_data = reinterpret_cast<uintptr_t>(dm);
    if (post_message(&msg, on_finish_wait, 1, EMULE_UNIT_RETRY_MS, &dm->finish_msg_id) != 0)
        dm->finish_msg_id = 0;
}

int32_t on_finish_wait(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // A cancelled message leaves before user_data is used, so the data manager need not exist any
    // more at that point.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    auto *dm = reinterpret_cast<EMULE_DATA_MANAGER *>(info->user_data);
    // Cleared before asking again: wait_for_finish returns early on a nonzero id, and the waiting
    // would end here.
    dm->finish_msg_id = 0;
    wait_for_finish(dm);
    return 0;
}

void part_passed(EMULE_DATA_MANAGER *dm, uint32_t part, const RANGE *units)
{
    // The bit comes first because wait_for_finish at the end tests every part, this one included.
    bitmap_emule_set(&dm->part_bitmap, part, true);
    // One span with the verified neighbours: the units they share count as
    // checked only once both sides passed.
    uint32_t first = part;
    uint32_t last = part;
    if (part > 0 && emule_part_is_verified(dm, part - 1))
        first = part - 1;
    // No bound test is needed for the last part: emule_part_is_verified returns false for an index
    // past the end.
    if (emule_part_is_verified(dm, part + 1))
        last = part + 1;
    // Part 0 ends at byte 9728000, inside unit 593 (bytes 9715712 to 9732096). Once part 1 has
    // passed too, the span runs on across that unit.
    uint64_t begin = part_begin(first);
    uint64_t end = part_begin(last) + emule_get_part_size(dm->file_size, last);
    RANGE span;
    if (pos_length_to_range2(&span, begin, end - begin, dm->file_size) == 0 && span.num != 0)
        file_info_add_check_done_range(&dm->file_info, &span);
    range_manager_erase_range(&dm->range_manager, units, nullptr);
    correct_manager_erase_error_block(&dm->correct_manager, units);
    wait_for_finish(dm);
}

void part_failed(EMULE_DATA_MANAGER *dm, uint32_t part, const RANGE *units)
{
    // The discarded edge units also hold bytes of the neighbours: a
    // neighbour that passed is checked again once they are back, so that
    // bytes fetched anew are never taken unchecked.
    const uint32_t neighbours[] = {part - 1, part + 1};
    // For part 0, part - 1 wraps to 0xFFFFFFFF, and after the last part there is no neighbour.
    // emule_part_index_to_range refuses both, so clear_part gets only indexes of real parts.
    for (uint32_t n : neighbours) {
        RANGE other;
        if (n != EMULE_NO_PART && emule_part_index_to_range(dm->file_size, n, &other) == 0 &&
            range_is_overlap(&other, units))
            clear_part(dm, n);
    }
    // The units leave both records of received data and go back to the uncomplete list, the
    // reverse of what emule_write_data did when they came in.
    file_info_delete_range(&dm->file_info, units);
    range_list_delete_range(&dm->received_ranges, units, nullptr, nullptr);
    range_list_add_range(&dm->uncomplete_ranges, units, nullptr, nullptr);
    LIST suppliers;
    list_init(&suppliers);
    // Must run before range_manager_erase_range below, which drops the records that name the
    // suppliers.
    get_res_from_range(&dm->range_manager, units, &suppliers);
    // A single supplier of part of the part cannot be blamed for all of it.
    if (list_size(&suppliers) == 1 &&
        !range_is_all_from_res(&dm->range_manager,
                               reinterpret_cast<RESOURCE *>(list_begin(&suppliers)->data), units))
        list_clear(&suppliers);
    int answer = correct_manager_add_error_block(&dm->correct_manager, units, &suppliers);
    list_clear(&suppliers);
    if (answer == CORRECT_ORIGIN_BLAMED)
        return;
    // Giving up fails the task only if file_info also declines to take the units as needing no
    // check. If it accepts them, the supplier records are erased as in the ordinary case.
    if (answer == CORRECT_GIVE_UP && !file_info_add_no_need_check_range(&dm->file_info, units)) {
        if (dm->task != nullptr)
            dt_failure_exit(dm->task, EMULE_FAIL_PART_CHECK);
        return;
    }
    range_manager_erase_range(&dm->range_manager, units, nullptr);
}

} // namespace

// Takes the buffer over: on return it was either kept by file_info or given back to the pool.
// Unwanted data also return 0, so success does not tell the caller that the data were stored.
int emule_write_data(EMULE_DATA_MANAGER *dm, const RANGE *range, char **buffer,
                     uint32_t data_length, uint32_t buffer_length, RESOURCE *resource)
{
    if (buffer == nullptr || *buffer == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    RANGE r{0, 0};
    uint32_t length = 0;
    // The order matters: the null tests guard usable_range, which fills r and length for
    // file_info_put_data. The put comes last, so it runs only when all else holds.
    bool wanted = dm != nullptr && range != nullptr && dm->task != nullptr &&
                  dm->task->state == GQ_STATE_RUNNING && !dm->complete && !dm->deleting &&
                  usable_range(dm, range, data_length, buffer_length, &r, &length) &&
                  file_info_put_data(&dm->file_info, &r, buffer, length, buffer_length) == 0;
    // Tested again because file_info_put_data gets the pointer's address and can clear it when it
    // keeps the buffer.
    if (*buffer != nullptr)
        dm_free_buffer_to_data_buffer(buffer_length, buffer);
    if (!wanted)
        return 0;
    range_list_delete_range(&dm->uncomplete_ranges, &r, nullptr, nullptr);
    range_list_add_range(&dm->received_ranges, &r, nullptr, nullptr);
    // The supplier is recorded before the checker hears of the range, since part_failed looks up
    // there whom to blame.
    if (resource != nullptr)
        put_range_record(&dm->range_manager, resource, &r);
    emule_part_checker_recv_range(&dm->checker, &r);
    // Counts the trimmed length, so bytes cut off by usable_range are not in the totals.
    count_bytes(dm, resource, length);
    return 0;
}

int emule_get_data_buffer(EMULE_DATA_MANAGER *dm, char **buffer, uint32_t *length)
{
    int ret = dm_get_buffer_from_data_buffer(length, buffer);
    // A shortage of buffers makes the file flush its data, but the error is still returned: the
    // caller gets no buffer from this call and has to ask again.
    if (ret == OV_ERR_NO_MEMORY || ret == DATA_BUFFER_ERR_POOL_FULL)
        file_info_flush_data_to_file(&dm->file_info, 1);
    return ret;
}

int emule_read_data(EMULE_DATA_MANAGER *dm, FILE_INFO_READ *request)
{
    return file_info_read_data(&dm->file_info, request);
}

int emule_get_dl_bytes(EMULE_DATA_MANAGER *dm, uint64_t *server, uint64_t *peer, uint64_t *emule,
                       uint64_t *cdn, uint64_t *offline)
{
    // Values and outputs are paired by position, so both arrays must keep the same order. A null
    // output is skipped.
    const uint64_t values[] = {dm->server_bytes, dm->peer_bytes, dm->emule_bytes, dm->cdn_bytes,
                               dm->offline_bytes};
    uint64_t *outputs[] = {server, peer, emule, cdn, offline};
    for (int i = 0; i < 5; ++i)
        if (outputs[i] != nullptr)
            *outputs[i] = values[i];
    return 0;
}

int emule_part_is_received(EMULE_DATA_MANAGER *dm, uint32_t part)
{
    RANGE units;
    // The range includes the edge units shared with neighbours: part 0 counts as received only
    // when the whole of unit 593 is there, though the part ends inside it.
    return emule_part_index_to_range(dm->file_size, part, &units) == 0 &&
           range_list_is_include(&dm->file_info.receiver.received, &units);
}

int emule_part_is_verified(EMULE_DATA_MANAGER *dm, uint32_t part)
{
    // The count test comes first and keeps the bitmap index in range; part_passed relies on it
    // when it asks about part + 1.
    return part < emule_get_part_count(dm->file_size) &&
           bitmap_emule_at(&dm->part_bitmap, part) == 1;
}

int emule_notify_check_part_hash_result(EMULE_DATA_MANAGER *dm, uint32_t part, int32_t passed)
{
    RANGE units;
    // An index past the file's end is refused before either path changes a record.
    if (emule_part_index_to_range(dm->file_size, part, &units) != 0)
        return OV_ERR_INVALID_ARGUMENT;
    if (passed)
        part_passed(dm, part, &units);
    else
        part_failed(dm, part, &units);
    return 0;
}
