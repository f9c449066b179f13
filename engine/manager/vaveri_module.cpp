// The offline-download client's start and stop on the manager thread, with
// the manager facilities it is handed.
#include "em_frame.h"
#include "em_main.h"
#include "em_settings.h"
#include "igq_bridge.h"
#include "lx_module.h"
#include "vaveri_client.h"

namespace
{

int32_t net_ok(void)
{
    return em_is_net_ok(1);
}

int start_timer(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms, uintptr_t user_data,
                uint32_t *timer_id)
{
    return em_start_timer(handler, repeat, interval_ms, 0, user_data, timer_id);
}

const VAVERI_HOST g_host = {
    em_get_system_path,
    net_ok,
    start_timer,
    em_cancel_timer,
    em_settings_get_str_item,
    em_settings_get_int_item,
    igq_http_post,
    igq_http_get,
    igq_http_close,
    igq_extract_ed2k_url,
};

} // namespace

int init_vaveri_module(void)
{
    return lx_module_init(&g_host);
}

int uninit_vaveri_module(void)
{
    return lx_module_uninit();
}
