// Ids, distances, contact keys, and the pools of nodes, contacts and buckets.
#include "dk_internal.h"
#include "ov_errors.h"
#include "ov_string.h"
#include "ov_time.h"

namespace
{

SLAB *g_node_pool;
SLAB *g_info_pool;

uint32_t id_len_of(uint32_t kind)
{
    return kind == DK_DHT ? DK_DHT_ID_LEN : DK_KAD_ID_LEN;
}

// One step of the ELF hash: shift in a byte, fold the top four bits back into bits 4 to 7, then
// clear them. From 0x0FFFFFFF, byte 0x01 gives 0xFFFFFFF1, the fold makes it 0xFFFFFF01, and the
// result is 0x0FFFFF01.
uint32_t elf_step(uint32_t hash, uint8_t byte)
{
    hash = (hash << 4) + byte;
    uint32_t high = hash & 0xF0000000u;
    if (high != 0)
        hash ^= high >> 24;
    return hash & ~high;
}

} // namespace

// Seconds from a 32-bit millisecond count, so values run from 0 to 4294967 and then start again at
// 0.
uint32_t dk_now_s(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms / 1000;
}

// Refuses ids of different lengths and leaves out untouched then. Otherwise the whole result is
// cleared first, so bytes behind a shorter id are zero, which k_distance_compare relies on because
// it compares the full array whatever the length.
int k_distance_xor(const uint8_t *a, uint32_t a_len, const uint8_t *b, uint32_t b_len,
                   K_DISTANCE *out)
{
    if (a_len != b_len || a_len > DK_MAX_ID_LEN)
        return OV_ERR_INVALID_ARGUMENT;
    *out = K_DISTANCE{};
    out->length = a_len;
    for (uint32_t i = 0; i < a_len; ++i)
        out->bytes[i] = a[i] ^ b[i];
    return 0;
}

int k_distance_compare(const K_DISTANCE *a, const K_DISTANCE *b)
{
    // Unsigned bytes, most significant first.
    for (uint32_t i = 0; i < DK_MAX_ID_LEN; ++i) {
        if (a->bytes[i] != b->bytes[i])
            return a->bytes[i] < b->bytes[i] ? -1 : 1;
    }
    return 0;
}

// Bit 0 is the top bit of byte 0. Bit 10 lies in byte 1 and is shifted down by 7 - 2 = 5. A bit
// beyond the array reads as 0.
int k_distance_bit(const K_DISTANCE *d, uint32_t bit)
{
    if (bit >= DK_MAX_ID_LEN * 8)
        return 0;
    return (d->bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

void k_distance_set_bit(K_DISTANCE *d, uint32_t bit, int value)
{
    if (bit >= DK_MAX_ID_LEN * 8)
        return;
    uint8_t mask = (uint8_t)(0x80u >> (bit % 8));
    if (value)
        d->bytes[bit / 8] |= mask;
    else
        d->bytes[bit / 8] &= (uint8_t)~mask;
}

// Reads the leading bits as a number, first bit highest: a first byte of 0xB0 with bit_count 3
// gives binary 101, which is 5. Only the last 64 bits fit when more are asked for.
uint64_t k_distance_get_value(const K_DISTANCE *prefix, uint32_t bit_count)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bit_count; ++i)
        value = (value << 1) | (uint64_t)k_distance_bit(prefix, i);
    return value;
}

uint32_t dk_calc_key(const uint8_t *id, uint32_t id_len, uint32_t ip, uint16_t port)
{
    uint32_t hash = 0;
    // A null id is skipped, so the key then depends on address and port alone. Both are fed in low
    // byte first by shifting, which gives the same key on any host byte order.
    for (uint32_t i = 0; id && i < id_len; ++i)
        hash = elf_step(hash, id[i]);
    for (uint32_t i = 0; i < 4; ++i)
        hash = elf_step(hash, (uint8_t)(ip >> (8 * i)));
    for (uint32_t i = 0; i < 2; ++i)
        hash = elf_step(hash, (uint8_t)(port >> (8 * i)));
    return hash & 0x7FFFFFFFu;
}

int k_node_create(uint32_t kind, const uint8_t *id, uint32_t id_len, uint32_t ip, uint16_t port,
                  K_NODE **out)
{
    *out = nullptr;
    if (kind >= DK_KIND_COUNT || !id || id_len != id_len_of(kind))
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_node_pool, &mem);
    if (ret != 0)
        return ret;
    K_NODE *node = static_cast<K_NODE *>(mem);
    *node = K_NODE{};
    ov_memcpy(node->id, id, id_len);
    node->id_len = id_len;
    node->ip = ip;
    node->port = port;
    *out = node;
    return 0;
}

void k_node_destroy(K_NODE *node)
{
    if (node)
        mpool_free_slip(g_node_pool, node);
}

int node_info_create(uint32_t kind, uint32_t ip, uint16_t port, const uint8_t *id, uint32_t id_len,
                     uint8_t version, NODE_INFO **out)
{
    *out = nullptr;
    if (kind >= DK_KIND_COUNT)
        return OV_ERR_INVALID_ARGUMENT;
    // The id is optional: a contact known only by address passes null, as ph_ping_node does, and
    // its id_len is then ignored.
    if (id && id_len != id_len_of(kind))
        return DK_ERR_BAD_CONTACT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_info_pool, &mem);
    if (ret != 0)
        return ret;
    NODE_INFO *info = static_cast<NODE_INFO *>(mem);
    *info = NODE_INFO{};
    info->ip = ip;
    info->port = port;
    info->version = version;
    if (id) {
        info->has_id = true;
        ov_memcpy(info->id, id, id_len);
    }
    *out = info;
    return 0;
}

void node_info_destroy(NODE_INFO *info)
{
    if (info)
        mpool_free_slip(g_info_pool, info);
}

int dk_pools_create(void)
{
    int ret = mpool_create_slab_once(&g_node_pool, sizeof(K_NODE), 128);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_info_pool, sizeof(NODE_INFO), 128);
    // Takes down both pools when either fails, so the caller has nothing to undo here.
    if (ret != 0)
        dk_pools_destroy();
    return ret;
}

void dk_pools_destroy(void)
{
    mpool_destory_slab_once(&g_node_pool);
    mpool_destory_slab_once(&g_info_pool);
}
