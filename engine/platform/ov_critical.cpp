#include "ov_critical.h"

#include <atomic>

#include "ov_urgent.h"

// Set by any engine thread that hits an unrecoverable failure, read by the API.
static std::atomic<int32_t> g_critical_error;

int set_critical_error(int32_t code)
{
    g_critical_error.store(code);
    if (code != 0)
        print_strace_to_file();
    return 0;
}

int32_t get_critical_error(void)
{
    return g_critical_error.load();
}
