// Pools of the eMule transport and server records: one per record kind,
// created and destroyed with the module's other pools.
#include "emule_server.h"
#include "emule_udt.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

// One slab per record kind, indexed by EMULE_POOL_KIND; a slot must be created before a slip is
// taken from it.
SLAB *g_pools[EMULE_POOL_COUNT];

// The order must match EMULE_POOL_KIND: the size creates the slab and is also the number of bytes
// cleared for each slip.
const uint32_t k_sizes[EMULE_POOL_COUNT] = {
    sizeof(EMULE_SERVER),         sizeof(EMULE_SOCKET_DEVICE),  sizeof(EMULE_TCP_DEVICE),
    sizeof(EMULE_UDT_DEVICE),     sizeof(EMULE_UDT_SEGMENT),    sizeof(EMULE_UDT_RECV_SEGMENT),
    sizeof(EMULE_UDT_RECV_QUEUE), sizeof(EMULE_UDT_SEND_QUEUE), sizeof(EMULE_UDT_SEND_REQUEST),
    sizeof(EMULE_TRAVERSAL),
};

} // namespace

int emule_init_transport_slabs(void)
{
    for (uint32_t i = 0; i < EMULE_POOL_COUNT; ++i) {
        int ret = mpool_create_slab_once(&g_pools[i], k_sizes[i], 16);
        if (ret != 0)
            return ret;
    }
    return emule_udt_init();
}

void emule_uninit_transport_slabs(void)
{
    // The reverse of the init order: UDT shuts down while the slabs still exist.
    emule_udt_uninit();
    for (uint32_t i = 0; i < EMULE_POOL_COUNT; ++i)
        mpool_destory_slab_once(&g_pools[i]);
}

int emule_get_slip(EMULE_POOL_KIND kind, void **object)
{
    int ret = mpool_get_slip(g_pools[kind], object);
    // Cleared on each handout, so callers such as read_server may leave absent fields unset and
    // find zero there.
    if (ret == 0)
        ov_memset(*object, 0, k_sizes[kind]);
    return ret;
}

void emule_free_slip(EMULE_POOL_KIND kind, void *object)
{
    if (object)
        mpool_free_slip(g_pools[kind], object);
}
