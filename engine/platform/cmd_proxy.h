// The command-proxy registry, started and stopped with the socket proxy. No
// operation of the engine adds a command proxy, so it stays empty.
#pragma once

#include "ov_list.h"

int init_cmd_proxy_module(void);
int uninit_cmd_proxy_module(void);
// The registry itself; empty unless a later module registers a proxy.
LIST *cmd_proxy_registry(void);
