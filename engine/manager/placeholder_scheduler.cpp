// Stand-in for the task list scheduler until it is built: there is no pass
// to ask for a new scan of waiting tasks, and the load flag is plain state.
#include "dt_scheduler.h"

std::atomic<uint8_t> g_task_locked{0};

void dt_have_task_waitting(void) {}
