// The network watch: the status from the route tables of a scratch /proc
// and /sys, the change handling and its notice.
#include <gtest/gtest.h>

#include "NBAssistLayer.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "QZAlertView.h"
#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "temp_dir.h"

namespace
{

// The heading of /proc/net/route, whose columns are split by tabs. Addresses in the rows are hex
// with the bytes reversed on a little-endian machine: 0100A8C0 is 192.168.0.1.
const char kRouteHead[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
// A row of /proc/net/ipv6_route with an all-zero destination and prefix, like a real default
// route, but its flags 00200200 lack the up bit 1, so lo must not be taken for the interface.
const char kV6Unreachable[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";

TEST(DefaultRoute, TheUpDefaultRouteNamesTheInterface)
{
    struct Case {
        std::string route, ipv6, iface;
    } cases[] = {
        {kRouteHead, kV6Unreachable, ""},
        {std::string(kRouteHead) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n", "", ""},
        {std::string(kRouteHead) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                                   "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\n",
         "", "wlan0"},
        {std::string(kRouteHead) + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\n", "",
         ""}, // down
        {kRouteHead,
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
         "fe800000000000000000000000000001 00000400 00000001 00000000 00450003 wwp0s20\n",
         "wwp0s20"},
        {"garbage", "short line", ""},
    };
    // A route counts when its destination is zero and its up bit is set: flags 0003 name wlan0,
    // 0002 names nothing, and the subnet route 0000A8C0 is passed over. With no default route in
    // the IPv4 table the IPv6 one decides, and lines that cannot be read give an empty name.
    for (const Case &c : cases)
        EXPECT_EQ(NBDefaultRouteInterface(c.route, c.ipv6), c.iface) << c.route << c.ipv6;
}

TEST(NetlinkReachability, TheDeviceKindGivesTheStatus)
{
    TempDir root;
    // The watch reads below the two roots it is given, so the test can write its own tables. None
    // exist yet, and missing tables count as no network, 0.
    NBNetlinkReachability watch(root.file("proc"), root.file("sys"));
    EXPECT_EQ(watch.currentStatus(), 0);
    // Writes a table with one default route through iface, its flags 0003 meaning up and through a
    // gateway.
    auto route_through = [&](const std::string &iface) {
        root.write("proc/net/route", std::string(kRouteHead) + iface +
                                         "\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\n");
    };
    route_through("eth0");
    root.write("sys/class/net/eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n");
    EXPECT_EQ(watch.currentStatus(), 1);
    route_through("usb0");
    // The name usb0 says nothing about the kind of link; DEVTYPE=wwan makes it mobile, 2, where
    // eth0 without a DEVTYPE line gave 1.
    root.write("sys/class/net/usb0/uevent", "DEVTYPE=wwan\nINTERFACE=usb0\n");
    EXPECT_EQ(watch.currentStatus(), 2);
    // No uevent file is written for wwan1, so here the name alone has to give 2.
    route_through("wwan1");
    EXPECT_EQ(watch.currentStatus(), 2);
}

// Collects the announced statuses in order for as long as it lives. The observer captures this, so
// the destructor has to remove it, or a later notice would write into a dead object.
struct Notices {
    std::vector<int64_t> statuses;
    Notices()
    {
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "networkStatusChanged:", [this](const fnd::Notification &n) {
                statuses.push_back(NBNotification::parameter(n).asInt());
            });
    }
    ~Notices() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
};

// A source whose status the test sets by hand. start() drops the callback, so a change reaches the
// layer only when the test calls handleNetworkChange() itself.
struct SwitchedReachability : NBReachability {
    int32_t status = 1;
    int32_t currentStatus() override { return status; }
    void start(std::function<void()>) override {}
};

TEST(AssistLayer, OnlyAChangedStatusIsAnnounced)
{
    Notices notices;
    auto reach = std::make_shared<SwitchedReachability>();
    auto layer = NBAssistLayer::create(reach);
    reach->status = 1;
    layer->handleNetworkChange();
    layer->handleNetworkChange();
    reach->status = 2;
    EXPECT_EQ(layer->networkStatus(), 2); // asked afresh, before any notice
    layer->handleNetworkChange();
    reach->status = 0;
    layer->handleNetworkChange();
    // Status 1 is handled twice but listed once. Reading 2 through networkStatus() does not use up
    // the change: the next handleNetworkChange() still announces it.
    EXPECT_EQ(notices.statuses, (std::vector<int64_t>{1, 2, 0}));
}

// A network notice that the change made outdated closes ("无网络连接" when
// the network comes back); any other box stays.
TEST(AssistLayer, AChangeClosesAnOutdatedNetworkNotice)
{
    QZFramework::getObj().initPropertyOfType(QZFramework::QZ_SERVICE_MESSAGE_BOX);
    auto reach = std::make_shared<SwitchedReachability>();
    auto layer = NBAssistLayer::create(reach);
    reach->status = 0;
    layer->handleNetworkChange();
    // With the status at 0, code 104 puts up the box titled "无网络连接", which the change to 1 then
    // has to take down.
    NBMessageDescription::showDescriptionByCode(104);
    ASSERT_TRUE(QZCommonKits::getCurrentMessageBox());
    EXPECT_EQ(QZCommonKits::getCurrentMessageBox()->title(), "无网络连接");
    reach->status = 1;
    layer->handleNetworkChange();
    EXPECT_FALSE(QZCommonKits::getCurrentMessageBox());

    QZCommonKits::MessageBox(std::string("正文"), std::string("其他提示"));
    reach->status = 2;
    layer->handleNetworkChange();
    ASSERT_TRUE(QZCommonKits::getCurrentMessageBox());
    EXPECT_TRUE(QZCommonKits::getCurrentMessageBox()->isVisible());
    // The current box is reached through static calls and outlives this test, so it is closed here
    // and not left for the next test to find.
    QZCommonKits::killCurrentMessageBox();
}

} // namespace
