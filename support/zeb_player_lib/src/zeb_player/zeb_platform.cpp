#include "zeb_platform.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "fnd_device.h"

namespace
{

// Points are pixels on the device the player stands in for.
constexpr double kScreenScale = 1.0;

constexpr size_t kPathSize = 1024;

struct platform_values {
    std::mutex lock;
    bool paths_ready = false;
    char app_home[kPathSize] = "";
    char cwd[kPathSize] = "";
    char config_path[kPathSize] = "";
    char os_version[64] = "";
};

platform_values &values()
{
    static platform_values v;
    return v;
}

// Builds both folder texts from the home folder; lock held.
void make_paths(platform_values &v)
{
    if (v.app_home[0] == '\0' && getcwd(v.app_home, sizeof(v.app_home)) == nullptr)
        v.app_home[0] = '\0';
    size_t n = strlen(v.app_home);
    while (n > 1 && v.app_home[n - 1] == '/')
        v.app_home[--n] = '\0';
    const char *sep = (n == 1 && v.app_home[0] == '/') ? "" : "/";
    // A folder too long for the buffers is left empty rather than cut.
    if (snprintf(v.cwd, sizeof(v.cwd), "%s%s", v.app_home, sep) >= int(sizeof(v.cwd)))
        v.cwd[0] = '\0';
    if (snprintf(v.config_path, sizeof(v.config_path), "%s%sDocuments/.config/", v.app_home, sep) >=
        int(sizeof(v.config_path)))
        v.config_path[0] = '\0';
    v.paths_ready = true;
}

} // namespace

void zeb_set_app_home(const char *path)
{
    platform_values &v = values();
    std::lock_guard<std::mutex> guard(v.lock);
    snprintf(v.app_home, sizeof(v.app_home), "%s", path != nullptr ? path : "");
    make_paths(v);
}

const char *zeb_getcwd(void)
{
    platform_values &v = values();
    std::lock_guard<std::mutex> guard(v.lock);
    if (!v.paths_ready)
        make_paths(v);
    return v.cwd;
}

const char *zeb_get_home_path(void)
{
    platform_values &v = values();
    std::lock_guard<std::mutex> guard(v.lock);
    if (!v.paths_ready)
        make_paths(v);
    return v.config_path;
}

// The system version is the configured device's, never the kernel's: the
// decoder back end is chosen by it. It is read again on every call, so that
// a host configuring the device before library init is seen; the text stays
// in one buffer so the pointer is the same every time.
const char *zeb_get_os_version(void)
{
    std::string version = fnd::deviceInfo().systemVersion;
    platform_values &v = values();
    std::lock_guard<std::mutex> guard(v.lock);
    snprintf(v.os_version, sizeof(v.os_version), "%s", version.c_str());
    return v.os_version;
}

int zeb_get_screen_width(void)
{
    fnd::DeviceInfo device = fnd::deviceInfo();
    int side = device.screenWidth > device.screenHeight ? device.screenWidth : device.screenHeight;
    return static_cast<int>(std::lround(side * kScreenScale));
}

// Linux has no audio session shared between applications: the player's
// output never ducks or stops another program's sound, so there is nothing
// to end here.
void zeb_ios_stop_background_play(void) {}

void zeb_char_nslog(const char *) {}
