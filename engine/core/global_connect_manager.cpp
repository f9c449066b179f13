/*
 * Keeps the process-wide list of connect managers, a shared count of the resources they hold, and
 * the pause that takes their pipes down until a resume has them created again. All but the pause
 * mark hangs off one allocated record, so gcm_init_struct must run first; without it, registering
 * and counting change nothing and still return 0. Pause and resume both walk the registered
 * managers, and the mark keeps either from running twice in a row.
 */
#include "global_connect_manager.h"

#include "cm_internal.h"
#include "cm_setting.h"
#include "http_resource.h"
#include "ov_cid.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "vod_data_manager.h"

namespace
{

GLOBAL_CONNECT_MANAGER *g_gcm; // engine thread
int32_t g_paused;

bool is_lan_http_resource(RESOURCE *resource)
{
    if (resource == nullptr || resource->kind != RESOURCE_KIND_HTTP)
        return false;
    // The cast is valid only after the kind test above: a resource of another kind has a different
    // record behind its head.
    auto *http = reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource);
    URL_OBJECT *url = http_resource_get_url_object(http);
    return url != nullptr && ov_check_if_in_nat_host(url->host) == 1;
}

// HTTP pipes to a private LAN address keep running through a global pause.
bool keep_lan_pipe(CONNECT_MANAGER *, DATA_PIPE *pipe)
{
    return pipe->kind == PIPE_KIND_HTTP && is_lan_http_resource(pipe->resource);
}

// Ordinary pipes go through the keep_lan_pipe filter, but CDN pipes are destroyed without asking
// it. The iterator moves on before each destroy, so the walk never steps from a node whose pipe is
// already gone.
int cm_destroy_all_pipes_except_lan(CONNECT_MANAGER *cm)
{
    int ret = cm_close_pipes_to_standby(cm, keep_lan_pipe);
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        it = list_next(it);
        cm_destroy_cdn_pipe(cm, pipe);
    }
    list_clear(&cm->cdn_pipes);
    return ret;
}

} // namespace

int gcm_init_struct(void)
{
    if (g_gcm != nullptr)
        return 0;
    int ret = ov_malloc(sizeof(GLOBAL_CONNECT_MANAGER), reinterpret_cast<void **>(&g_gcm));
    if (ret != 0)
        return ret;
    list_init(&g_gcm->managers);
    g_gcm->resource_count = 0;
    g_gcm->strategy = cm_is_use_global_strategy();
    g_paused = 0;
    return 0;
}

int gcm_uninit_struct(void)
{
    if (g_gcm == nullptr)
        return 0;
    list_clear(&g_gcm->managers);
    ov_free(g_gcm);
    g_gcm = nullptr;
    g_paused = 0;
    return 0;
}

GLOBAL_CONNECT_MANAGER *gcm_get_ptr(void)
{
    return g_gcm;
}

int gcm_register_connect_manager(CONNECT_MANAGER *cm)
{
    return g_gcm == nullptr ? 0 : list_push(&g_gcm->managers, reinterpret_cast<uintptr_t>(cm));
}

int gcm_unregister_connect_manager(CONNECT_MANAGER *cm)
{
    if (g_gcm != nullptr)
        cm_list_remove(&g_gcm->managers, reinterpret_cast<uintptr_t>(cm));
    return 0;
}

int32_t gcm_is_need_more_res(void)
{
    return gcm_get_res_num() < cm_settings()->max_res_num ? 1 : 0;
}

uint32_t gcm_get_res_num(void)
{
    return g_gcm == nullptr ? 0 : g_gcm->resource_count;
}

int gcm_add_res_num(void)
{
    if (g_gcm != nullptr)
        ++g_gcm->resource_count;
    return 0;
}

int gcm_sub_res_num(void)
{
    // The count is unsigned: without the zero test, one surplus release would wrap it to
    // 4294967295 and gcm_is_need_more_res would then refuse new resources.
    if (g_gcm != nullptr && g_gcm->resource_count > 0)
        --g_gcm->resource_count;
    return 0;
}

uint32_t gcm_is_global_strategy(void)
{
    return g_gcm == nullptr ? 0 : g_gcm->strategy;
}

int gcm_do_connect_dispatch(void)
{
    return 0;
}

int pause_global_pipes(void)
{
    if (g_paused || g_gcm == nullptr)
        return 0;
    for (LIST_ITERATOR it = list_begin(&g_gcm->managers); it != list_end(&g_gcm->managers);
         it = list_next(it))
        cm_destroy_all_pipes_except_lan(reinterpret_cast<CONNECT_MANAGER *>(it->data));
    g_paused = 1;
    return 0;
}

int resume_global_pipes(void)
{
    if (!g_paused)
        return 0;
    // Cleared before the walk, so whatever asks is_pause_global_pipes during cm_create_pipes
    // already sees 0.
    g_paused = 0;
    if (g_gcm == nullptr)
        return 0;
    for (LIST_ITERATOR it = list_begin(&g_gcm->managers); it != list_end(&g_gcm->managers);
         it = list_next(it))
        cm_create_pipes(reinterpret_cast<CONNECT_MANAGER *>(it->data));
    return 0;
}

int32_t is_pause_global_pipes(void)
{
    return g_paused;
}

int cm_do_global_connect_dispatch(void)
{
    return gcm_do_connect_dispatch();
}

// A VOD task playing on a cellular or Wi-Fi network keeps its pipes.
int cm_pause_global_pipes(void)
{
    // Skipping also returns 0, so only is_pause_global_pipes tells whether a pause took hold. The
    // later resume then finds no mark and does nothing.
    if (ov_get_net_type() >= OV_NET_TYPE_CELLULAR && vdm_get_vod_task_num() > 0)
        return 0;
    return pause_global_pipes();
}

int cm_resume_global_pipes(void)
{
    return resume_global_pipes();
}
