// The network watch over rtnetlink in a network namespace of the test's own.
#include <gtest/gtest.h>

#include "NBAssistLayer.h"
#include "NBReply.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "net_namespace.h"

namespace
{

// A veth pair (this kernel has no dummy links) with one end named wwan0
// inside a namespace of the test's own: the default route through it is
// announced as mobile broadband, and its removal as no network.
TEST(NetlinkReachability, RouteChangesInANamespaceAreAnnounced)
{
    RUN_IN_NET_NAMESPACE({}, 20000, [] {
        ASSERT_EQ(system("ip link add wwan0 type veth peer name wwpeer && ip link set wwan0 up && "
                         "ip link set wwpeer up && ip addr add 10.77.0.2/24 dev wwan0"),
                  0);
        fnd::RunLoop::main().bindToCurrentThread();
        std::vector<int64_t> statuses;
        fnd::NotificationCenter::defaultCenter().addObserver(
            &statuses, "networkStatusChanged:", [&](const fnd::Notification &n) {
                statuses.push_back(NBNotification::parameter(n).asInt());
            });
        auto layer = NBAssistLayer::create();
        EXPECT_EQ(layer->networkStatus(), 0);
        ASSERT_EQ(system("ip route add default via 10.77.0.1 dev wwan0"), 0);
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return !statuses.empty() && statuses.back() == 2; }));
        EXPECT_EQ(layer->networkStatus(), 2);
        ASSERT_EQ(system("ip route del default"), 0);
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return statuses.back() == 0; }));
    });
}

} // namespace
