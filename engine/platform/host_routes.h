// Host-name routes that spare the socket proxy a host lookup: the domain map,
// filled by the HTTP layer with the addresses it resolved, and the preset
// host cache of the service's own servers, which learns addresses from the
// proxy's lookups. Engine thread only.
#pragma once

#include <cstdint>

enum : uint32_t {
    DOMAIN_NAME_ROOM = 128, // up to 127 characters
    DOMAIN_MAX_ADDRS = 32,
    PRESET_HOST_COUNT = 21,
    // A learnt preset address is trusted this long, so that a host that moves
    // is looked up again within the hour.
    PRESET_HOST_LIFETIME_MS = 3600 * 1000,
};

// Names with one hash share a chain of records; the name tells them apart.
struct DOMAIN_RECORD {
    uint32_t hash; // ov_get_url_hash_value of the name
    char name[DOMAIN_NAME_ROOM];
    uint32_t count;
    uint32_t addrs[DOMAIN_MAX_ADDRS]; // network byte order
    DOMAIN_RECORD *next;
};

struct PRESET_HOST {
    char name[DOMAIN_NAME_ROOM]; // empty: the entry is not configured
    uint32_t addr;               // network byte order; 0 until learnt
    uint32_t learnt_at;          // engine clock (ms)
};

// Creates the empty domain map and the preset cache, whose names come from
// the settings "socket_proxy.preset_host_1" to "socket_proxy.preset_host_21"
// (default empty: the service's servers are configuration, never built in).
int init_host_routes(void);
void uninit_host_routes(void);

// -1 for a null argument or an address that is not dotted IPv4 text; a name
// already mapped gets its first address replaced (replace set) or the address
// appended (while it has fewer than 32); a new name gets a record.
int dns_add_domain_ip(const char *host, const char *ip, int32_t replace);
// -1 when the name is not mapped; otherwise one of its addresses, picked at
// random by the module's own generator.
int dns_get_domain_ip(const char *host, uint32_t *addr);

// The preset cache of init_host_routes.
PRESET_HOST *dns_preset_cache(void);
// -1 unless the first entry with that name holds an address learnt less than
// an hour ago.
int dns_common_cache_query(PRESET_HOST *cache, const char *host, uint32_t *addr);
// Every entry with that name takes the address and the current time.
int dns_common_cache_append(PRESET_HOST *cache, const char *host, uint32_t addr);
