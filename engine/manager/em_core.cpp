// Lazy start, stop and restart of the core engine, and the push of the
// manager's settings into it.
#include <cstdio>

#include "dt_task_list.h"
#include "em_main.h"
#include "em_settings.h"
#include "em_state.h"
#include "igq_bridge.h"
#include "ov_errors.h"
#include "ov_settings.h"
#include "ov_thread.h"
#include "ov_time.h"

namespace
{

enum : int {
    CORE_NETWORK_REFUSED = 1727,
};

enum : uint32_t { START_PAUSE_MS = 50 };

// The read's result is ignored: value starts as the fallback and relies on a failed read leaving
// it alone.
int32_t read_int(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_int_item(key, &value);
    return value;
}

// Copies a manager setting into the core's settings store.
int copy_int_to_core(const char *key, int32_t fallback)
{
    return settings_set_int_item(key, read_int(key, fallback));
}

} // namespace

int em_push_version_to_core(void)
{
    char version[EM_SETTINGS_TEXT_SIZE] = "";
    em_settings_get_str_item("system.ui_version", version);
    int32_t product = read_int("system.ui_product", 0);
    int32_t partner = read_int("system.ui_partner_id", 0);
    // Without a version nothing is pushed and the pending flag stays up for a later push.
    if (!version[0])
        return 0;
    int ret = settings_set_str_item("system.ui_version", version);
    ret |= settings_set_int_item("system.ui_product", product);
    settings_set_int_item("system.ui_partner_id", partner);
    gq_reporter_set_version(version);
    // The flag limits the new-install report to one push per em_set_ui_version call; a core
    // restart sends the version again but not the report.
    if (em_is_version_push_pending()) {
        if (em_is_new_install())
            gq_reporter_new_install();
        em_set_version_push_pending(false);
    }
    return ret;
}

namespace
{

// A core without the feature answers OV_ERR_NOT_SUPPORTED, which must not make the start fail.
bool ignorable(int ret)
{
    return ret == 0 || ret == OV_ERR_NOT_SUPPORTED;
}

} // namespace

// Runs before gq_running is set, so it calls the bridge directly. Only the task count, the
// connection count and the two VOD buffer settings can fail the start; the other results are
// dropped.
int em_set_gq_config(void)
{
    igq_set_seed_switch_type(static_cast<uint32_t>(read_int("system.encoding_mode", 2)));
    int ret = igq_set_max_tasks(static_cast<uint32_t>(read_int("system.max_running_tasks", 3)));
    if (ret != 0)
        return ret;
    int32_t download = read_int("system.download_limit_speed", -1);
    igq_set_limit_speed(download, read_int("system.upload_limit_speed", -1));
    ret = igq_set_max_task_connection(
        static_cast<uint32_t>(read_int("system.max_task_connection", 20)));
    if (ret != 0)
        return ret;
    // Zero leaves the core's own buffer size in place. Other values are multiplied by 1024, so
    // 2048 is passed as 2097152.
    int32_t vod_size = read_int("system.vod_buffer_size", 0);
    if (vod_size != 0 &&
        !ignorable(ret = igq_vod_set_vod_buffer_size(static_cast<uint32_t>(vod_size) * 1024)))
        return ret;
    int32_t vod_time = read_int("system.vod_buffer_time", 0);
    if (vod_time != 0 && !ignorable(ret = igq_vod_set_buffer_time(static_cast<uint32_t>(vod_time))))
        return ret;
    int32_t piece = read_int("system.download_piece_size", 0);
    // Integer division: 1000 gives 62, and a piece size below 16 gives 0.
    if (piece != 0)
        settings_set_int_item("system.max_cmwap_range", piece / 16);
    em_push_version_to_core();
    copy_int_to_core("system.p2p_mode", 0);
    copy_int_to_core("system.enable_cdn_mode", 1);
    copy_int_to_core("system.disable_cdn_speed", 20);
    copy_int_to_core("system.enable_cdn_speed", 10);
    return 0;
}

