/*
 * Answers host names with known IPv4 addresses from two separate stores. The first is a map from
 * name hash to a chain of heap records, filled by dns_add_domain_ip; the second is a fixed table
 * of preset names whose addresses are learnt later and expire. init_host_routes must run first,
 * and g_domains_ready makes the map's public functions refuse calls outside the time between init
 * and uninit. Nothing here takes a lock, so calls must not overlap.
 */
#include "host_routes.h"

#include <random>

#include "ov_checksum.h"
#include "ov_format.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_time.h"
#include "socket_proxy_internal.h"

namespace
{

MAP g_domains; // hash -> first DOMAIN_RECORD of its chain
bool g_domains_ready;
PRESET_HOST g_presets[PRESET_HOST_COUNT];
// Picks among a name's addresses; private so that the process-wide generator
// keeps its own sequence.
std::minstd_rand g_pick;

bool name_hash(const char *host, uint32_t *hash)
{
    return ov_get_url_hash_value(host, ov_strlen(host), hash) == 0;
}

// The hash only selects the chain; two names may share it, so the full name decides.
DOMAIN_RECORD *find_record(const char *host, uint32_t hash)
{
    uintptr_t head = 0;
    map_find_node(&g_domains, hash, &head);
    for (DOMAIN_RECORD *r = reinterpret_cast<DOMAIN_RECORD *>(head); r; r = r->next) {
        if (ov_strcmp(r->name, host) == 0)
            return r;
    }
    return nullptr;
}

// The caller must have found no record for the name, since no duplicate is looked for here.
int add_record(const char *host, uint32_t hash, uint32_t addr)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(DOMAIN_RECORD), &mem);
    if (ret != 0)
        return ret;
    DOMAIN_RECORD *r = static_cast<DOMAIN_RECORD *>(mem);
    *r = DOMAIN_RECORD{};
    r->hash = hash;
    ov_strncpy(r->name, host, DOMAIN_NAME_ROOM - 1);
    // A record starts with one address and the count never falls, so the modulo in
    // dns_get_domain_ip cannot divide by zero.
    r->count = 1;
    r->addrs[0] = addr;
    uintptr_t head = 0;
    map_find_node(&g_domains, hash, &head);
    if (head) {
        // Behind the chain's head, so the map's pair stays as it is.
        DOMAIN_RECORD *first = reinterpret_cast<DOMAIN_RECORD *>(head);
        r->next = first->next;
        // With a chain A, C, adding B gives A, B, C.
        first->next = r;
        return 0;
    }
    PAIR pair = {hash, reinterpret_cast<uintptr_t>(r)};
    ret = map_insert_node(&g_domains, &pair);
    // The map never took the record, so nothing else could free it.
    if (ret != 0)
        ov_free(r);
    return ret;
}

void clear_domains(void)
{
    for (MAP_ITERATOR it = map_begin(&g_domains); it != map_end(&g_domains);
         it = map_next(&g_domains, it)) {
        DOMAIN_RECORD *r = reinterpret_cast<DOMAIN_RECORD *>(map_pair(it)->value);
        while (r) {
            // Read before the free, as the link lives inside the record.
            DOMAIN_RECORD *next = r->next;
            ov_free(r);
            r = next;
        }
    }
    map_clear(&g_domains);
}

} // namespace

int init_host_routes(void)
{
    int ret = map_init(&g_domains, proxy_compare_words);
    if (ret != 0)
        return ret;
    g_domains_ready = true;
    uint32_t now = 0;
    ov_time_ms(&now);
    g_pick.seed(now + 1);
    for (uint32_t i = 0; i < PRESET_HOST_COUNT; ++i) {
        char key[64];
        char value[SETTINGS_TEXT_SIZE] = "";
        // Setting numbers start at 1: slot 0 reads preset_host_1 and slot 20 reads preset_host_21.
        ov_snprintf(key, sizeof(key), "socket_proxy.preset_host_%u", i + 1);
        settings_get_str_item(key, value);
        // Also resets the address to 0, so a new init forgets what was learnt.
        g_presets[i] = PRESET_HOST{};
        ov_strncpy(g_presets[i].name, value, DOMAIN_NAME_ROOM - 1);
    }
    return 0;
}

void uninit_host_routes(void)
{
    if (g_domains_ready)
        clear_domains();
    g_domains_ready = false;
}

int dns_add_domain_ip(const char *host, const char *ip, int32_t replace)
{
    uint32_t addr = 0, hash = 0;
    // The null tests come first because the later ones read the strings. Names of 128 characters
    // or more are refused, so add_record never cuts one short.
    if (!host || !ip || !g_domains_ready || ov_strlen(host) >= DOMAIN_NAME_ROOM ||
        ov_inet_aton(ip, &addr) != 0 || !name_hash(host, &hash))
        return -1;
    DOMAIN_RECORD *r = find_record(host, hash);
    if (!r)
        return add_record(host, hash, addr);
    // Replacing changes only the first address and keeps the others. When 32 are held, a further
    // one is dropped and the call still returns 0.
    if (replace)
        r->addrs[0] = addr;
    else if (r->count < DOMAIN_MAX_ADDRS)
        r->addrs[r->count++] = addr;
    return 0;
}

int dns_get_domain_ip(const char *host, uint32_t *addr)
{
    uint32_t hash = 0;
    if (!host || !addr || !g_domains_ready || !name_hash(host, &hash))
        return -1;
    DOMAIN_RECORD *r = find_record(host, hash);
    if (!r)
        return -1;
    *addr = r->addrs[g_pick() % r->count];
    return 0;
}

PRESET_HOST *dns_preset_cache(void)
{
    return g_presets;
}

int dns_common_cache_query(PRESET_HOST *cache, const char *host, uint32_t *addr)
{
    if (!cache || !host || !addr || !*host)
        return -1;
    uint32_t now = 0;
    ov_time_ms(&now);
    for (uint32_t i = 0; i < PRESET_HOST_COUNT; ++i) {
        if (ov_strcmp(cache[i].name, host) != 0)
            continue;
        // Unsigned subtraction stays right when the clock wraps: learnt at 4294967000 and asked at
        // 704 gives an age of 1000 ms. The first entry with the name decides, even if a later one
        // is fresher.
        if (cache[i].addr == 0 || now - cache[i].learnt_at >= PRESET_HOST_LIFETIME_MS)
            return -1;
        *addr = cache[i].addr;
        return 0;
    }
    return -1;
}

int dns_common_cache_append(PRESET_HOST *cache, const char *host, uint32_t addr)
{
    if (!cache || !host || !*host)
        return -1;
    uint32_t now = 0;
    ov_time_ms(&now);
    // Runs through the whole table, as a name may be configured twice. A host that is not in it
    // changes nothing and still gives 0.
    for (uint32_t i = 0; i < PRESET_HOST_COUNT; ++i) {
        if (ov_strcmp(cache[i].name, host) == 0) {
            cache[i].addr = addr;
            cache[i].learnt_at = now;
        }
    }
    return 0;
}
