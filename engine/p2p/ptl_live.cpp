// The transport's live objects. A timer or posted message of a device may run
// after the device was freed (cancelling takes effect on a later turn), so its
// callback first asks whether the object is still here.
#include "ptl_internal.h"

namespace
{

SET g_live;
bool g_ready;

int32_t compare_pointers(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int ptl_live_init(void)
{
    if (!g_ready) {
        set_init(&g_live, compare_pointers);
        g_ready = true;
    }
    return 0;
}

void ptl_live_uninit(void)
{
    if (g_ready)
        set_clear(&g_live);
    g_ready = false;
}

int ptl_live_add(const void *object)
{
    if (!g_ready)
        return -1;
    return set_insert_node(&g_live, reinterpret_cast<uintptr_t>(object));
}

void ptl_live_remove(const void *object)
{
    if (g_ready)
        set_erase_node(&g_live, reinterpret_cast<uintptr_t>(object));
}

bool ptl_live_has(const void *object)
{
    uintptr_t found = 0;
    if (g_ready)
        set_find_node(&g_live, reinterpret_cast<uintptr_t>(object), &found);
    return found != 0;
}
