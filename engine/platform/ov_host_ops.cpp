#include "ov_host_ops.h"

#include <atomic>

// Slots are meant to be filled before the engine threads start, but a host
// may still do so late: atomics keep such a late fill well defined.
static std::atomic<ov_host_fn> g_slots[OV_HOST_SLOT_COUNT];
static std::atomic<bool> g_imei_cached;

int set_customed_interface(int index, ov_host_fn fn)
{
    if (index < 0 || index >= OV_HOST_SLOT_COUNT)
        return OV_ERR_HOST_SLOT_INDEX;
    if (!fn)
        return OV_ERR_HOST_SLOT_NULL;
    g_slots[index].store(fn, std::memory_order_release);
    return 0;
}

bool is_available_ci(int index)
{
    return g_slots[index].load(std::memory_order_acquire) != nullptr;
}

ov_host_fn ci_ptr(int index)
{
    return g_slots[index].load(std::memory_order_acquire);
}

bool ov_host_imei_cached(void)
{
    return g_imei_cached.load();
}

void ov_host_set_imei_cached(bool cached)
{
    g_imei_cached.store(cached);
}

void ov_host_reset(void)
{
    for (auto &slot : g_slots)
        slot.store(nullptr);
    g_imei_cached.store(false);
}
