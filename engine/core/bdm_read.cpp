// The BitTorrent data manager's data out: peers' block requests (from memory
// at once, else through a pipe reader manager from the disk) and the reads
// of speed-up pipes and the VOD data manager.
#include <cstring>

#include "bdm_internal.h"
#include "bt_pipe_reader.h"
#include "ov_mem.h"
#include "pipe_read.h"

namespace
{

// The units of one read info: copied from memory where held, else queued
// for the disk. Answers 0 or a failure.
int plan_info(BT_DATA_MANAGER *bdm, const BRS_READ_RANGE_INFO *info, char *buffer, uint32_t *dest,
              BPRM_MANAGER **m, const BPRM_MANAGER &proto)
{
    // The caller's dest is the write position in buffer and carries over from one info to the
    // next. It moves on for units queued for the disk as well as for copied ones, so each disk
    // unit leaves its gap at the right place.
    uint64_t offset = info->file_offset;
    uint64_t left = info->wanted_length;
    while (left != 0) {
        // Supposing units of 16384 bytes, offset 20000 with 30000 bytes left gives unit 1, in_unit
        // 3616 and n 12768. The next round then starts at 32768, on a unit edge.
        uint32_t unit = static_cast<uint32_t>(offset / BT_UNIT_SIZE);
        uint32_t in_unit = static_cast<uint32_t>(offset % BT_UNIT_SIZE);
        uint32_t n =
            static_cast<uint32_t>(left < BT_UNIT_SIZE - in_unit ? left : BT_UNIT_SIZE - in_unit);
        const char *data = nullptr;
        uint32_t length = 0;
        // A unit held in part serves the request when it reaches past the stretch's end; one that
        // falls short goes to the disk branch.
        if (bfm_get_unit_data(&bdm->file_manager, info->file_index, unit, &data, &length) &&
            in_unit + n <= length) {
            memcpy(buffer + *dest, data + in_unit, n);
        } else {
            // Made for the first unit that needs the disk and shared by later infos through m. A
            // null m after the last info tells bdm_bt_pipe_read_data_buffer that memory has filled
            // the buffer.
            if (*m == nullptr) {
                int ret = bprm_init_struct(m, bdm, proto.pipe, buffer, &proto.asked, proto.total,
                                           proto.callback);
                if (ret != 0)
                    return ret;
            }
            void *memory = nullptr;
            if (ov_malloc(sizeof(BPR_READ_REQUEST), &memory) != 0 || memory == nullptr)
                return OV_ERR_NO_MEMORY;
            auto *request = static_cast<BPR_READ_REQUEST *>(memory);
            *request = BPR_READ_REQUEST{*dest, info->file_index, unit, {}};
            int ret = brs_sub_file_exact_range_to_bt_range(&bdm->range_switch, info->file_index,
                                                           offset, n, &request->range);
            // A request without its torrent range never reached the manager and is freed here;
            // after bprm_add_read_range this function no longer frees it.
            if (ret == 0)
                ret = bprm_add_read_range(*m, request);
            else
                ov_free(request);
            if (ret != 0)
                return ret;
        }
        *dest += n;
        offset += n;
        left -= n;
    }
    return 0;
}

} // namespace

// Zero means that the callback has run or that the disk reads were started. When memory held
// everything the callback runs before this returns, so the caller must be ready for it.
int bdm_bt_pipe_read_data_buffer(BT_DATA_MANAGER *bdm, const BT_RANGE *range, char *buffer,
                                 uint32_t buffer_length, bdm_pipe_read_callback callback,
                                 DATA_PIPE *pipe)
{
    // buffer_length has 32 bits, so this bound also lets total take the length without loss.
    if (bdm->status == BDM_STATUS_STOPPED || buffer == nullptr || callback == nullptr ||
        range->length == 0 || range->length > buffer_length)
        return -1;
    LIST infos;
    list_init(&infos);
    if (brs_bt_range_to_read_range_info_list(&bdm->range_switch, range, &infos) != 0 ||
        list_size(&infos) == 0) {
        brs_release_read_range_info_list(&infos);
        return -1;
    }
    int ret = 0;
    // The infos are checked before the first byte is copied: a range touching an unselected or
    // unreadable sub-file is refused with buffer untouched.
    for (LIST_ITERATOR it = list_begin(&infos); it != list_end(&infos) && ret == 0;
         it = list_next(it)) {
        auto *info = reinterpret_cast<BRS_READ_RANGE_INFO *>(it->data);
        if (info->not_selected || !bfm_range_is_can_read(&bdm->file_manager, info->file_index))
            ret = -1;
    }
    BPRM_MANAGER proto{};
    proto.pipe = pipe;
    proto.asked = *range;
    proto.total = static_cast<uint32_t>(range->length);
    proto.callback = callback;
    BPRM_MANAGER *m = nullptr;
    uint32_t dest = 0;
    for (LIST_ITERATOR it = list_begin(&infos); it != list_end(&infos) && ret == 0;
         it = list_next(it))
        ret = plan_info(bdm, reinterpret_cast<BRS_READ_RANGE_INFO *>(it->data), buffer, &dest, &m,
                        proto);
    brs_release_read_range_info_list(&infos);
    // Part of buffer may be written by now and m may hold requests; the callback is not called
    // from here.
    if (ret != 0) {
        if (m != nullptr)
            bprm_free(m);
        return -1;
    }
    if (m == nullptr) {
        callback(pipe, range, buffer, 0, proto.total);
        return 0;
    }
    ret = bprm_start(m);
    if (ret != 0)
        bprm_free(m);
    return ret;
}

int bdm_bt_pipe_clear_read_data_buffer(BT_DATA_MANAGER *bdm, DATA_PIPE *pipe)
{
    LIST *list = &bdm->pipe_readers;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list);) {
        auto *m = reinterpret_cast<BPRM_MANAGER *>(it->data);
        // Stepping first keeps the loop from leaning on m's node after bprm_clear.
        it = list_next(it);
        if (m->pipe == pipe)
            bprm_clear(m);
    }
    return 0;
}

int bdm_asyn_read_data_buffer(BT_DATA_MANAGER *bdm, RANGE_DATA_BUFFER *buffer,
                              pipe_read_data_callback callback, void *user, uint32_t file_index)
{
    if (bdm == nullptr || callback == nullptr || buffer == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    void *context = nullptr;
    int ret = pipe_read_context_new(callback, user, &context);
    // The context carries callback and user to pipe_read_done. It is freed here when the read is
    // refused; once accepted, it is left to pipe_read_done.
    if (ret == 0 && (ret = bfm_read_data_buffer(&bdm->file_manager, file_index, buffer,
                                                pipe_read_done, context)) != 0)
        ov_free(context);
    return ret;
}

int bdm_range_is_cache(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range)
{
    return bfm_range_is_cached(&bdm->file_manager, file_index, range);
}

int bdm_get_range_data_buffer(BT_DATA_MANAGER *bdm, uint32_t file_index, uint32_t start,
                              uint32_t count, LIST *out)
{
    return bfm_get_sub_file_cache_data(&bdm->file_manager, file_index, start, count, out);
}

int bdm_range_is_write(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range)
{
    return bfm_range_is_write(&bdm->file_manager, file_index, range);
}
