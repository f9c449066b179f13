#include "em_main.h"

#include <cstdio>
#include <cstring>

#include "dt_scheduler.h"
#include "dt_task_list.h"
#include "em_report.h"
#include "em_settings.h"
#include "em_state.h"
#include "member_client.h"
#include "mini_task.h"
#include "ov_disk.h"
#include "ov_net.h"
#include "ov_path.h"
#include "ov_string.h"
#include "torrent_parser.h"
#include "tree_store.h"
#include "vaveri_client.h"
#include "vod_task.h"

EM_STATE g_em;

namespace
{

struct MODULE {
    int (*init)(void);
    int (*uninit)(void);
};

// Sub-modules in start order; a failure or a stop unwinds them backwards.
const MODULE k_sub_modules[] = {
    {init_download_manager_module, uninit_download_manager_module},
    {init_vod_module, uninit_vod_module},
    {init_tree_manager_module, uninit_tree_manager_module},
    {init_mini_task_module, uninit_mini_task_module},
};
constexpr int k_sub_module_count = sizeof(k_sub_modules) / sizeof(k_sub_modules[0]);

void stop_sub_modules(int started)
{
    for (int i = started - 1; i >= 0; --i)
        k_sub_modules[i].uninit();
}

int start_sub_modules(void)
{
    for (int i = 0; i < k_sub_module_count; ++i) {
        int ret = k_sub_modules[i].init();
        if (ret != 0) {
            stop_sub_modules(i);
            return ret;
        }
    }
    return 0;
}

// The torrent parser, then the two service clients, whose start results
// are not checked.
int start_other_modules(void)
{
    int ret = em_init_tp_module();
    if (ret != 0)
        return ret;
    init_member_modular();
    init_vaveri_module();
    return 0;
}

void stop_other_modules(void)
{
    uninit_vaveri_module();
    em_uninit_tp_module();
    uninit_member_modular();
}

// Free space above 1024 KiB, or else the reserve file given back.
int make_room(const char *folder)
{
    uint32_t free_kib = 0;
    int ret = ov_get_free_disk(folder, &free_kib);
    if (ret != 0 || free_kib > EM_MIN_FREE_KIB)
        return ret;
    char reserve[GQM_PATH_MAX + sizeof(EM_RESERVE_FILE_NAME) + 1];
    std::snprintf(reserve, sizeof(reserve), "%s/%s", folder, EM_RESERVE_FILE_NAME);
    if (ov_file_exist(reserve))
        return ov_delete_file(reserve);
    return EM_ERR_NO_DISK_SPACE;
}

// The writable test wants the folder with its trailing '/'.
int test_writable(const char *folder)
{
    char probe[GQM_PATH_MAX + 1];
    uint32_t len = ov_strlen(folder);
    std::snprintf(probe, sizeof(probe), "%s%s", folder, len && folder[len - 1] == '/' ? "" : "/");
    return ov_test_path_writable(probe);
}

void cancel_scheduling(void)
{
    if (g_em.next_msg_id != 0)
        em_cancel_message_by_msgid(g_em.next_msg_id);
    g_em.next_msg_id = 0;
    if (g_em.scheduler_id != 0)
        em_cancel_timer(g_em.scheduler_id);
    g_em.scheduler_id = 0;
    if (g_em.notify_msg_id != 0)
        em_cancel_message_by_msgid(g_em.notify_msg_id);
    g_em.notify_msg_id = 0;
}

int32_t scheduler_timeout(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result == MSG_RESULT_TIMEOUT && msg_id == g_em.scheduler_id)
        em_scheduler();
    return 0;
}

int32_t run_next_step(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (msg_id != g_em.next_msg_id || result != MSG_RESULT_TIMEOUT)
        return 0;
    g_em.next_msg_id = 0;
    reinterpret_cast<em_next_fn>(info->user_data)();
    return 0;
}

// The network's answer, acted on once: the core starts when it is up and
// the application hears of it.
void run_network_notify(void)
{
    if (!g_em.notify_pending)
        return;
    g_em.notify_pending = false;
    if (g_em.net_state == EM_NET_UP && g_em.gq_start_needed && em_start_gq_sub_step() == 0)
        dt_post_next(); // tasks that waited for the network start now
    if (g_em.net_callback) {
        int32_t ap_id = -1;
        em_settings_get_int_item("system.ui_iap_id", &ap_id);
        if (g_em.net_state == EM_NET_UP)
            g_em.net_callback(ap_id, 0, ov_get_net_type());
        else
            g_em.net_callback(ap_id, -1, 0);
    }
}

int32_t network_notify_step(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result != MSG_RESULT_TIMEOUT || msg_id != g_em.notify_msg_id)
        return 0;
    if (g_em.net_state == EM_NET_CONNECTING)
        ov_check_net_connection_result();
    g_em.notify_msg_id = 0;
    run_network_notify();
    return 0;
}

