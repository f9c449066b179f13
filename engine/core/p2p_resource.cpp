// The service's peers as resources of the connect manager: what the index
// servers told about one peer, and the hash that tells one peer from another.
#include <strings.h>

#include <cstring>

#include "ov_mem.h"
#include "p2p_pipe_internal.h"

namespace
{

SLAB *g_resources;

P2P_RESOURCE *as_p2p(RESOURCE *resource)
{
    return resource && resource->kind == RESOURCE_KIND_P2P
               ? reinterpret_cast<P2P_RESOURCE *>(resource)
               : nullptr;
}

} // namespace

int p2p_resource_module_init(void)
{
    return mpool_create_slab_once(&g_resources, sizeof(P2P_RESOURCE), 16);
}

void p2p_resource_module_uninit(void)
{
    mpool_destory_slab_once(&g_resources);
}

int p2p_resource_create(RESOURCE **resource, const char *peer_id, const uint8_t *gcid,
                        uint32_t size_low, uint32_t size_high, uint8_t capability, uint32_t address,
                        uint16_t port, uint16_t second_port, uint8_t level, uint8_t source_kind)
{
    if (!resource || !peer_id || !gcid)
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_resources, &mem);
    if (ret != 0)
        return ret;
    P2P_RESOURCE *res = static_cast<P2P_RESOURCE *>(mem);
    *res = P2P_RESOURCE{};
    init_resource_info(&res->head, RESOURCE_KIND_P2P);
    // The id is 16 characters; a shorter text stops at its terminating zero.
    std::strncpy(res->peer_id, peer_id, OV_PEERID_LEN);
    std::memcpy(res->gcid, gcid, P2P_GCID_LEN);
    res->file_size = (uint64_t(size_high) << 32) | size_low;
    res->capability = capability;
    res->ip = address;
    res->tcp_port = port;
    res->udp_port = second_port;
    res->level = level;
    res->from = source_kind;
    set_resource_level(&res->head, level);
    *resource = &res->head;
    return 0;
}

int p2p_resource_destroy(RESOURCE **resource)
{
    P2P_RESOURCE *res = as_p2p(resource ? *resource : nullptr);
    if (!res)
        return -1;
    uninit_resource_info(&res->head);
    mpool_free_slip(g_resources, res);
    *resource = nullptr;
    return 0;
}

uint8_t p2p_get_res_level(RESOURCE *resource)
{
    P2P_RESOURCE *res = as_p2p(resource);
    return res ? res->level : 0;
}

// 5 is the answer for a resource that is not a peer of the service.
uint8_t p2p_get_from(RESOURCE *resource)
{
    P2P_RESOURCE *res = as_p2p(resource);
    return res ? res->from : 5;
}

int32_t p2p_resource_has_address(RESOURCE *resource, uint32_t address, uint16_t port)
{
    P2P_RESOURCE *res = as_p2p(resource);
    return res && res->ip == address && uint16_t(res->tcp_port) == port ? 1 : 0;
}

int32_t p2p_resource_copy_lack_info(RESOURCE *dst, RESOURCE *src)
{
    P2P_RESOURCE *d = as_p2p(dst);
    P2P_RESOURCE *s = as_p2p(src);
    if (!d || !s)
        return 0;
    d->capability = s->capability;
    d->level = s->level;
    d->ip = s->ip;
    d->tcp_port = s->tcp_port;
    d->udp_port = s->udp_port;
    return 1;
}

int32_t is_peer_res_equal(RESOURCE *a, RESOURCE *b)
{
    P2P_RESOURCE *x = as_p2p(a);
    P2P_RESOURCE *y = as_p2p(b);
    if (!x || !y)
        return -1;
    return std::memcmp(x->gcid, y->gcid, P2P_GCID_LEN) == 0 && x->file_size == y->file_size &&
                   strncasecmp(x->peer_id, y->peer_id, OV_PEERID_LEN) == 0
               ? 1
               : 0;
}

// The ELF string hash over the id, then the address and port bytes as they
// lie in memory, each byte taken as signed.
int get_peer_hash_value(const char *peer_id, uint32_t length, uint32_t address, uint16_t port,
                        uint32_t *hash)
{
    if (!peer_id || length != OV_PEERID_LEN || !hash)
        return -1;
    uint8_t bytes[OV_PEERID_LEN + sizeof address + sizeof port];
    std::memcpy(bytes, peer_id, OV_PEERID_LEN);
    std::memcpy(bytes + OV_PEERID_LEN, &address, sizeof address);
    std::memcpy(bytes + OV_PEERID_LEN + sizeof address, &port, sizeof port);
    uint32_t h = 0;
    for (uint8_t byte : bytes) {
        h = (h << 4) + uint32_t(int32_t(int8_t(byte)));
        uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h = (h ^ (g >> 24)) & ~g;
    }
    *hash = h & 0x7FFFFFFFu;
    return 0;
}

P2P_RESOURCE *p2p_res_of(DATA_PIPE *pipe)
{
    return pipe ? as_p2p(pipe->resource) : nullptr;
}
