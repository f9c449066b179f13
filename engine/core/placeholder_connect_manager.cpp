// Placeholder: the connect manager is not built yet. With no task there is
// no connect manager for a pipe limit to apply to.
#include "connect_manager.h"

int init_connect_manager_module(void)
{
    return 0;
}

int uninit_connect_manager_module(void)
{
    return 0;
}

int cm_set_task_max_pipe(uint32_t)
{
    return 0;
}
