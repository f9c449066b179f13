// What every member command carries besides its arguments: the product's
// business type, set by the manager's UI-version call, and the engine's
// version text.
#include <atomic>

#include "member_protocol.h"
#include "ov_device.h"

namespace
{

// Set by the manager's settings call, read when a command is built.
std::atomic<int32_t> g_business_type;
char g_version[MEMBER_VERSION_SIZE]; // manager thread

} // namespace

int32_t member_set_bussiness_type(int32_t type)
{
    g_business_type.store(type);
    return type;
}

int32_t member_get_bussiness_type(void)
{
    return g_business_type.load();
}

const char *member_get_version(void)
{
    get_version(g_version, sizeof g_version);
    return g_version;
}
