/*
 * Builds and frees the eMule kind of RESOURCE and computes the numeric key of a peer. The generic
 * head is the first member, so create hands out a pointer to it, emule_resource_of casts it back
 * after checking the kind, and destroy frees the whole record through it.
 */
#include "emule_resource.h"

#include <cstring>

#include "ov_mem.h"

int emule_resource_create(RESOURCE **out, uint32_t client_id, uint16_t tcp_port, uint32_t server_ip,
                          uint16_t server_port)
{
    if (!out)
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(EMULE_RESOURCE), &mem);
    if (ret != 0)
        return ret;
    EMULE_RESOURCE *r = static_cast<EMULE_RESOURCE *>(mem);
    *r = EMULE_RESOURCE{};
    init_resource_info(&r->head, RESOURCE_KIND_EMULE);
    r->client_id = client_id;
    r->tcp_port = tcp_port;
    r->server_ip = server_ip;
    r->server_port = server_port;
    *out = &r->head;
    return 0;
}

int emule_resource_destroy(RESOURCE **resource)
{
    if (!resource || !*resource || (*resource)->kind != RESOURCE_KIND_EMULE)
        return -1;
    uninit_resource_info(*resource);
    ov_free(*resource);
    *resource = nullptr;
    return 0;
}

int emule_get_peer_hash_value(uint32_t client_id, uint16_t port, uint32_t *out)
{
    if (!out)
        return OV_ERR_INVALID_ARGUMENT;
    uint8_t bytes[6];
    memcpy(bytes, &client_id, 4);
    bytes[4] = static_cast<uint8_t>(port & 0xFF);
    bytes[5] = static_cast<uint8_t>(port >> 8);
    uint32_t h = 0;
    for (uint8_t b : bytes) {
        // Each byte counts as a signed 8-bit value, as the key always has.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
        // Folds the top four bits back in so that the next shift loses nothing. A first byte of
        // 0xFF makes h 0xFFFFFFFF and g 0xF0000000, and h becomes 0x0FFFFF0F.
        uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h = (h ^ (g >> 24)) & ~g;
    }
    *out = h & 0x7FFFFFFFu;
    return 0;
}

EMULE_RESOURCE *emule_resource_of(RESOURCE *resource)
{
    return resource && resource->kind == RESOURCE_KIND_EMULE
               ? reinterpret_cast<EMULE_RESOURCE *>(resource)
               : nullptr;
}
