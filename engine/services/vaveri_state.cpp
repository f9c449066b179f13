// The offline client's state and the manager facilities it was handed.
#include "vaveri_state.h"

#include "ov_errors.h"
#include "ov_net.h"
#include "vaveri_host.h"

// Keeps the client's single state and gates its commands: lx_ready_task must pass lx_check_ready,
// which asks lx_net_ok, before it searches the store.
LX_MANAGER g_lx;

namespace
{

const VAVERI_HOST *g_host;

} // namespace

const VAVERI_HOST *lx_host(void)
{
    return g_host;
}

void lx_set_host(const VAVERI_HOST *host)
{
    g_host = host;
}

bool lx_net_ok(void)
{
    return g_host->is_net_ok() != 0 && ov_get_net_type() != 0;
}

int lx_check_ready(void)
{
    // The first failed check decides the code, so logged out and offline gives -1.
    if (!lx_logged_in())
        return -1;
    if (!lx_net_ok())
        return OV_ERR_NO_NETWORK;
    if (g_lx.jump_key_length == 0)
        return VAVERI_ERR_NO_JUMP_KEY;
    return 0;
}

int lx_ready_task(uint64_t task_id, LX_TASK **task)
{
    int ret = lx_check_ready();
    // On this path *task keeps the caller's value.
    if (ret != 0)
        return ret;
    *task = lx_store_find(&g_lx.store, task_id);
    return *task ? 0 : GQM_ERR_NO_TASK;
}

uint32_t lx_get_cmd_protocal_seq(void)
{
    // Unsigned, so it wraps to 0 after 0xFFFFFFFF.
    return g_lx.sequence++;
}
