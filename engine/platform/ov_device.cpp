/*
 * Answers questions about the device: product constants, system strings from uname, a screen size
 * worked out from host settings, an IMEI text and a six-byte link address. The host's settings sit
 * in one shared structure that starts with defaults and is replaced as a whole. The system strings
 * and the screen size are computed on the first call and then kept for the life of the process, so
 * the settings have to be in place before a getter that depends on them runs.
 */
#include "ov_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <netpacket/packet.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include "ov_errors.h"
#include "ov_host_ops.h"

// Set before gq_os_init, but read from any engine thread afterwards.
static std::mutex g_config_lock;
// Filled during static initialisation, so a host that sets nothing still gets the defaults.
static OV_HOST_CONFIG g_config = [] {
    OV_HOST_CONFIG config;
    ov_default_host_config(&config);
    return config;
}();

void ov_default_host_config(OV_HOST_CONFIG *config)
{
    // Zeroing leaves the Wi-Fi and cellular names empty and the scale 0, which makes the screen
    // size read 0 x 0.
    std::memset(config, 0, sizeof *config);
    std::snprintf(config->imei, sizeof config->imei, "%s", OV_DEFAULT_IMEI);
    std::snprintf(config->skipped_interface, sizeof config->skipped_interface, "en1");
}

// Taking the array by reference keeps its size N, so the search stops at the end of the field: a
// 16-byte interface name passes with at most 15 characters.
template <size_t N> static bool terminated(const char (&text)[N])
{
    return std::memchr(text, 0, N) != nullptr;
}

int ov_set_host_config(const OV_HOST_CONFIG *config)
{
    // Checked before anything is stored, so a refused configuration leaves the current one as it
    // was. Later string comparisons and copies rely on these terminators.
    if (!config || !terminated(config->imei) || !terminated(config->wifi_interface) ||
        !terminated(config->cellular_interface) || !terminated(config->skipped_interface))
        return OV_ERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> hold(g_config_lock);
    g_config = *config;
    return 0;
}

void ov_get_host_config(OV_HOST_CONFIG *config)
{
    std::lock_guard<std::mutex> hold(g_config_lock);
    *config = g_config;
}

// Copies text cut to length - 1 characters; nothing for an empty buffer.
static int copy_cut(char *buffer, uint32_t length, const char *text)
{
    if (!buffer || !length)
        return 0;
    // length is at least 1 here, so the subtraction cannot wrap. A 70-character text in a 64-byte
    // buffer gives 63 characters and a zero at index 63.
    size_t n = std::min<size_t>(std::strlen(text), length - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 0;
}

// The system's own description, read once.
struct DEVICE_TEXTS {
    char model[OV_DEVICE_TEXT_MAX + 1];          // kernel name
    char system_version[OV_DEVICE_TEXT_MAX + 1]; // kernel release
    char name[OV_DEVICE_TEXT_MAX + 1];           // host name
    char hardware[OV_DEVICE_TEXT_MAX + 1];       // machine identifier
};

static const DEVICE_TEXTS &device_texts(void)
{
    // A function-local static is initialised once even when several threads arrive together. If
    // uname fails, the value-initialised fields stay empty strings.
    static const DEVICE_TEXTS texts = [] {
        DEVICE_TEXTS t{};
        struct utsname u;
        if (uname(&u) == 0) {
            copy_cut(t.model, sizeof t.model, u.sysname);
            copy_cut(t.system_version, sizeof t.system_version, u.release);
            copy_cut(t.name, sizeof t.name, u.nodename);
            copy_cut(t.hardware, sizeof t.hardware, u.machine);
        }
        return t;
    }();
    return texts;
}

int get_version(char *buffer, uint32_t length)
{
    return copy_cut(buffer, length, OV_ENGINE_VERSION);
}

uint32_t get_product_id(void)
{
    return OV_PRODUCT_ID;
}

uint32_t get_product_flag(void)
{
    return OV_PRODUCT_FLAG;
}

int get_partner_id(char *buffer, uint32_t length)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(OV_PARTNER_ID));
    return copy_cut(buffer, length, text);
}

int ov_get_os(char *buffer, uint32_t length)
{
    // A small buffer is refused rather than filled with a cut text, because the copy below assumes
    // 64 bytes whatever length says.
    if (!buffer || length < OV_OS_TEXT_MIN_BUFFER)
        return OV_ERR_GENERIC;
    const DEVICE_TEXTS &t = device_texts();
    // Room for 63 characters, the underscore, 63 more and the zero: exactly 128 bytes. The joined
    // text is then cut to 63 characters.
    char text[2 * (OV_DEVICE_TEXT_MAX + 1)];
    std::snprintf(text, sizeof text, "%s_%s", t.model, t.system_version);
    return copy_cut(buffer, OV_DEVICE_TEXT_MAX + 1, text);
}

