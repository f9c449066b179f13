/*
 * Checks which hardware address is picked from a list of network interfaces, how screen points
 * become pixels, and what the identity queries return. The address cases walk an ifaddrs chain
 * built in memory, so their results do not depend on the network cards of the machine. The screen
 * cases start from the default host configuration and override only the screen fields. The
 * identity test reads a live uname result and expects the library's texts to match it, cut to the
 * buffer size each call is given.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netpacket/packet.h>
#include <string>
#include <sys/utsname.h>
#include <vector>

#include "ov_device.h"
#include "ov_errors.h"

namespace
{

// A made-up interface list: name and link-level address per entry (an empty
// address makes an IPv4 entry instead).
class LinkLayerList
{
  public:
    // The nodes hold raw pointers into the four vectors, so the vectors get their final size here
    // and must not grow later. A copy of the object would still point into the source's buffers.
    LinkLayerList(std::vector<std::pair<std::string, std::vector<uint8_t>>> entries)
        : entries_(std::move(entries)), nodes_(entries_.size()), lls_(entries_.size()),
          ins_(entries_.size())
    {
        for (size_t i = 0; i < entries_.size(); ++i) {
            ifaddrs &n = nodes_[i];
            // The interface flags stay 0, so an entry can be told apart by its name and address
            // only.
            std::memset(&n, 0, sizeof n);
            n.ifa_name = entries_[i].first.data();
            n.ifa_next = i + 1 < entries_.size() ? &nodes_[i + 1] : nullptr;
            const auto &mac = entries_[i].second;
            if (mac.empty()) {
                ins_[i].sin_family = AF_INET;
                n.ifa_addr = reinterpret_cast<sockaddr *>(&ins_[i]);
                continue;
            }
            sockaddr_ll &ll = lls_[i];
            std::memset(&ll, 0, sizeof ll);
            ll.sll_family = AF_PACKET;
            ll.sll_halen = static_cast<unsigned char>(mac.size());
            // sll_addr has room for 8 bytes, which the 8-byte "ib0" address fills exactly; a
            // longer one would overrun it.
            std::memcpy(ll.sll_addr, mac.data(), mac.size());
            n.ifa_addr = reinterpret_cast<sockaddr *>(&ll);
        }
    }
    // An empty list is a null head, as in a chain from getifaddrs.
    const ifaddrs *head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

  private:
    // Must be declared first: members are initialised in this order, and the other three take
    // their size from the entries already moved in here.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_;
    std::vector<ifaddrs> nodes_;
    std::vector<sockaddr_ll> lls_;
    std::vector<sockaddr_in> ins_;
};

} // namespace

// "wlan0" is the preferred interface and "en1" the skipped one. In the first case wlan0 wins
// although eth0 comes earlier and is usable; in the second there is no wlan0, and five entries are
// passed over before eth1 gives its address.
TEST(OvDevice, HardwareAddressWalk)
{
    const std::vector<uint8_t> zero = {0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> vmware = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
    const std::vector<uint8_t> a = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
    const std::vector<uint8_t> b = {0xF0, 0x18, 0x98, 0x01, 0x02, 0x03};
    struct {
        const char *what;
        LinkLayerList list;
        int ret;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"wifi interface first", {{{"lo", zero}, {"eth0", a}, {"wlan0", b}}}, 0, b},
        {"walk skips loopback, skipped name, zero prefix, virtual adapter",
         {{{"lo", zero},
           {"en1", a},
           {"tap0", {0, 0, 0, 9, 9, 9}},
           {"vmnet1", vmware},
           {"eth0", {}},
           {"eth1", b}}},
         0,
         b},
        {"all-zero wifi address is not used", {{{"wlan0", zero}, {"eth0", a}}}, 0, a},
        {"address of other length ignored", {{{"ib0", {1, 2, 3, 4, 5, 6, 7, 8}}}}, 1724, {}},
        {"nothing usable", {{{"lo", zero}, {"en1", a}}}, 1724, {}},
        {"empty list", {{}}, 1724, {}},
    };
    for (const auto &c : cases) {
        uint8_t out[6] = {};
        EXPECT_EQ(ov_pick_hardware_address(c.list.head(), "wlan0", "en1", out), c.ret) << c.what;
        if (c.ret == 0) {
            EXPECT_EQ(std::vector<uint8_t>(out, out + 6), c.expected) << c.what;
        }
    }
}

// Each side is points times scale, and landscape swaps them: 768 x 1024 at scale 2 gives 1536 x
// 2048, or 2048 x 1536 when portrait is false. The model forces scale 2 only over a scale that is
// not 0.
TEST(OvDevice, ScreenSize)
{
    struct {
        double scale, w, h;
        bool portrait;
        const char *model;
        int32_t ew, eh;
    } cases[] = {
        {0, 768, 1024, true, "x86_64", 0, 0}, // no scale: 0 x 0
        {1, 768, 1024, true, "x86_64", 768, 1024},
        {2, 768, 1024, true, "x86_64", 1536, 2048},
        {2, 768, 1024, false, "x86_64", 2048, 1536},
        {1, 768, 1024, true, "iPad3,4", 1536, 2048}, // forced scale 2
        {0, 768, 1024, true, "iPad3,4", 0, 0},
    };
    for (const auto &c : cases) {
        OV_HOST_CONFIG config;
        ov_default_host_config(&config);
        config.screen_scale = c.scale;
        config.frame_width = c.w;
        config.frame_height = c.h;
        config.portrait = c.portrait;
        // Starting at -1 proves that a result of 0 was really written.
        int32_t w = -1, h = -1;
        ov_compute_screen_size(&config, c.model, &w, &h);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
    EXPECT_EQ(ov_get_screen_size(nullptr, nullptr), 0);
}

TEST(OvDevice, IdentityTexts)
{
    char buf[128];
    ASSERT_EQ(get_version(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1.8.0.0");
    // The size counts the terminating zero, so 4 bytes hold "1.8".
    get_version(buf, 4);
    EXPECT_STREQ(buf, "1.8");
    get_partner_id(buf, sizeof buf);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(get_product_id(), 339967u);
    EXPECT_EQ(get_product_flag(), 0x10000000u);

    // 64 is the smallest size accepted, even though buf itself is larger; the text is cut to 63
    // characters.
    EXPECT_EQ(ov_get_os(buf, 63), OV_ERR_GENERIC);
    ASSERT_EQ(ov_get_os(buf, 64), 0);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(std::string(buf), (std::string(u.sysname) + "_" + u.release).substr(0, 63));
    ov_get_hardware_version(buf, sizeof buf);
    EXPECT_STREQ(buf, u.machine);
    ov_get_device_name(buf, 3);
    EXPECT_EQ(std::string(buf), std::string(u.nodename).substr(0, 2));
    EXPECT_FALSE(ov_is_ipad3());

    OV_HOST_CONFIG config;
    ov_default_host_config(&config);
    EXPECT_STREQ(config.imei, "976005456131156");
    EXPECT_STREQ(config.skipped_interface, "en1");
    // The field is filled to its last byte and so has no terminating zero, which the setter has to
    // notice and refuse.
    std::memset(config.wifi_interface, 'x', sizeof config.wifi_interface);
    EXPECT_EQ(ov_set_host_config(&config), OV_ERR_INVALID_ARGUMENT);
}
