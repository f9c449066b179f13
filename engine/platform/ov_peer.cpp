/*
 * Builds this peer's id on demand and caches it, and packs and tests the capability byte. A read
 * takes the lock and, until a valid id is stored, tries the hardware address, then the IMEI text,
 * then a fixed fallback that is not kept as valid. Setting an id overwrites the cached text under
 * the same lock, while the capability byte lives in an atomic outside it.
 */
#include "ov_peer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ov_device.h"
#include "ov_net.h"

static std::mutex g_peer_lock;
static char g_peerid[OV_PEERID_LEN + 1];
static bool g_peerid_valid;
// -1 lies outside the byte range and marks a value not computed yet.
static std::atomic<int> g_capability{-1};

enum { PEERID_FROM_ADDRESS = 0, PEERID_FROM_IMEI = 1 };

int ov_make_peerid(const uint8_t *address, uint32_t address_length, const char *imei,
                   char id[OV_PEERID_LEN + 1])
{
    std::memset(id, 0, OV_PEERID_LEN + 1);
    if (address && address_length == 6) {
        std::snprintf(id, OV_PEERID_LEN + 1, "%02X%02X%02X%02X%02X%02X003V", address[0], address[1],
                      address[2], address[3], address[4], address[5]);
        // An address of six zero bytes counts as no address; the IMEI branch or the fallback then
        // overwrites the text just printed.
        if (std::strncmp(id, "000000000000", 12) != 0)
            return PEERID_FROM_ADDRESS;
    }
    if (imei) {
        std::snprintf(id, OV_PEERID_LEN + 1, "%.16s", imei);
        // Short texts are padded with "3" to the full length.
        size_t len = std::strlen(id);
        // The text "12345" gets eleven "3"s, the last of which the "V" replaces. At 15 characters
        // the "V" alone fills the gap; at 16 it replaces the last character.
        if (len <= OV_PEERID_LEN - 2)
            std::memset(id + len, '3', OV_PEERID_LEN - len);
        id[OV_PEERID_LEN - 1] = 'V';
        id[OV_PEERID_LEN] = 0;
        return PEERID_FROM_IMEI;
    }
    std::snprintf(id, OV_PEERID_LEN + 1, "333333333333003V");
    return OV_ERR_PEERID_INVALID;
}

// Reads g_peerid, so the caller must hold g_peer_lock. A length of 16 copies the characters
// without the terminating zero; 17 includes it.
static void copy_out(char *buffer, uint32_t length)
{
    if (buffer && length)
        std::memcpy(buffer, g_peerid, length < OV_PEERID_LEN + 1 ? length : OV_PEERID_LEN + 1);
}

int get_peerid(char *buffer, uint32_t length)
{
    std::lock_guard<std::mutex> guard(g_peer_lock);
    if (!g_peerid_valid) {
        uint8_t address[6];
        uint32_t address_length = 0;
        bool have_address = get_physical_address(address, &address_length) == 0;
        int made =
            ov_make_peerid(have_address ? address : nullptr, address_length, get_imei(), g_peerid);
        // The fallback leaves this false, so the next call looks up the address and the IMEI
        // again.
        g_peerid_valid = made != OV_ERR_PEERID_INVALID;
        if (made == PEERID_FROM_IMEI) {
            copy_out(buffer, length);
            return 0;
        }
    }
    copy_out(buffer, length);
    return g_peerid_valid && length >= OV_PEERID_LEN ? 0 : OV_ERR_PEERID_INVALID;
}

int set_peerid(const char *text, uint32_t length)
{
    std::lock_guard<std::mutex> guard(g_peer_lock);
    uint32_t n = length < OV_PEERID_LEN ? length : OV_PEERID_LEN;
    std::memcpy(g_peerid, text, n);
    // On a cleared id, "ABC" becomes "ABC", twelve "0"s and "V"; over a full id, the characters
    // after "ABC" stay as they were.
    if (strnlen(g_peerid, OV_PEERID_LEN) < OV_PEERID_LEN) {
        for (uint32_t i = 0; i < OV_PEERID_LEN; ++i)
            if (g_peerid[i] == 0)
                g_peerid[i] = '0';
    }
    g_peerid[OV_PEERID_LEN - 1] = 'V';
    g_peerid[OV_PEERID_LEN] = 0;
    g_peerid_valid = true;
    return 0;
}

uint8_t get_peer_capability(void)
{
    int cap = g_capability.load();
    if (cap < 0) {
        cap = OV_CAP_OWN | (ov_is_in_nat(ov_get_local_ip()) ? OV_CAP_NATED : 0);
        g_capability.store(cap);
    }
    return static_cast<uint8_t>(cap);
}

int set_peer_capability(uint8_t *capability, int nated, int flag1, int same_nat, int flag3, int cdn,
                        int flag5, int new_udt)
{
    *capability = static_cast<uint8_t>((nated ? OV_CAP_NATED : 0) | (flag1 ? OV_CAP_FLAG1 : 0) |
                                       (same_nat ? OV_CAP_SAME_NAT : 0) |
                                       (flag3 ? OV_CAP_FLAG3 : 0) | (cdn ? OV_CAP_CDN : 0) |
                                       (flag5 ? OV_CAP_FLAG5 : 0) | (new_udt ? OV_CAP_NEW_UDT : 0));
    return 0;
}

bool is_nated(uint8_t capability)
{
    return capability & OV_CAP_NATED;
}

bool is_same_nat(uint8_t capability)
{
    return capability & OV_CAP_SAME_NAT;
}

bool is_cdn(uint8_t capability)
{
    return capability & OV_CAP_CDN;
}

bool is_support_new_udt(uint8_t capability)
{
    return capability & OV_CAP_NEW_UDT;
}

void ov_peer_reset(void)
{
    std::lock_guard<std::mutex> guard(g_peer_lock);
    std::memset(g_peerid, 0, sizeof g_peerid);
    g_peerid_valid = false;
    g_capability.store(-1);
}
