/*
 * Tests the network helpers without needing a real network setup: the interface walk gets a
 * made-up list, the prompt-page check gets literal replies, and the bring-up is stepped by hand.
 * The local address, network type, interface names, gateways and connection status are
 * process-wide state. Tests that change them therefore finish by zeroing, emptying or
 * uninitialising them, so that the order in which tests run does not matter.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <string>
#include <vector>

#include "ov_device.h"
#include "ov_net.h"

// The result is in network byte order, the same form that sin_addr holds, so addresses can be
// compared without conversion.
static uint32_t ip(const char *text)
{
    return inet_addr(text);
}

TEST(OvNet, PrivateAddressRanges)
{
    struct {
        const char *addr;
        bool nat;
    } cases[] = {
        {"10.0.0.1", true},        {"10.255.255.255", true}, {"11.0.0.1", false},
        {"172.16.0.0", true},      {"172.31.255.255", true}, {"172.32.0.0", false},
        {"172.15.255.255", false}, {"192.168.0.1", true},    {"192.169.0.1", false},
        {"8.8.8.8", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ov_is_in_nat(ip(c.addr)), c.nat) << c.addr;
}

TEST(OvNet, SetLocalIpReplacesCache)
{
    ov_set_local_ip(ip("192.0.2.7"));
    EXPECT_EQ(ov_get_local_ip(), ip("192.0.2.7"));
    ov_set_local_ip(ip("192.0.2.8"));
    EXPECT_EQ(ov_get_local_ip(), ip("192.0.2.8"));
    ov_set_local_ip(0);
}

// A made-up interface list for the walk.
class InterfaceList
{
  public:
    // The new entry is filled through a reference that is good only until the next add, which may
    // move the entries.
    void add(const char *name, const char *addr, const char *mask, unsigned flags = IFF_UP)
    {
        Entry &e = entries_.emplace_back();
        e.name = name;
        e.addr.sin_family = AF_INET;
        e.addr.sin_addr.s_addr = ip(addr);
        e.mask.sin_family = AF_INET;
        e.mask.sin_addr.s_addr = ip(mask);
        e.flags = flags;
    }
    // Rebuilds the chain on each call. The pointers lead into both vectors, so the result is valid
    // only until the next add or list call or the end of this object.
    const ifaddrs *list()
    {
        // Sized in full before any address is taken; growing the vector inside the loop could move
        // the nodes and leave ifa_next dangling.
        links_.assign(entries_.size(), ifaddrs{});
        for (size_t i = 0; i < entries_.size(); ++i) {
            links_[i].ifa_name = entries_[i].name.data();
            links_[i].ifa_flags = entries_[i].flags;
            links_[i].ifa_addr = reinterpret_cast<sockaddr *>(&entries_[i].addr);
            links_[i].ifa_netmask = reinterpret_cast<sockaddr *>(&entries_[i].mask);
            links_[i].ifa_next = i + 1 < entries_.size() ? &links_[i + 1] : nullptr;
        }
        return links_.empty() ? nullptr : links_.data();
    }

  private:
    struct Entry {
        std::string name;
        sockaddr_in addr{};
        sockaddr_in mask{};
        unsigned flags = 0;
    };
    std::vector<Entry> entries_;
    std::vector<ifaddrs> links_;
};

// Reads the current configuration first so that only the two names change. A null name is stored
// as an empty one.
static void set_interface_names(const char *wifi, const char *cellular)
{
    OV_HOST_CONFIG config;
    ov_get_host_config(&config);
    std::snprintf(config.wifi_interface, sizeof config.wifi_interface, "%s", wifi ? wifi : "");
    std::snprintf(config.cellular_interface, sizeof config.cellular_interface, "%s",
                  cellular ? cellular : "");
    ASSERT_EQ(ov_set_host_config(&config), 0);
}

TEST(OvNet, InterfaceWalkStopsAtConfiguredInterface)
{
    InterfaceList ifs;
    ifs.add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK);
    ifs.add("wwan0", "10.20.0.5", "255.255.0.0");
    ifs.add("wlan0", "192.168.1.20", "255.255.255.0");
    ifs.add("docker0", "172.17.0.1", "255.255.0.0");
    struct {
        const char *wifi, *cellular;
        uint32_t type;
        bool netmask;
        const char *expected;
    } cases[] = {
        {"wlan0", "wwan0", OV_NET_TYPE_WIFI, false, "192.168.1.20"},
        {"wlan0", "wwan0", OV_NET_TYPE_CELLULAR, false, "10.20.0.5"},
        {"wlan0", "wwan0", OV_NET_TYPE_WIFI, true, "255.255.255.0"},
        // Not exactly one type, or no matching name: the last non-loopback one.
        {"wlan0", "wwan0", OV_NET_TYPE_WIFI | OV_NET_TYPE_WAP, false, "172.17.0.1"},
        {"wlan0", "wwan0", 0, false, "172.17.0.1"},
        {"eth9", "wwan0", OV_NET_TYPE_WIFI, false, "172.17.0.1"},
        {"wlan0", "wwan0", OV_NET_TYPE_CELLULAR, true, "255.255.0.0"},
        // Empty names stand for the first non-loopback interface.
        {"", "", OV_NET_TYPE_WIFI, false, "10.20.0.5"},
        {nullptr, nullptr, OV_NET_TYPE_CELLULAR, false, "10.20.0.5"},
    };
    for (const auto &c : cases) {
        set_interface_names(c.wifi, c.cellular);
        EXPECT_EQ(ov_walk_interfaces(ifs.list(), c.type, c.netmask), ip(c.expected))
            << (c.wifi ? c.wifi : "null") << " type " << c.type << " mask " << c.netmask;
    }
    // Leaves both names empty for the tests that follow.
    set_interface_names(nullptr, nullptr);

    InterfaceList only_loopback;
    only_loopback.add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK);
    // Loopback is not used even as a last resort: with nothing else in the list the answer is 0,
    // as it is for a null list.
    EXPECT_EQ(ov_walk_interfaces(only_loopback.list(), OV_NET_TYPE_WIFI, false), 0u);
    EXPECT_EQ(ov_walk_interfaces(nullptr, OV_NET_TYPE_WIFI, false), 0u);
}

TEST(OvNet, NetmaskOnlyOnWifi)
{
    ov_set_net_type(OV_NET_TYPE_CELLULAR);
    EXPECT_EQ(ov_get_local_netmask(), 0u);
    ov_set_net_type(0);
}

// The callback receives no user pointer, so it reports to the test through these globals.
static int g_callbacks;
static int32_t g_cb_ap;
static uint32_t g_cb_type;
static void on_network(int32_t ap_id, int32_t result, uint32_t type)
{
    ++g_callbacks;
    g_cb_ap = ap_id;
    g_cb_type = type;
    EXPECT_EQ(result, 0);
}

TEST(OvNet, BringUpStatesAndCallback)
{
    g_callbacks = 0;
    // Begins from the uninitialised state, because a bring-up that is already under way would be
    // handled as a second one.
    ov_uninit_network();
    ov_set_net_type(OV_NET_TYPE_WIFI);
    EXPECT_EQ(ov_init_network(-1, on_network), 0);
    EXPECT_EQ(ov_get_network_status(), OV_NET_STATUS_CONNECTING);
    EXPECT_EQ(ov_get_net_type(), 0u); // reset by the bring-up
    EXPECT_EQ(ov_is_net_ok(), 0);
    // Set again after the bring-up has zeroed it. The value has to survive the second bring-up and
    // then reach the callback.
    ov_set_net_type(OV_NET_TYPE_WIFI);
    // A second bring-up while connecting changes only the access-point id.
    EXPECT_EQ(ov_init_network(5, nullptr), 0);
    EXPECT_EQ(ov_get_net_type(), OV_NET_TYPE_WIFI);
    // Completes the connection and calls the callback. It reports id 5 from the second bring-up,
    // yet the function from the first, since the null passed second did not replace it.
    ov_check_net_connection_result();
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(g_cb_ap, 5);
    EXPECT_EQ(g_cb_type, OV_NET_TYPE_WIFI);
    EXPECT_EQ(ov_get_network_status(), OV_NET_STATUS_CONNECTED);
    EXPECT_EQ(ov_is_net_ok(), 1);
    ov_check_net_connection_result(); // only while connecting
    EXPECT_EQ(g_callbacks, 1);
    ov_uninit_network();
    EXPECT_EQ(ov_get_network_status(), OV_NET_STATUS_NONE);
    EXPECT_EQ(ov_get_net_type(), 0u);
    EXPECT_EQ(ov_is_net_ok(), 0);
}

TEST(OvNet, WapPromptPage)
{
    // A prompt page needs both status 200 and the WML type. The reply that stops right after the
    // type, with no line end, still counts; the one that stops before any value does not.
    struct {
        const char *reply;
        bool prompt;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", false},
        {"HTTP/1.1 302 Found\r\nContent-Type: text/vnd.wap.wml\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_cmwap_prompt_page(c.reply, static_cast<uint32_t>(strlen(c.reply))), c.prompt)
            << c.reply;
    const char *page = cases[0].reply;
    // The status line takes 17 bytes and the header name with its colon 13, so 30 bytes stop just
    // before the value.
    EXPECT_FALSE(is_cmwap_prompt_page(page, 30)); // the header lies beyond the length
    EXPECT_FALSE(is_cmwap_prompt_page(nullptr, 10));
    // The value is read up to 63 characters.
    std::string late =
        "HTTP/1.1 200 OK\r\nContent-Type:" + std::string(60, ' ') + "vnd.wap.wml\r\n";
    // The 60 spaces use up most of the 63 characters, leaving room for just "vnd", so the type is
    // not recognised.
    EXPECT_FALSE(is_cmwap_prompt_page(late.c_str(), static_cast<uint32_t>(late.size())));
}

TEST(OvNet, NoGatewayConfiguredMeansNoProxy)
{
    ov_set_wap_gateways(nullptr, 0);
    // Both start at 1 to show that the call writes the zeros itself.
    uint32_t addr = 1;
    uint16_t port = 1;
    EXPECT_EQ(ov_get_proxy(&addr, &port), 0);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(ov_get_proxy(nullptr, nullptr), 0);
}

TEST(OvNet, NoProbeGatewayTakesSecondAtOnce)
{
    // Two different addresses, so the result shows which entry was taken; with the no-probe type
    // it is the second.
    OV_GATEWAY gateways[2] = {{ip("192.0.2.1"), 80}, {ip("192.0.2.2"), 80}};
    ASSERT_EQ(ov_set_wap_gateways(gateways, 2), 0);
    ov_set_net_type(OV_NET_TYPE_WAP_NO_PROBE);
    uint32_t addr = 0;
    uint16_t port = 0;
    ov_get_proxy(&addr, &port);
    EXPECT_EQ(addr, ip("192.0.2.2"));
    EXPECT_EQ(port, 80);
    ov_set_net_type(0);
    ov_set_wap_gateways(nullptr, 0);
    // The array holds two entries, so a count of 3 has to be refused before a third is read.
    EXPECT_EQ(ov_set_wap_gateways(gateways, 3), OV_ERR_INVALID_ARGUMENT);
}
