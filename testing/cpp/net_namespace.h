// Runs part of a test in a forked child inside a network namespace of its
// own: only a loopback device, up, carrying 127.0.0.1 and the private
// addresses the test asks for. Servers the child starts on those addresses
// are reachable from the child alone, and no packet can leave the machine,
// so tests of local-network behaviour (10.x, 172.16.x, 192.168.x hosts) run
// over real sockets. Creating a namespace needs the right to (root, or
// CAP_SYS_ADMIN); where that is refused the caller skips.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

enum NetNamespaceStatus {
    NET_NS_RAN,          // the function ran; exit_code is what it returned
    NET_NS_NOT_ALLOWED,  // no network namespaces here (not permitted or not built)
    NET_NS_SETUP_FAILED, // namespace made, but lo or an address could not be set up
    NET_NS_TIMED_OUT,    // the child was killed at the time limit
    NET_NS_DIED,         // the child ended without reporting (a crash)
};

struct NetNamespaceResult {
    NetNamespaceStatus status = NET_NS_DIED;
    int exit_code = -1;
    std::string message; // why, for every status but NET_NS_RAN
};

// Forks a child that enters a fresh network namespace, brings lo up, adds
// each address ("10.23.0.1/32") to it and runs fn. The child leads a process
// group of its own: whatever it starts is killed with it when it ends or
// when timeout_ms have passed. Call it before the test starts threads.
NetNamespaceResult run_in_net_namespace(const std::vector<std::string> &addresses, int timeout_ms,
                                        const std::function<int()> &fn);

// A local network inside the namespace: a veth pair, both ends up; the
// client's end ("wlan0") holds client, the other ("lanhost0") every host
// address, all of one private subnet of prefix bits. Multicast
// (239.0.0.0/8) leaves through the client's end, and the default route goes
// through gateway, an address of the subnet that nobody holds, so that the
// network watch sees Wi-Fi. Nothing else is linked: no packet leaves.
struct NetNamespaceLan {
    std::string client;
    std::vector<std::string> hosts;
    std::string gateway;
    int prefix = 28;
};

NetNamespaceResult run_in_lan_namespace(const NetNamespaceLan &lan, int timeout_ms,
                                        const std::function<int()> &fn);

// For a GoogleTest body: runs the callable given last (which may use
// assertions) in the namespace; skips the test where namespaces are not allowed and fails it
// when body failed, hung or the namespace could not be set up. The child's
// failure messages appear in the test's output.
#define RUN_IN_NET_NAMESPACE(addresses, timeout_ms, ...)                                           \
    NIMBRA_RUN_IN_NAMESPACE_(run_in_net_namespace, addresses, timeout_ms, __VA_ARGS__)

// The same over the local network of run_in_lan_namespace.
#define RUN_IN_LAN_NAMESPACE(lan, timeout_ms, ...)                                                 \
    NIMBRA_RUN_IN_NAMESPACE_(run_in_lan_namespace, lan, timeout_ms, __VA_ARGS__)

// Both of the above: runner is run_in_net_namespace or run_in_lan_namespace.
#define NIMBRA_RUN_IN_NAMESPACE_(runner, setup, timeout_ms, ...)                                   \
    do {                                                                                           \
        NetNamespaceResult ns_result_ = runner(setup, timeout_ms, [&] {                            \
            (__VA_ARGS__)();                                                                       \
            return ::testing::Test::HasFailure() ? 1 : 0;                                          \
        });                                                                                        \
        if (ns_result_.status == NET_NS_NOT_ALLOWED)                                               \
            GTEST_SKIP() << ns_result_.message;                                                    \
        ASSERT_EQ(ns_result_.status, NET_NS_RAN) << ns_result_.message;                            \
        EXPECT_EQ(ns_result_.exit_code, 0) << "the part run in the network namespace failed";      \
    } while (0)
