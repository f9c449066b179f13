// The device's network reachability: 0 no default route, 1 a route through
// a local network (Wi-Fi, wired), 2 a route through a mobile-broadband
// device (DEVTYPE "wwan", or a name beginning "ww"). The watcher tells of
// every change on the main thread. Tests inject a fixed one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class NBReachability
{
  public:
    virtual ~NBReachability() = default;
    // Asks afresh.
    virtual int32_t currentStatus() = 0;
    // Starts the change notices (main thread); each calls onChange there.
    virtual void start(std::function<void()> onChange) = 0;
};

// Always the same status, never a change.
class NBFixedReachability : public NBReachability
{
  public:
    explicit NBFixedReachability(int32_t status) : status_(status) {}
    int32_t currentStatus() override { return status_; }
    void start(std::function<void()>) override {}

  private:
    int32_t status_;
};

// The status from the kernel's route tables (procRoot + "/net/route" and
// "/net/ipv6_route", sysRoot + "/class/net/IF/uevent"), changes from an
// rtnetlink socket of link and route groups read on a thread of its own.
class NBNetlinkReachability : public NBReachability
{
  public:
    explicit NBNetlinkReachability(std::string procRoot = "/proc/self",
                                   std::string sysRoot = "/sys");
    ~NBNetlinkReachability() override;
    int32_t currentStatus() override;
    void start(std::function<void()> onChange) override;

  private:
    void watch();

    std::string procRoot_, sysRoot_;
    int socket_ = -1;        // rtnetlink; closed by the destructor
    int wake_[2] = {-1, -1}; // a pipe that ends the watch thread
    std::thread thread_;
    std::function<void()> onChange_; // set before the thread starts
};

// The interface of the default route in the texts of /proc/net/route and
// /proc/net/ipv6_route, IPv4 first; "" when there is none.
std::string NBDefaultRouteInterface(const std::string &route, const std::string &ipv6Route);
