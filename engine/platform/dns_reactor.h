// The host-lookup reactor: one thread that resolves names with the system's
// blocking resolver, behind a small cache.
#pragma once

#include <cstdint>

#include "asyn_msg.h"

enum : int {
    DNS_ERR_LOOKUP_FAILED = 2750,
};

// Engine thread.
int init_dns_reactor(int32_t *complete_fd);
int uninit_dns_reactor(void);
int register_dns_event(MSG *msg);
int unregister_dns(MSG *msg, MSG_STATE code);
int get_complete_dns_msg(MSG **msg);

// The resolver behind the cache: fills up to `capacity` IPv4 addresses
// (network order) and returns 0, or non-zero when the name does not resolve.
// Tests replace it to inject failures; null restores the system's.
typedef int (*dns_resolver_fn)(const char *name, uint32_t *addrs, uint32_t capacity,
                               uint32_t *count);
void dns_set_resolver(dns_resolver_fn resolver);
