// Device identity: engine version and product numbers, the system's model,
// name and version, the screen size, the IMEI text and the hardware address
// that the peer id is made from. The host configuration is set before
// gq_os_init; the values derived from it are computed on first use and kept.
#pragma once

#include <cstdint>

struct ifaddrs;

enum : int {
    OV_ERR_NO_HARDWARE_ADDRESS = 1724,
};

enum : uint32_t {
    OV_PRODUCT_ID = 339967,
    OV_PRODUCT_FLAG = 0x10000000,
    OV_PARTNER_ID = 0,
    OV_DEVICE_TEXT_MAX = 63, // device strings are cut to this many characters
    OV_OS_TEXT_MIN_BUFFER = 64,
    OV_INTERFACE_NAME_SIZE = 16,
};

#define OV_ENGINE_VERSION "1.8.0.0"
#define OV_DEFAULT_IMEI "976005456131156"

struct OV_HOST_CONFIG {
    char imei[OV_DEVICE_TEXT_MAX + 1]; // empty: the device has none
    // Screen: the application frame in points and the scale to pixels; a
    // scale of 0 means the screen gives none, and the size then reads 0 x 0.
    double screen_scale;
    double frame_width;
    double frame_height;
    bool portrait;
    // Interface names. The local address walk stops at the Wi-Fi interface on
    // Wi-Fi and at the cellular one on cellular; empty stands for the first
    // non-loopback interface. The hardware address comes from the Wi-Fi
    // interface first (when named), then from the first other interface that
    // is not skipped_interface.
    char wifi_interface[OV_INTERFACE_NAME_SIZE];
    char cellular_interface[OV_INTERFACE_NAME_SIZE];
    char skipped_interface[OV_INTERFACE_NAME_SIZE];
};

// Defaults: IMEI "976005456131156", no screen scale, Wi-Fi and cellular
// interfaces unnamed, skipped interface "en1".
void ov_default_host_config(OV_HOST_CONFIG *config);
// 1624 when a text field is not terminated within its array.
int ov_set_host_config(const OV_HOST_CONFIG *config);
// A copy of the configuration in force.
void ov_get_host_config(OV_HOST_CONFIG *config);

// Strings are cut to the buffer (length - 1 characters and a zero).
int get_version(char *buffer, uint32_t length);
uint32_t get_product_id(void);
uint32_t get_product_flag(void);
int get_partner_id(char *buffer, uint32_t length);
// "<model>_<system version>"; -1 for a buffer under 64 bytes.
int ov_get_os(char *buffer, uint32_t length);
int ov_get_device_name(char *buffer, uint32_t length);
int ov_get_hardware_version(char *buffer, uint32_t length);
// Either out may be null.
int ov_get_screen_size(int32_t *width, int32_t *height);
// The cached IMEI text, or null when the device has none.
const char *get_imei(void);
bool ov_is_ipad3(void);

// The 6-byte hardware address; OV_ERR_NO_HARDWARE_ADDRESS when none is found.
int get_physical_address(uint8_t *address, uint32_t *length);

// The pieces above, separate from the system so that tests can feed them.
// Picks the hardware address from an interface list: the Wi-Fi interface's
// link-level address, else the first link-level address of another interface
// that is not the skipped one, does not begin with three zero bytes and is
// not the virtual adapter 00:50:56:C0:00:01. Never an all-zero address.
int ov_pick_hardware_address(const struct ifaddrs *list, const char *wifi_interface,
                             const char *skipped_interface, uint8_t address[6]);
// Frame times scale, swapped unless portrait; a model beginning with "iPad3"
// forces the scale to 2; 0 x 0 without a scale.
void ov_compute_screen_size(const OV_HOST_CONFIG *config, const char *hardware_model,
                            int32_t *width, int32_t *height);
