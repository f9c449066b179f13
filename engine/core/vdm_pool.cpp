// The VOD memory: one block taken from the system at the first read, carved
// into buffers of 1 to 10 units and recycled through one free list per size,
// so that the play path allocates nothing after the first read.
#include <cstring>

#include "data_buffer.h"
#include "ov_mem.h"
#include "vdm_internal.h"

namespace
{

struct VDM_POOL {
    char *memory;
    uint32_t size;                         // bytes of the block
    uint32_t carved;                       // bytes carved so far
    char *free_lists[VDM_MAX_CLASS_UNITS]; // chained through each buffer's first word
};

VDM_POOL g_pool;

char *next_of(char *buffer)
{
    char *next = nullptr;
    memcpy(&next, buffer, sizeof(next));
    return next;
}

} // namespace

int vdm_memory_take(void)
{
    if (g_pool.memory != nullptr)
        return VDM_ERR_MEMORY_HELD;
    uint32_t size = vdm_settings()->buffer_units * VDM_UNIT;
    void *memory = nullptr;
    int ret = ov_get_mem_from_os(size, &memory);
    if (ret != 0 || memory == nullptr)
        return ret != 0 ? ret : OV_ERR_NO_MEMORY;
    g_pool = VDM_POOL{};
    g_pool.memory = static_cast<char *>(memory);
    g_pool.size = size;
    return 0;
}

void vdm_memory_return(void)
{
    if (g_pool.memory != nullptr)
        ov_free_mem_to_os(g_pool.memory, g_pool.size);
    g_pool = VDM_POOL{};
}

bool vdm_memory_held(void)
{
    return g_pool.memory != nullptr;
}

int vdm_pool_get(uint32_t length, char **buffer, uint32_t *size)
{
    uint32_t units = (length + VDM_UNIT - 1) / VDM_UNIT;
    if (units == 0 || units > VDM_MAX_CLASS_UNITS)
        return DATA_BUFFER_ERR_BAD_LENGTH;
    char **list = &g_pool.free_lists[units - 1];
    *size = units * VDM_UNIT;
    if (*list != nullptr) {
        *buffer = *list;
        *list = next_of(*list);
        return 0;
    }
    if (g_pool.carved >= g_pool.size)
        return DATA_BUFFER_ERR_POOL_FULL;
    if (g_pool.size - g_pool.carved < *size)
        return OV_ERR_NO_MEMORY;
    *buffer = g_pool.memory + g_pool.carved;
    g_pool.carved += *size;
    return 0;
}

// A freed buffer always goes back on its list: carved memory cannot return
// to the block, so a buffer left off the lists would be lost for good.
void vdm_pool_free(char *buffer, uint32_t size)
{
    uint32_t units = size / VDM_UNIT;
    if (buffer == nullptr || units == 0 || units > VDM_MAX_CLASS_UNITS)
        return;
    char **list = &g_pool.free_lists[units - 1];
    memcpy(buffer, list, sizeof(*list));
    *list = buffer;
}
