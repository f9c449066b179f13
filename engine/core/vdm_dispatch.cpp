// The VOD data manager's period dispatch, run every 30 ms and after each new
// read: the buffering window around the play position, the emergency ranges
// that the task's data manager fetches first (the media index, then the
// stretch after the contiguous data), the fill of the buffer from memory and
// disk, the CDN decision, and the answer to the pending read.
#include <algorithm>
#include <cstring>

#include "bt_data_manager.h"
#include "connect_manager.h"
#include "data_manager.h"
#include "gq_task.h"
#include "media_index_parser.h"
#include "task_manager.h"
#include "vdm_internal.h"

namespace
{

constexpr uint64_t kEndBufferingSeconds = 10;
constexpr uint64_t kCdnAheadSeconds = 70;
constexpr int kUnknownKind = 5;
constexpr uint32_t kCdnReapply = 334; // unchanged decisions between two applications

uint8_t g_head[VDM_MAX_HEAD_UNITS * VDM_UNIT]; // engine thread only

int check_task_status(VOD_DATA_MANAGER *m, VDM_SOURCE *src)
{
    if (m->task->state == GQ_STATE_FAILED)
        return VDM_ERR_TASK_GONE;
    if (!vdm_source_of(m, src) || vdm_source_file_size(*src) == 0)
        return VDM_ERR_NOT_SERVED;
    // A played BitTorrent file that failed ends the play.
    uint32_t status = 0;
    if (src->bdm != nullptr && vdm_source_file_name(*src) != nullptr &&
        bdm_get_file_status(src->bdm, src->file_index, &status) == 0 &&
        status == BFM_STATUS_FAILED) {
        bdm_set_vod_mode(src->bdm, 0);
        return VDM_ERR_TASK_GONE;
    }
    return 0;
}

int media_kind(const char *name, const uint8_t *head, uint32_t length)
{
    if (strstr(name, ".RM") || strstr(name, ".rm"))
        return IP_KIND_RMVB;
    if (strstr(name, ".WMV") || strstr(name, ".wmv"))
        return IP_KIND_WMV;
    if (length >= 3 && memcmp(head, "FLV", 3) == 0)
        return IP_KIND_FLV;
    return kUnknownKind;
}

// Once the first units of the file are buffered, the media index parser
// finds the index ranges and the bit rate; a head too short for the FLV
// metadata grows by a unit for the next pass.
int vdm_process_index_parser(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, uint64_t file_size)
{
    if (range_list_size(&m->index_ranges) != 0 && m->bit_rate != 0)
        return VDM_ERR_INDEX_PARSED;
    const char *name = vdm_source_file_name(src);
    if (name == nullptr)
        return OV_ERR_DATA_NOT_READY;
    uint32_t *head_units = &vdm_settings()->head_units;
    uint64_t units = std::min<uint64_t>(*head_units, compute_unit_num(file_size));
    RANGE head = {0, static_cast<uint32_t>(units)};
    if (!range_list_is_include(&m->buffered, &head))
        return 0;
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(units * VDM_UNIT, file_size));
    vdm_head_bytes(m, g_head, head.num);
    int ret = ip_get_index_range_list_by_file_head(g_head, length, file_size,
                                                   media_kind(name, g_head, length),
                                                   &m->index_ranges, &m->bit_rate);
    if (ret == IP_ERR_NEED_MORE_HEAD && *head_units < VDM_MAX_HEAD_UNITS)
        ++*head_units;
    else
        *head_units = 1;
    return ret;
}

bool all_buffered(const VOD_DATA_MANAGER *m, const RANGE_LIST *list)
{
    return range_list_size(list) == 0 || range_list_is_contained(&m->buffered, list);
}

// Units of range that are not buffered.
uint64_t missing_units(const VOD_DATA_MANAGER *m, const RANGE &range)
{
    RANGE_LIST missing;
    range_list_init(&missing);
    range_list_add_range(&missing, &range, nullptr, nullptr);
    range_list_delete_range_list(&missing, &m->buffered);
    uint64_t n = range_list_get_total_num(&missing);
    range_list_clear(&missing);
    return n;
}

// The current emergency range still serves: the new candidate lies within
// its front part with enough of it still missing, the index is buffered and
// the read's data are there.
bool emergency_stands(const VOD_DATA_MANAGER *m, const RANGE &em, const RANGE &read, bool force)
{
    const RANGE &cur = m->emergency;
    const VDM_SETTINGS *s = vdm_settings();
    bool index_done = all_buffered(m, &m->index_ranges);
    RANGE overlap = {0, 0};
    relevant_range(&overlap, &em, &cur);
    bool near_front =
        static_cast<uint64_t>(em.index) <
            cur.index + static_cast<uint64_t>(cur.num) * s->window_to_move / 10 &&
        missing_units(m, overlap) >= static_cast<uint64_t>(cur.num) * s->min_down / 10;
    bool unchanged = em.num == 0 || near_front || (cur.num != 0 && !index_done);
    bool read_buffered = read.num == 0 || range_list_is_include(&m->buffered, &read);
    return unchanged && em.index >= cur.index && index_done && !force && read_buffered;
}

void decide_emergency(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE &em,
                      const RANGE &read, bool force)
{
    if (emergency_stands(m, em, read, force))
        return;
    RANGE_LIST urgent;
    range_list_init(&urgent);
    range_list_add_range(&urgent, &em, nullptr, nullptr);
    range_list_add_range_list(&urgent, &m->index_ranges);
    range_list_delete_range_list(&urgent, &m->buffered);
    vdm_source_set_emerge_rangelist(src, &urgent);
    range_list_clear(&urgent);
    m->emergency = em;
}