void reset_state(const char *path)
{
    std::memset(&g_em, 0, sizeof(g_em));
    ov_strncpy(g_em.system_path, path, sizeof(g_em.system_path));
}

// The first step after start: a bring-up asked for meanwhile, the task list
// load and the default tree; their settings are saved once, at the end.
void do_next(void)
{
    em_settings_hold();
    em_do_pending_network();
    dt_load_tasks();
    trm_load_default_tree();
    em_settings_release();
}

// The modules and the scheduler on loaded settings; on failure the settings
// are taken down again.
int start_on_settings(void)
{
    // Read before the task list starts: its store decides by it how saved
    // states load.
    em_settings_get_bool_item("system.task_auto_start", &g_em.task_auto_start);
    int ret = start_sub_modules();
    if (ret == 0) {
        ret = start_other_modules();
        if (ret != 0)
            stop_sub_modules(k_sub_module_count);
    }
    if (ret != 0) {
        g_em.task_auto_start = 0;
        em_settings_uninitialize();
        return ret;
    }
    ret = em_start_timer(scheduler_timeout, -1, EM_SCHEDULER_MS, 0, 0, &g_em.scheduler_id);
    if (ret == 0)
        ret = em_post_next(do_next, 0);
    if (ret != 0) {
        cancel_scheduling();
        g_em.task_auto_start = 0;
        stop_other_modules();
        stop_sub_modules(k_sub_module_count);
        em_settings_uninitialize();
    }
    return ret;
}

} // namespace

const char *em_get_system_path(void)
{
    return g_em.system_path;
}

void em_set_system_path(const char *path)
{
    ov_strncpy(g_em.system_path, path, sizeof(g_em.system_path));
}

int32_t em_is_task_auto_start(void)
{
    return g_em.task_auto_start;
}

// The platform's answer is read, and acted on, at the next turn of the loop
// rather than at the next scheduler pass, a second away: a download asked
// for at start-up must not wait for the tick.
void em_post_network_notify(void)
{
    if (g_em.notify_msg_id != 0)
        return;
    MSG_INFO info = {};
    info.kind = 2;
    em_post_message(&info, network_notify_step, 1, 0, &g_em.notify_msg_id);
}

int em_post_next(em_next_fn fn, uint32_t delay_ms)
{
    if (g_em.next_msg_id != 0)
        return EM_ERR_NEXT_PENDING;
    MSG_INFO info = {};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(fn);
    return em_post_message(&info, run_next_step, 1, delay_ms, &g_em.next_msg_id);
}

int32_t em_init(void *arg)
{
    const char *path = static_cast<const char *>(arg);
    int ret = make_room(path);
    if (ret == 0)
        ret = test_writable(path);
    if (ret != 0)
        return ret;
    reset_state(path);
    ret = em_settings_initialize();
    if (ret != 0) {
        em_settings_uninitialize();
        return ret;
    }
    // The modules add the items they miss with their defaults: one save for
    // all of them, before gqm_init returns. Its failure fails nothing here,
    // as a failed save of one such item did not: the folder was found
    // writable above, and the next change saves again.
    em_settings_hold();
    ret = start_on_settings();
    em_settings_release();
    return ret;
}

int32_t em_uninit(void *)
{
    em_report_uninit();
    cancel_scheduling();
    g_em.task_auto_start = 0;
    stop_other_modules();
    stop_sub_modules(k_sub_module_count);
    if (g_em.gq_running)
        em_stop_gq_sub_step();
    // The platform's network outlives the manager. Left up, the next manager
    // of the process would find it connected, could never bring it up itself
    // (a bring-up of a connected network is never answered) and would answer
    // every service call with "no network".
    if (g_em.net_state != EM_NET_DOWN) {
        ov_uninit_network();
        g_em.net_state = EM_NET_DOWN;
    }
    em_settings_uninitialize();
    return 0;
}

void em_clear(EM_CALL *call)
{
    cancel_scheduling();
    trm_clear();
    dt_clear();
    mini_clear();
    em_finish_call(call, 0);
}

void em_scheduler(void)
{
    if (g_em.net_state == EM_NET_CONNECTING)
        ov_check_net_connection_result();
    em_check_core_critical_error();
    run_network_notify();
    dt_scheduler();
    trm_scheduler();
    em_report_scheduler();
}

void em_set_new_install(bool value)
{
    g_em.new_install = value;
}

bool em_is_new_install(void)
{
    return g_em.new_install;
}

void em_set_version_push_pending(bool value)
{
    g_em.version_push_pending = value;
}

bool em_is_version_push_pending(void)
{
    return g_em.version_push_pending;
}

gqm_task_state_callback em_get_task_state_changed_callback(void)
{
    return g_em.task_callback;
}

void em_set_task_state_changed_callback(EM_CALL *call)
{
    g_em.task_callback = reinterpret_cast<gqm_task_state_callback>(call->arg[0]);
    em_finish_call(call, 0);
}
