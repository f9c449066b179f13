/*
 * Holds one global list and hands out its address; a flag keeps uninit from clearing a list never
 * initialised.
 */
#include "cmd_proxy.h"

static LIST g_cmd_proxies;
static bool g_cmd_proxies_ready;

int init_cmd_proxy_module(void)
{
    g_cmd_proxies_ready = true;
    return list_init(&g_cmd_proxies);
}

int uninit_cmd_proxy_module(void)
{
    if (g_cmd_proxies_ready)
        list_clear(&g_cmd_proxies);
    g_cmd_proxies_ready = false;
    return 0;
}

LIST *cmd_proxy_registry(void)
{
    return &g_cmd_proxies;
}
