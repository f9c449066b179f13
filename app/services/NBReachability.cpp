#include "NBReachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "fnd_dispatch.h"
#include "fnd_file_manager.h"

std::string NBDefaultRouteInterface(const std::string &route, const std::string &ipv6Route)
{
    // Iface Destination Gateway Flags ...: a default route has destination 0
    // and is up (flag 1).
    std::istringstream v4(route);
    std::string line;
    std::getline(v4, line); // the heading
    while (std::getline(v4, line)) {
        std::istringstream f(line);
        std::string iface, dest, gateway, flags;
        if (f >> iface >> dest >> gateway >> flags && dest == "00000000" &&
            (std::strtoul(flags.c_str(), nullptr, 16) & 1))
            return iface;
    }
    // Destination, prefix length, source, source length, next hop, metric,
    // references, use, flags, interface; "lo" carries the unreachable default.
    std::istringstream v6(ipv6Route);
    while (std::getline(v6, line)) {
        std::istringstream f(line);
        std::string dest, plen, src, slen, hop, metric, refs, use, flags, iface;
        if (f >> dest >> plen >> src >> slen >> hop >> metric >> refs >> use >> flags >> iface &&
            dest == std::string(32, '0') && plen == "00" && iface != "lo" &&
            (std::strtoul(flags.c_str(), nullptr, 16) & 1))
            return iface;
    }
    return "";
}

NBNetlinkReachability::NBNetlinkReachability(std::string procRoot, std::string sysRoot)
    : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot))
{
}

NBNetlinkReachability::~NBNetlinkReachability()
{
    if (thread_.joinable()) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {socket_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

int32_t NBNetlinkReachability::currentStatus()
{
    std::string route, ipv6;
    fnd::readWholeFile(procRoot_ + "/net/route", &route);
    fnd::readWholeFile(procRoot_ + "/net/ipv6_route", &ipv6);
    std::string iface = NBDefaultRouteInterface(route, ipv6);
    if (iface.empty())
        return 0;
    if (iface.rfind("ww", 0) == 0)
        return 2;
    std::string uevent;
    fnd::readWholeFile(sysRoot_ + "/class/net/" + iface + "/uevent", &uevent);
    return ("\n" + uevent).find("\nDEVTYPE=wwan\n") != std::string::npos ? 2 : 1;
}

void NBNetlinkReachability::start(std::function<void()> onChange)
{
    if (thread_.joinable())
        return;
    socket_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0 || pipe2(wake_, O_CLOEXEC) != 0)
        return; // no notices: the status is still asked afresh on every read
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR;
    if (bind(socket_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return;
    onChange_ = std::move(onChange);
    thread_ = std::thread([this] { watch(); });
}

// Any link or route message may change the default route: each burst of
// them becomes one notice on the main thread, which asks afresh.
void NBNetlinkReachability::watch()
{
    char buf[8192];
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        bool changed = false;
        while (recv(socket_, buf, sizeof buf, MSG_DONTWAIT) > 0)
            changed = true;
        if (changed)
            fnd::dispatchMainAsync(onChange_);
    }
}
