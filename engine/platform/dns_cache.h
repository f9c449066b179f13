// The host-lookup cache: 29 entries found through a hash of the name, kept
// in a recency list (least recently used first) and an expiry list
// (earliest expiry first). Used only by the host-lookup thread.
#pragma once

#include <cstdint>

enum : uint32_t {
    DNS_CACHE_SIZE = 29,
    DNS_CACHE_NONE = 29, // index meaning "no entry"
    DNS_CACHE_ADDRS = 12,
    DNS_NAME_ROOM = 128,
    DNS_LIFETIME_MS = 3600000,
    DNS_FAILURE_LIFETIME_MS = 5000,
};

struct DNS_CACHE_ENTRY {
    char name[DNS_NAME_ROOM]; // zero-padded
    uint32_t name_len;        // the poster's length
    uint32_t addrs[DNS_CACHE_ADDRS];
    uint32_t lifetimes[DNS_CACHE_ADDRS]; // ms; the first decides expiry
    uint32_t stored_at;                  // engine clock
    uint32_t count;
    int32_t result; // 0, or the lookup failure
};

struct DNS_CACHE_LINKS {
    uint8_t prev;
    uint8_t next;
};

struct DNS_CACHE {
    DNS_CACHE_ENTRY entries[DNS_CACHE_SIZE];
    DNS_CACHE_LINKS recency[DNS_CACHE_SIZE];
    DNS_CACHE_LINKS expiry[DNS_CACHE_SIZE];
    uint8_t hash_next[DNS_CACHE_SIZE];
    DNS_CACHE_LINKS recency_ends; // prev: tail (most recent), next: head
    DNS_CACHE_LINKS expiry_ends;
    uint8_t hash_heads[DNS_CACHE_SIZE];
    uint32_t used;
};

int dns_cache_init(DNS_CACHE *cache);
int dns_cache_uninit(DNS_CACHE *cache);
int dns_cache_clear(DNS_CACHE *cache);
// 0 with a copy of the live entry for the name (which becomes the most
// recently used), -1 on a miss.
int dns_cache_query(DNS_CACHE *cache, const char *name, DNS_CACHE_ENTRY *out);
int dns_cache_append(DNS_CACHE *cache, const DNS_CACHE_ENTRY *entry);
