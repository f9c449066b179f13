#include "fnd_device.h"

#include <sys/utsname.h>

#include <mutex>

namespace fnd
{

static std::mutex g_mutex;
static bool g_set = false;
static DeviceInfo g_info;

DeviceInfo deviceInfo()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_set) {
        struct utsname u;
        // The kernel's release is not a system version of the device we
        // stand in for: the version stays empty until the host configures it.
        if (uname(&u) == 0)
            g_info.machine = u.machine;
        g_set = true;
    }
    return g_info;
}

void setDeviceInfo(const DeviceInfo &info)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_info = info;
    g_set = true;
}

} // namespace fnd
