/*
 * Keeps looked-up names in a fixed array whose entries are linked by index into three lists: by
 * last use, by expiry and by hash bucket. place enters an entry into all three and unplace removes
 * it from all three, so an index must be unplaced before it is reused. A query copies a live entry
 * out and makes it the most recently used. An append takes a free index while there is one, and
 * after that replaces an expired or the least recently used entry. No lock is taken here.
 */
#include "dns_cache.h"

#include <cstring>

#include "ov_checksum.h"
#include "ov_errors.h"
#include "ov_time.h"

namespace
{

enum : uint8_t { NONE = DNS_CACHE_NONE };

uint32_t bucket_of(const char *name)
{
    uint32_t hash = 0;
    ov_get_url_hash_value(name, static_cast<uint32_t>(std::strlen(name)), &hash);
    return hash % DNS_CACHE_SIZE;
}

uint32_t expires_at(const DNS_CACHE_ENTRY *e)
{
    return e->stored_at + e->lifetimes[0];
}

bool is_expired(const DNS_CACHE_ENTRY *e, uint32_t now)
{
    // The signed difference survives the wrap of the clock: expiry 0x10 at time 0xFFFFFFF0 gives
    // 32, so 32 ms remain. It holds for distances below 2^31 ms, about 24 days. At the exact
    // expiry time the entry still counts as live.
    return static_cast<int32_t>(expires_at(e) - now) < 0;
}

uint32_t now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

// A doubly linked list over entry indexes; ends.next is the head, ends.prev the tail.
void unlink_entry(DNS_CACHE_LINKS *links, DNS_CACHE_LINKS *ends, uint8_t i)
{
    // A missing neighbour means that end of the list is updated instead; removing the only entry
    // sets both ends to NONE.
    uint8_t prev = links[i].prev, next = links[i].next;
    (prev == NONE ? ends->next : links[prev].next) = next;
    (next == NONE ? ends->prev : links[next].prev) = prev;
    links[i] = DNS_CACHE_LINKS{NONE, NONE};
}

void insert_after(DNS_CACHE_LINKS *links, DNS_CACHE_LINKS *ends, uint8_t after, uint8_t i)
{
    // With after at NONE the entry becomes the head. In an empty list it becomes head and tail.
    uint8_t next = after == NONE ? ends->next : links[after].next;
    links[i] = DNS_CACHE_LINKS{after, next};
    (after == NONE ? ends->next : links[after].next) = i;
    (next == NONE ? ends->prev : links[next].prev) = i;
}

void unlink_hash(DNS_CACHE *c, uint8_t i)
{
    // link points at the cell that names an entry, be it the bucket head or a hash_next, so the
    // first in a chain needs no special case. The bucket comes from the stored name, which must
    // still be the old one.
    for (uint8_t *link = &c->hash_heads[bucket_of(c->entries[i].name)]; *link != NONE;
         link = &c->hash_next[*link]) {
        if (*link == i) {
            *link = c->hash_next[i];
            break;
        }
    }
    c->hash_next[i] = NONE;
}

void append_hash(DNS_CACHE *c, uint8_t i)
{
    uint8_t *link = &c->hash_heads[bucket_of(c->entries[i].name)];
    while (*link != NONE)
        link = &c->hash_next[*link];
    *link = i;
    c->hash_next[i] = NONE;
}

uint8_t find(DNS_CACHE *c, const char *name)
{
    for (uint8_t i = c->hash_heads[bucket_of(name)]; i != NONE; i = c->hash_next[i]) {
        if (std::strncmp(c->entries[i].name, name, DNS_NAME_ROOM) == 0)
            return i;
    }
    return NONE;
}

// Stores the entry at index i and links it into all three lists.
void place(DNS_CACHE *c, uint8_t i, const DNS_CACHE_ENTRY *entry)
{
    c->entries[i] = *entry;
    insert_after(c->recency, &c->recency_ends, c->recency_ends.prev, i);
    uint32_t now = now_ms();
    uint8_t after = c->expiry_ends.prev;
    // Walks back from the tail past entries that expire later: with expiries 100, 300 and 500, a
    // new 400 lands after 300. It also stops at an expired entry, so the new one goes behind it.
    while (after != NONE && !is_expired(&c->entries[after], now) &&
           static_cast<int32_t>(expires_at(&c->entries[after]) - expires_at(entry)) > 0)
        after = c->expiry[after].prev;
    insert_after(c->expiry, &c->expiry_ends, after, i);
    append_hash(c, i);
}

void unplace(DNS_CACHE *c, uint8_t i)
{
    unlink_entry(c->recency, &c->recency_ends, i);
    unlink_entry(c->expiry, &c->expiry_ends, i);
    unlink_hash(c, i);
}

} // namespace

int dns_cache_clear(DNS_CACHE *cache)
{
    if (!cache)
        return OV_ERR_INVALID_ARGUMENT;
    std::memset(cache, 0, sizeof(*cache));
    // Index 0 is a real entry, so zeroed links would point at it; they must be filled with NONE.
    std::memset(cache->recency, NONE, sizeof(cache->recency));
    std::memset(cache->expiry, NONE, sizeof(cache->expiry));
    std::memset(cache->hash_next, NONE, sizeof(cache->hash_next));
    std::memset(cache->hash_heads, NONE, sizeof(cache->hash_heads));
    cache->recency_ends = cache->expiry_ends = DNS_CACHE_LINKS{NONE, NONE};
    return 0;
}

int dns_cache_init(DNS_CACHE *cache)
{
    return dns_cache_clear(cache);
}

int dns_cache_uninit(DNS_CACHE *cache)
{
    return dns_cache_clear(cache);
}

int dns_cache_query(DNS_CACHE *cache, const char *name, DNS_CACHE_ENTRY *out)
{
    uint8_t i = find(cache, name);
    // An expired entry counts as a miss but stays linked until an append replaces it.
    if (i == NONE || is_expired(&cache->entries[i], now_ms()))
        return -1;
    *out = cache->entries[i];
    unlink_entry(cache->recency, &cache->recency_ends, i);
    insert_after(cache->recency, &cache->recency_ends, cache->recency_ends.prev, i);
    return 0;
}

int dns_cache_append(DNS_CACHE *cache, const DNS_CACHE_ENTRY *entry)
{
    uint8_t i = find(cache, entry->name);
    // A live entry of the same name wins: the new data is dropped and 0 returned.
    if (i != NONE && !is_expired(&cache->entries[i], now_ms()))
        return 0;
    if (i == NONE) {
        if (cache->used < DNS_CACHE_SIZE) {
            // used only grows until the next clear, as replaced entries keep their index.
            i = static_cast<uint8_t>(cache->used++);
            place(cache, i, entry);
            return 0;
        }
        uint8_t earliest = cache->expiry_ends.next;
        // The cache is full here, so both lists have a head to choose from.
        i = is_expired(&cache->entries[earliest], now_ms()) ? earliest : cache->recency_ends.next;
    }
    // Must precede place, which overwrites the name that unlink_hash needs to find the chain.
    unplace(cache, i);
    place(cache, i, entry);
    return 0;
}
