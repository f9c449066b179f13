// Network bring-up. On this platform the bring-up answers at once (the next
// check of the connection result, at the next turn of the loop, reports it
// up); the network type is what the application sets with gqm_set_net_type.
#include "dt_task_list.h"
#include "em_main.h"
#include "em_settings.h"
#include "em_state.h"
#include "mini_task.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    RECENT_TAKE_DOWN_S = 1000,
    BRING_UP_DELAY_MS = 1000,
};

int32_t ui_iap_id(void)
{
    int32_t id = -1;
    em_settings_get_int_item("system.ui_iap_id", &id);
    return id;
}

// The platform forgets the network type on a fresh bring-up. The type is
// the application's word, and the application gives it again only when its
// network changes: a bring-up of the manager's own (after the core's network
// failure) would leave it 0, and every service would say "no network".
void platform_bring_up(int32_t ap_id)
{
    if (ov_init_network(ap_id, em_notify_init_network) == 0) {
        if (g_em.app_net_type != 0)
            ov_set_net_type(g_em.app_net_type);
        g_em.net_state = EM_NET_CONNECTING;
        em_post_network_notify();
    }
}

// A bring-up within 1000 s of the last take-down (or with the clock gone
// back) waits a second.
uint32_t bring_up_delay(void)
{
    if (!g_em.net_down_known)
        return 0;
    uint32_t now = 0;
    ov_time(&now);
    bool recent = now < g_em.last_net_down_s || now - g_em.last_net_down_s < RECENT_TAKE_DOWN_S;
    return recent ? static_cast<uint32_t>(BRING_UP_DELAY_MS) : 0;
}

void do_net_connection(void)
{
    g_em.net_init_wanted = false;
    if (ov_get_network_status() == OV_NET_STATUS_NONE)
        em_init_network_impl(ui_iap_id());
}

} // namespace

int32_t em_get_net_state(void)
{
    return g_em.net_state;
}

void em_notify_init_network(int32_t ap_id, int32_t result, uint32_t)
{
    g_em.notify_pending = true;
    em_post_network_notify();
    if (result == 0) {
        g_em.net_state = EM_NET_UP;
        em_settings_note_int_item("system.iap_id", ap_id);
    } else {
        g_em.net_state = result == 1727 ? EM_NET_REFUSED : EM_NET_DOWN;
    }
}

void em_init_network_impl(int32_t ap_id)
{
    mini_clear();
    if (g_em.gq_running) {
        em_stop_gq_sub_step();
        g_em.gq_start_needed = true;
    }
    if (ov_get_network_status() != OV_NET_STATUS_NONE)
        ov_uninit_network();
    g_em.notify_pending = false;
    platform_bring_up(ap_id);
}

void em_uninit_network_impl(int32_t stop_waiting)
{
    mini_clear();
    if (g_em.gq_running) {
        em_stop_gq_sub_step();
        if (stop_waiting)
            dt_stop_all_waiting_tasks();
        else
            g_em.gq_start_needed = true;
    }
    if (g_em.net_state == EM_NET_UP) {
        ov_time(&g_em.last_net_down_s);
        g_em.net_down_known = true;
    }
    ov_uninit_network();
    g_em.notify_pending = false;
    g_em.net_state = EM_NET_DOWN;
}

void em_init_default_network(void)
{
    if (g_em.net_state == EM_NET_CONNECTING)
        return;
    int32_t id = 0;
    em_settings_get_int_item("system.iap_id", &id);
    em_init_network_impl(id);
    g_em.gq_start_needed = true;
}

int32_t em_is_net_ok(int32_t start)
{
    if (g_em.net_state == EM_NET_CONNECTING)
        ov_check_net_connection_result();
    if (g_em.net_state == EM_NET_CONNECTING)
        return 0;
    if (g_em.net_state == EM_NET_UP)
        return 1;
    if (start)
        platform_bring_up(ui_iap_id());
    return 0;
}

void em_do_pending_network(void)
{
    if (g_em.net_init_wanted) {
        g_em.net_init_wanted = false;
        if (ov_get_network_status() == OV_NET_STATUS_NONE)
            em_init_network_impl(ui_iap_id());
    }
    if (g_em.net_state == EM_NET_CONNECTING)
        ov_check_net_connection_result();
}

void em_init_network(EM_CALL *call)
{
    int32_t ap_id = static_cast<int32_t>(call->arg[0]);
    int ret = OV_ERR_GENERIC;
    if (ov_get_network_status() == OV_NET_STATUS_NONE) {
        // Both ids in one save, made before the call is answered; the ids a
        // first bring-up adds wait for the next save, as the next run's
        // bring-up gives them again.
        em_settings_hold();
        ret = em_settings_note_int_item("system.iap_id", ap_id);
        if (ret == 0)
            ret = em_settings_note_int_item("system.ui_iap_id", ap_id);
        int saved = em_settings_release();
        if (ret == 0)
            ret = saved;
        if (ret == 0)
            ret = em_post_next(do_net_connection, bring_up_delay());
        if (ret == EM_ERR_NEXT_PENDING) {
            g_em.net_init_wanted = true; // the pending step brings it up
            ret = 0;
        }
    }
    em_finish_call(call, ret);
}

void em_get_network_status(EM_CALL *call)
{
    em_finish_call(call, ov_get_network_status());
}

void em_set_net_type(EM_CALL *call)
{
    uint32_t type = static_cast<uint32_t>(call->arg[0]);
    g_em.app_net_type = type;
    if (type != ov_get_net_type()) {
        ov_set_net_type(type);
        if (g_em.gq_running) {
            settings_set_int_item("p2p.http_encap_state", 0);
            settings_set_int_item("p2p.http_encap_test_count", 0);
        }
    }
    ov_set_local_ip(0);
    em_finish_call(call, 0);
}

void em_set_network_cnt_notify_callback(EM_CALL *call)
{
    g_em.net_callback = reinterpret_cast<gqm_network_callback>(call->arg[0]);
    em_finish_call(call, 0);
}