int ov_get_device_name(char *buffer, uint32_t length)
{
    return copy_cut(buffer, length, device_texts().name);
}

int ov_get_hardware_version(char *buffer, uint32_t length)
{
    return copy_cut(buffer, length, device_texts().hardware);
}

void ov_compute_screen_size(const OV_HOST_CONFIG *config, const char *hardware_model,
                            int32_t *width, int32_t *height)
{
    *width = 0;
    *height = 0;
    // Tested before the model override, so an "iPad3" model without a scale still gives 0 x 0.
    double scale = config->screen_scale;
    if (scale <= 0)
        return;
    if (std::strncmp(hardware_model, "iPad3", 5) == 0)
        scale = 2;
    // A 320 x 480 frame at scale 2 gives 640 x 960 in portrait and 960 x 640 otherwise. Fractions
    // of a pixel are dropped by the casts.
    double w = config->frame_width * scale;
    double h = config->frame_height * scale;
    *width = static_cast<int32_t>(config->portrait ? w : h);
    *height = static_cast<int32_t>(config->portrait ? h : w);
}

int ov_get_screen_size(int32_t *width, int32_t *height)
{
    struct SIZE {
        int32_t w, h;
    };
    // Computed once: a configuration set after the first call no longer changes the size.
    static const SIZE size = [] {
        SIZE s;
        ov_compute_screen_size(&g_config, device_texts().hardware, &s.w, &s.h);
        return s;
    }();
    if (width)
        *width = size.w;
    if (height)
        *height = size.h;
    return 0;
}

const char *get_imei(void)
{
    // The host operation table's flag marks the copy as taken; a test that
    // resets the table takes a fresh copy of the configuration.
    static char imei[OV_DEVICE_TEXT_MAX + 1];
    static std::mutex lock;
    // Held across both the flag test and the copy, so two first callers cannot fill the buffer at
    // the same time.
    std::lock_guard<std::mutex> guard(lock);
    if (!ov_host_imei_cached()) {
        std::snprintf(imei, sizeof imei, "%s", g_config.imei);
        ov_host_set_imei_cached(true);
    }
    // The pointer refers to the static buffer, so the caller must not free it. An empty text is
    // reported as null.
    return imei[0] ? imei : nullptr;
}

bool ov_is_ipad3(void)
{
    struct utsname u;
    if (uname(&u) != 0)
        return false;
    // Only the first four characters of the release count, so "10.3.1" matches as well. On Linux
    // sysname is "Linux" and the answer is false.
    return strcasecmp(u.sysname, "Darwin") == 0 && std::strncmp(u.release, "10.3", 4) == 0;
}

static const uint8_t *link_address(const struct ifaddrs *ifa)
{
    // getifaddrs lists an interface once per address and may give a null address, so entries of
    // other families are passed over here.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET || !ifa->ifa_name)
        return nullptr;
    const struct sockaddr_ll *ll = reinterpret_cast<const struct sockaddr_ll *>(ifa->ifa_addr);
    return ll->sll_halen == 6 ? ll->sll_addr : nullptr;
}

static bool all_zero(const uint8_t *address)
{
    static const uint8_t zero[6] = {};
    return std::memcmp(address, zero, 6) == 0;
}

int ov_pick_hardware_address(const struct ifaddrs *list, const char *wifi_interface,
                             const char *skipped_interface, uint8_t address[6])
{
    static const uint8_t virtual_adapter[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
    // First pass: the named Wi-Fi interface wins wherever it stands in the list. An empty name
    // matches no interface and leaves the choice to the second pass.
    for (const struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        const uint8_t *mac = link_address(ifa);
        if (mac && std::strcmp(ifa->ifa_name, wifi_interface) == 0 && !all_zero(mac)) {
            std::memcpy(address, mac, 6);
            return 0;
        }
    }
    for (const struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        const uint8_t *mac = link_address(ifa);
        if (!mac || std::strcmp(ifa->ifa_name, skipped_interface) == 0)
            continue;
        // The OR is zero only when all three leading bytes are, which also drops the loopback's
        // all-zero address. The Wi-Fi pass is less strict: it refuses only six zero bytes.
        if ((mac[0] | mac[1] | mac[2]) == 0 || std::memcmp(mac, virtual_adapter, 6) == 0)
            continue;
        std::memcpy(address, mac, 6);
        return 0;
    }
    return OV_ERR_NO_HARDWARE_ADDRESS;
}

int get_physical_address(uint8_t *address, uint32_t *length)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return OV_ERR_NO_HARDWARE_ADDRESS;
    int ret = ov_pick_hardware_address(list, g_config.wifi_interface, g_config.skipped_interface,
                                       address);
    // The pick copied the bytes out, so the list can go whether or not an address was found.
    freeifaddrs(list);
    if (ret == 0)
        *length = 6;
    return ret;
}
