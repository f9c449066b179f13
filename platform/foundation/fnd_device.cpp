#include "fnd_device.h"

#include <sys/utsname.h>

#include <fstream>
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

std::string linuxSystemName()
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("PRETTY_NAME="))
                continue;
            std::string name = line.substr(12);
            if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
                name = name.substr(1, name.size() - 2);
            if (!name.empty())
                return name;
        }
    }
    struct utsname u;
    if (uname(&u) != 0)
        return "Linux";
    return std::string(u.sysname) + " " + u.release;
}

} // namespace fnd
