// The VOD cache: clearing what the player left behind, the VOD modes read
// at load, the VOD settings calls and the folders they name.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "dt_task_list.h"
#include "dt_task_ops.h"
#include "dt_task_path.h"
#include "dt_user_data.h"
#include "dt_vod_task.h"
#include "em_settings.h"
#include "igq_bridge.h"
#include "ov_byte_order.h"
#include "ov_disk.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    VOD_MODE_SIZE = 12,
    KIB = 1024,
};

// The comparison is strict: an id equal to DT_VOD_ID_BIT itself does not count.
bool has_listed_id(const DT_TASK *task)
{
    return task->info->task_id > DT_VOD_ID_BIT;
}

// Kept longer than its keep seconds since its mode's time (wall clock, as
// the application stores it; a time ahead of now keeps the task).
bool keep_time_over(const DT_TASK *task, uint32_t now)
{
    // With a time of 1000 and 600 keep seconds the task is still kept at 1600 and is over at 1601.
    // Testing the order first keeps the unsigned difference from wrapping.
    uint32_t since = task->vod_mode[1], keep = task->vod_mode[2];
    return now >= since && now - since > keep;
}

// A task still in use is spared: running, waiting, known to the core or open for reading. Among
// the others a first mode word of 0 means no keep time applies, so the task goes at once.
bool left_by_player(const DT_TASK *task, uint32_t now)
{
    uint32_t state = dt_get_task_state(task);
    return has_listed_id(task) && state != DT_STATE_RUNNING && state != DT_STATE_WAITING &&
           task->core_task == 0 && task->read_fd < 0 &&
           (task->vod_mode[0] == 0 || keep_time_over(task, now));
}

// Null means the setting is empty, and buf is then untouched; otherwise buf must have room for
// GQM_PATH_MAX bytes.
const char *setting_folder(const char *key, char *buf)
{
    char value[EM_SETTINGS_TEXT_SIZE] = "";
    em_settings_get_str_item(key, value);
    if (value[0] == '\0')
        return nullptr;
    ov_strncpy(buf, value, GQM_PATH_MAX);
    return buf;
}

void load_vod_mode(DT_TASK *task)
{
    // The flag is set for every task, listed or not, and stays 0 where there is no such item.
    uint32_t ad = 0;
    dt_is_ad_task_impl(task, &ad);
    task->ad_flag = ad;
    if (!has_listed_id(task) || (task->info->flags & DT_FLAG_HAS_USER_DATA) == 0)
        return;
    uint8_t item[VOD_MODE_SIZE] = {};
    if (dt_get_task_extra_item(task, DT_UD_VOD_MODE, item) != 0)
        return;
    // Asked before and after the mode words change, because they can alter the answer. A task that
    // stops being a VOD task here leaves the listed count, which is kept from dropping below 0.
    bool was_listed = dt_is_vod_task(task);
    for (uint32_t i = 0; i < 3; i++)
        task->vod_mode[i] = ov_load_le32(item + 4 * i);
    if (was_listed && !dt_is_vod_task(task) && dt_get_listed_vod_count() > 0)
        dt_set_listed_vod_count(dt_get_listed_vod_count() - 1);
}

} // namespace

int dt_clear_vod_cache_impl(void)
{
    if (dt_get_listed_vod_count() == 0)
        return 0;
    uint32_t now = 0;
    ov_time(&now);
    // Destroying takes tasks out of the map: they are picked first.
    std::vector<DT_TASK *> doomed;
    dt_for_each_task([&](DT_TASK *task) {
        if (left_by_player(task, now))
            doomed.push_back(task);
    });
    for (DT_TASK *task : doomed)
        dt_destroy_task_impl(task, true);
    return 0;
}

int dt_load_task_vod_extra_mode(void)
{
    dt_for_each_task(load_vod_mode);
    return 0;
}

const char *dt_get_vod_cache_path_for_lan(char *buf)
{
    return setting_folder("system.vod_cache_path", buf);
}

// Reads the download folder, not the key that dt_set_vod_cache_path writes.
const char *dt_get_vod_cache_path_impl(char *buf)
{
    return setting_folder("system.download_path", buf);
}

void dt_clear_vod_cache(EM_CALL *call)
{
    em_finish_call(call, g_task_locked.load() ? GQM_ERR_BUSY : dt_clear_vod_cache_impl());
}

void dt_set_vod_cache_path(EM_CALL *call)
{
    const char *path = reinterpret_cast<const char *>(call->arg[0]);
    uint32_t length = (uint32_t)call->arg[1];
    char folder[GQM_PATH_MAX], probe[GQM_PATH_MAX + 1];
    uint32_t probe_length = 0;
    // The path comes with a length, so the limit leaves one byte for the terminator added below.
    if (length >= sizeof(folder))
        return em_finish_call(call, GQM_ERR_NO_FOLDER);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    int ret = ov_format_dirpath(folder, probe, sizeof(probe), &probe_length);
    if (ret == 0)
        ret = ov_test_path_writable(probe);
    // The setting is written only after the probe succeeds, so a folder that cannot be written
    // leaves the old one in force. The folder is stored as given; the formatted form serves only
    // the probe.
    if (ret == 0)
        ret = em_settings_set_str_item("system.vod_cache_path", folder);
    if (ret != 0)
        return em_finish_call(call, ret);
    // While tasks are locked their paths cannot be corrected now; the flag records the need, and
    // the call succeeds because the setting is already stored.
    if (g_task_locked.load()) {
        dt_set_need_correct_path(true);
        return em_finish_call(call, 0);
    }
    em_finish_call(call, dt_correct_all_tasks_path());
}

void dt_set_vod_buffer_time(EM_CALL *call)
{
    uint32_t seconds = (uint32_t)call->arg[0];
    int ret = em_settings_set_int_item("system.vod_buffer_time", (int32_t)seconds);
    // The running core is told only once the setting is stored; without one, storing it is all
    // that happens.
    if (ret == 0 && gq_check_running())
        ret = igq_vod_set_buffer_time(seconds);
    em_finish_call(call, ret);
}

void dt_set_vod_buffer_size(EM_CALL *call)
{
    uint32_t kib = (uint32_t)call->arg[0];
    int ret = em_settings_set_int_item("system.vod_buffer_size", (int32_t)kib);
    // The core takes bytes in 32 bits: a larger size is cut to what fits.
    uint64_t bytes = (uint64_t)kib * KIB;
    // 4194304 KiB is 2^32 bytes, one too many, so the core gets 4194303 * 1024 = 4294966272. The
    // setting keeps the uncut number.
    if (ret == 0 && gq_check_running())
        ret = igq_vod_set_vod_buffer_size(bytes > UINT32_MAX ? UINT32_MAX / KIB * KIB
                                                             : (uint32_t)bytes);
    em_finish_call(call, ret);
}