// CDN sources help while the data ahead of the read are short; a finished
// file needs none.
void vdm_cdn_use_dispatch(VOD_DATA_MANAGER *m, DATA_MANAGER *dm, uint64_t file_size)
{
    CONNECT_MANAGER *cm = m->task->connect_manager;
    if (cm == nullptr)
        return;
    uint64_t rate = vdm_window_rate(m->bit_rate, file_size);
    uint64_t e = vdm_contiguous_end(dm_get_recved_range_list(dm), m->read.start, file_size);
    uint64_t task_speed = cm_get_current_task_speed(cm);
    uint64_t cdn_speed = cm_get_cdn_speed(cm);
    bool wanted = cdn_speed >= task_speed || task_speed - cdn_speed <= rate * 3 / 2;
    if (e > m->read.start) {
        if (dm_get_download_data_size(dm) == file_size)
            wanted = false;
        else
            wanted = wanted && e - m->read.start <= kCdnAheadSeconds * rate;
    }
    uint32_t decision = wanted ? 1 : 0;
    // While CDN sources serve the play, the other URL tasks stand still.
    if (decision != m->cdn_decision || m->cdn_unchanged == kCdnReapply) {
        tm_pause_download_except_task(m->task, decision);
        m->cdn_unchanged = 0;
    } else {
        ++m->cdn_unchanged;
    }
    m->cdn_decision = decision;
    cm_set_cdn_mode(cm, CM_MAIN_MANAGER, decision);
}

// A no-disk task stops fetching while the buffer has all it wants.
void pause_when_full(GQ_TASK *task, bool full)
{
    CONNECT_MANAGER *cm = task->connect_manager;
    if (cm == nullptr)
        return;
    if (full && !cm_is_pause_pipes(cm))
        cm_pause_pipes(cm);
    else if (!full && cm_is_pause_pipes(cm))
        cm_resume_pipes(cm);
}

void end_buffering(VOD_DATA_MANAGER *m, uint64_t file_size, uint64_t rate)
{
    if (!m->read.pending || !m->buffering)
        return;
    uint64_t e = vdm_contiguous_end(&m->buffered, m->play_pos, file_size);
    bool index_done = range_list_size(&m->index_ranges) != 0 && all_buffered(m, &m->index_ranges);
    if ((m->read.start == 0 && index_done) || e >= m->read.start + kEndBufferingSeconds * rate ||
        e >= file_size)
        m->buffering = 0;
}

} // namespace

int vdm_period_dispatch(VOD_DATA_MANAGER *m, bool force)
{
    if (m->task == nullptr)
        return VDM_ERR_TASK_GONE;
    if (!force)
        vdm_check_wait(m);
    VDM_SOURCE src;
    int ret = check_task_status(m, &src);
    if (ret != 0)
        return ret;
    DATA_MANAGER *dm = src.dm; // a URL task's own rules
    uint64_t size = vdm_source_file_size(src);
    bool no_disk = dm != nullptr && dm_vod_is_no_disk_mode(dm) != 0;
    uint64_t window_bytes = vdm_get_buffering_windows_size(m->bit_rate, size);
    RANGE read = m->read.pending ? vdm_read_range(m, size) : RANGE{0, 0};
    uint64_t rate = vdm_dispatch_rate(m->bit_rate);
    uint32_t block = dm != nullptr && dm_vod_is_check_data_mode(dm) ? dm->file_info.block_size : 0;
    uint64_t p = block != 0 ? m->play_pos / block * block : m->play_pos;
    uint64_t e = vdm_contiguous_end(&m->buffered, p, size);

    uint64_t em_start = static_cast<uint64_t>(m->emergency.index) * VDM_UNIT;
    uint64_t window_start = m->emergency.num != 0 && p >= em_start ? em_start : p;
    m->window = RANGE{0, 0};
    pos_length_to_range(&m->window, window_start, window_bytes, size);
    RANGE em = vdm_get_em_range_by_continue_pos(e, p, window_start + window_bytes, size, rate,
                                                block, no_disk);

    vdm_process_index_parser(m, src, size);
    vdm_copy_received(m, src, &m->index_ranges, nullptr);

    RANGE_LIST wanted;
    range_list_init(&wanted);
    range_list_add_range(&wanted, &m->window, nullptr, nullptr);
    range_list_add_range_list(&wanted, &m->index_ranges);
    if (no_disk)
        dm_drop_buffer_not_in_emerge_windows(dm, &wanted);
    RANGE_LIST keep;
    range_list_init(&keep);
    range_list_cp_range_list(&wanted, &keep);
    range_list_add_range_list(&keep, &m->waiting);
    vdm_drop_units(m, &keep, nullptr);
    range_list_clear(&keep);

    range_list_delete_range_list(&wanted, &m->buffered);
    range_list_delete_range_list(&wanted, &m->waiting);
    if (no_disk)
        pause_when_full(m->task, range_list_size(&wanted) == 0);
    RANGE_LIST copied;
    range_list_init(&copied);
    vdm_copy_received(m, src, &wanted, &copied);
    if (no_disk) {
        dm_vod_no_disk_notify_free_data_buffer(dm, &copied);
    } else {
        range_list_delete_range_list(&wanted, &copied);
        vdm_read_from_disk(m, src, &wanted, size);
    }
    range_list_clear(&copied);
    range_list_clear(&wanted);

    decide_emergency(m, src, em, read, force);
    end_buffering(m, size, rate);
    vdm_check_wait(m);
    if (dm != nullptr)
        vdm_cdn_use_dispatch(m, dm, size);
    vdm_serve_if_ready(m);
    return 0;
}