namespace
{

int start_gq(void)
{
    g_em.gq_start_needed = false;
    // Without a network the start is only noted in gq_start_needed and 0 is returned. Callers
    // therefore have to look at gq_running as well as the result.
    if (!em_is_net_ok(1)) {
        g_em.gq_start_needed = true;
        return 0;
    }
    int ret = igq_init(nullptr);
    // A core still up from before is taken down and started once more, so that the configuration
    // below meets a fresh one.
    if (ret == ASYN_ERR_ALREADY_RUNNING) {
        igq_uninit();
        ret = igq_init(nullptr);
    }
    if (ret != 0)
        return ret;
    if (g_em.system_path[0]) {
        ret = igq_set_download_record_file_path(g_em.system_path);
        if (!ignorable(ret)) {
            igq_uninit();
            return ret;
        }
    }
    gq_set_system_path(g_em.system_path);
    // gq_running is set last, so it becomes true only once the configuration went through.
    ret = em_set_gq_config();
    if (ret == 0)
        g_em.gq_running = true;
    return ret;
}

} // namespace

// The core's configuration adds the items it misses with their defaults:
// one save for all of them.
int em_start_gq(void)
{
    // start_gq has several early returns; wrapping it here makes each of them pass the release
    // that matches this hold.
    em_settings_hold();
    int ret = start_gq();
    em_settings_release();
    return ret;
}

int em_start_gq_sub_step(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    // The first start is never refused. A clock reading below the last start also counts as too
    // soon.
    if (g_em.gq_started_before &&
        (now < g_em.last_gq_start_ms || now - g_em.last_gq_start_ms < EM_CORE_RESTART_GAP_MS))
        return EM_ERR_CORE_START_TOO_SOON;
    g_em.gq_started_before = true;
    // Recorded before the attempt, so a failed start also holds back the next one.
    g_em.last_gq_start_ms = now;
    ov_sleep(START_PAUSE_MS);
    int ret = em_start_gq();
    if (ret == 0 && g_em.gq_running)
        dt_restart_tasks();
    return ret;
}

int em_stop_gq_sub_step(void)
{
    // Tasks leave the core while it still exists. If that fails, the core is left running.
    int ret = dt_clear_running_tasks_before_restart_gq();
    if (ret != 0)
        return ret;
    if (g_em.gq_running)
        igq_uninit();
    g_em.gq_running = false;
    return 0;
}

int em_restart_gq(void)
{
    // Read before the stop, while the core can still tell why it failed.
    int32_t critical = gq_check_critical_error();
    int ret = em_stop_gq_sub_step();
    if (ret != 0)
        return ret;
    // Here the network is rebuilt and 0 is returned with the core stopped; this path does not
    // start it.
    if (critical == OV_ERR_NETWORK_REBUILD) {
        em_uninit_network_impl(0);
        em_init_default_network();
        return 0;
    }
    return em_start_gq_sub_step();
}

int32_t em_is_gq_running(void)
{
    // Asking can restart the core. Even a restart that returns 0 may leave it stopped, so the
    // answer comes from the flag read afterwards.
    if (g_em.gq_running && !gq_check_running()) {
        std::printf("\n\n ***** em_is_gq_running:critical error !!! **** \n");
        if (em_restart_gq() != 0)
            g_em.gq_running = false;
    }
    return g_em.gq_running ? 1 : 0;
}

void em_check_core_critical_error(void)
{
    // The plain flag is used because em_is_gq_running could restart the core before its error code
    // is read.
    if (!g_em.gq_running)
        return;
    int32_t critical = gq_check_critical_error();
    if (critical == OV_ERR_NO_NETWORK) {
        em_uninit_network_impl(0);
        // A connection attempt already under way is left to finish instead of starting a second
        // one.
        if (g_em.net_state != EM_NET_CONNECTING)
            em_init_network_impl(-1);
    } else if (critical == CORE_NETWORK_REFUSED) {
        em_uninit_network_impl(1);
    } else if (critical != 0) {
        em_restart_gq();
    }
}
