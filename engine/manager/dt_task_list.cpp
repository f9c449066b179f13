// Start and stop of the task list module.
#include "dt_task_list.h"

#include "dt_task_index.h"
#include "dt_task_store.h"
#include "em_main.h"
#include "em_settings.h"

namespace
{

// A setting read with its default; a stored value of 0 or less reads as the default.
uint32_t positive_setting(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_int_item(key, &value);
    return (uint32_t)(value > 0 ? value : fallback);
}

// The play settings do not outlive a run: each is put back to its empty
// value. Read first, so that one already empty (or not yet in the file, which
// the read adds as empty) costs no save of the file.
void clear_play_settings(void)
{
    for (const char *key : {"system.download_piece_size", "system.vod_cache_size",
                            "system.vod_buffer_size", "system.vod_buffer_time"}) {
        int32_t value = 0;
        em_settings_get_int_item(key, &value);
        if (value != 0)
            em_settings_set_int_item(key, 0);
    }
    char path[EM_SETTINGS_TEXT_SIZE] = "";
    em_settings_get_str_item("system.vod_cache_path", path);
    if (path[0] != '\0')
        em_settings_set_str_item("system.vod_cache_path", "");
}

} // namespace

int dt_init(void)
{
    uint32_t max_cache = positive_setting("download_task.max_cache_num", DT_DEFAULT_MAX_CACHE);
    uint32_t max_running = positive_setting("system.max_running_tasks", DT_DEFAULT_MAX_RUNNING);
    clear_play_settings();
    dt_init_task_list_state(max_cache);
    dt_set_max_running_task_num(max_running > DT_MAX_RUNNING_LIMIT ? (uint32_t)DT_MAX_RUNNING_LIMIT
                                                                   : max_running);
    dt_set_task_store_options(em_get_system_path(), em_is_task_auto_start());
    int ret = dt_lock_task_store();
    if (ret != 0)
        return ret;
    ret = dt_create_task_file();
    uint32_t counter = 0;
    if (ret == 0)
        ret = dt_get_total_task_num_from_file(&counter);
    if (ret != 0) {
        dt_close_task_file(1);
        dt_unlock_task_store();
        return ret;
    }
    dt_set_task_counter(counter);
    return 0;
}

void dt_uninit(void)
{
    dt_close_task_file(1);
    dt_unlock_task_store();
    dt_uninit_task_list_state();
}
