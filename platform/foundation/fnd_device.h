// Device information, configured by the host: the hardware machine name
// (by default the system's, from uname), the system name and version (empty
// until configured), and the screen size in points.
#pragma once

#include <string>

namespace fnd
{

struct DeviceInfo {
    std::string machine;
    std::string systemName = "Linux";
    std::string systemVersion;
    int screenWidth = 1024;
    int screenHeight = 768;
};

DeviceInfo deviceInfo();
void setDeviceInfo(const DeviceInfo &info);

// The Linux system this runs on, as os-release names it (its PRETTY_NAME,
// such as "Debian GNU/Linux 12 (bookworm)"), else the kernel's name and
// release.
std::string linuxSystemName();

} // namespace fnd
