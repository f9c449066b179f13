/*
 * Brings the system layer's modules up and down in a fixed order, guarded by one atomic flag. The
 * flag is set only after every step has succeeded, so a repeated start, or a stop without a
 * completed start, returns 0 and does nothing. The flag is tested and set in separate steps, so
 * starts and stops must not run at the same time.
 */
#include "ov_os.h"

#include <atomic>

#include "ov_list.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_queue.h"
#include "ov_set.h"
#include "ov_sevent.h"
#include "ov_urgent.h"

static std::atomic<bool> g_initialized;

// The cross-link records have no pool of their own: their allocator is an
// empty pair kept so that start and stop keep their order.
static int crosslink_alloctor_init(void)
{
    return 0;
}

static void crosslink_alloctor_uninit(void) {}

int gq_os_init(const char *urgent_path)
{
    if (g_initialized.load())
        return 0;
    int (*const steps[])(void) = {
        ov_log_init,       ov_mem_init,       queue_alloctor_init,     list_alloctor_init,
        set_alloctor_init, map_alloctor_init, crosslink_alloctor_init, init_event_module,
    };
    for (auto step : steps) {
        int ret = step();
        if (ret != 0)
            return ret;
    }
    g_initialized.store(true);
    // Reached only on the first successful start; a path given to a later call is ignored.
    if (urgent_path)
        set_urgent_file_path(urgent_path);
    return 0;
}

bool gq_os_is_initialized(void)
{
    return g_initialized.load();
}

int gq_os_uninit(void)
{
    if (!g_initialized.load())
        return 0;
    uninit_event_module();
    map_alloctor_uninit();
    set_alloctor_uninit();
    list_alloctor_uninit();
    queue_alloctor_uninit();
    crosslink_alloctor_uninit();
    ov_mem_uninit();
    ov_log_uninit();
    g_initialized.store(false);
    return 0;
}
