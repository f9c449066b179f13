// Placeholder: the global connect manager is not built yet. No connect
// manager is registered, so pausing and resuming only move the pause mark.
#include "global_connect_manager.h"

static int32_t g_paused; // engine thread

int cm_do_global_connect_dispatch(void)
{
    return 0;
}

int cm_pause_global_pipes(void)
{
    g_paused = 1;
    return 0;
}

int cm_resume_global_pipes(void)
{
    g_paused = 0;
    return 0;
}

int32_t is_pause_global_pipes(void)
{
    return g_paused;
}
