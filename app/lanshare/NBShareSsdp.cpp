/*
 * Looks for sharing computers with one multicast request and a listening loop on a separate
 * thread. Starting a search first cancels the previous one, then gives the new thread a shared Run
 * holding the callbacks. That thread finds the LAN interface, sends the request and puts each
 * datagram it receives through NBShareSsdpLocation before reporting it. Cancelling works through
 * Run's stop flag and wake descriptor.
 */
#include "NBShareSsdp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

const char kSsdpAddress[] = "239.255.255.250";
const uint16_t kSsdpPort = 1900;
const char kServiceType[] = "urn:schemas-upnp-org:service:mobileshare";

bool all_digits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// State shared by the owner and the search thread. Everything but stop is set before the thread
// starts and not reassigned afterwards, so only stop has to be atomic.
struct NBShareSsdpSearch::Run {
    Found found;
    Finish finish;
    int silence_ms = 5000;
    std::atomic<bool> stop{false};
    int wake = -1; // eventfd; written by cancel, closed by the owner after the join
};

std::string NBShareDefaultRouteInterface(const std::string &routes)
{
    std::istringstream lines(routes);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        // A default route has zero destination and mask, eight hexadecimal digits each: "wlan0
        // 00000000 0101A8C0 0003 0 0 600 00000000" yields wlan0. Lines with fewer than eight
        // fields are skipped, and the first match wins.
        if ((fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask) &&
            destination == "00000000" && mask == "00000000")
            return name;
    }
    return "";
}

std::optional<NBShareLan> NBShareFindLan()
{
    std::ifstream file("/proc/self/net/route");
    std::stringstream routes;
    routes << file.rdbuf();
    std::string wifi = NBShareDefaultRouteInterface(routes.str());
    // A mobile-broadband route is no local network.
    if (wifi.empty() || wifi.rfind("ww", 0) == 0)
        return std::nullopt;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<NBShareLan> lan;
    for (ifaddrs *i = list; i && !lan; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask ||
            (i->ifa_flags & IFF_LOOPBACK) || wifi != i->ifa_name)
            continue;
        NBShareLan found;
        found.address = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
        found.netmask = reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr;
        lan = found;
    }
    freeifaddrs(list);
    return lan;
}

std::string NBShareSsdpRequest()
{
    std::string text = std::string("M-SEARCH * HTTP/1.1\r\n") + "Host: 239.255.255.250:1900\r\n" +
                       "Man: \"ssdp:discover\"\r\n" + "MX: 5\r\n" + "ST: " + kServiceType +
                       "\r\n\r\n";
    text.push_back('\0');
    return text;
}

std::optional<std::string> NBShareSsdpLocation(const char *datagram, size_t length,
                                               in_addr_t sender, const NBShareLan &lan)
{
    // The text ends at its first NUL.
    std::string text(datagram, strnlen(datagram, length));
    if (text.find("HTTP/1.1 200 OK") == std::string::npos ||
        text.find(std::string("ST:") + kServiceType) == std::string::npos)
        return std::nullopt;
    size_t at = text.find("LOCATION:");
    if (at == std::string::npos)
        return std::nullopt;
    at += std::strlen("LOCATION:");
    size_t end = text.find('\r', at);
    if (end == std::string::npos)
        return std::nullopt;
    std::string location = text.substr(at, end - at);

    // Only the sender itself, on the LAN: a location elsewhere would aim
    // the client at any host at all.
    std::string address = location.substr(0, location.find(':'));
    if (address.size() < location.size()) {
        std::string port = location.substr(address.size() + 1);
        if (!all_digits(port) || port.size() > 5 || std::stoul(port) > 65535)
            return std::nullopt;
    }
    in_addr parsed = {};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || parsed.s_addr != sender)
        return std::nullopt;
    if ((sender & lan.netmask) != (lan.address & lan.netmask) || sender == lan.address)
        return std::nullopt;
    return location;
}

NBShareSsdpSearch::~NBShareSsdpSearch()
{
    // Destroying a std::thread that is still joinable terminates the process, so the search has to
    // be ended here.
    cancel_search_server();
}

void NBShareSsdpSearch::start_search_server(Found found, Finish finish)
{
    cancel_search_server();
    auto run = std::make_shared<Run>();
    run->found = std::move(found);
    run->finish = std::move(finish);
    run->silence_ms = silence_ms_;
    run->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    run_ = run;
    // The thread holds its own reference to run, so the state survives the reset of run_ even when
    // the thread was detached.
    thread_ = std::thread([run] { thread_search_server(run); });
}

int NBShareSsdpSearch::cancel_search_server()
{
    if (!run_)
        return 0;
    // The flag must be set before the wake: the loop tests it right after poll returns, and a wake
    // seen with stop still false would lead into a blocking recvfrom.
    run_->stop.store(true);
    if (run_->wake >= 0) {
        uint64_t one = 1;
        ssize_t written = write(run_->wake, &one, sizeof(one));
        (void)written;
    }
    if (thread_.joinable()) {
        // The search's own callbacks may drop the last owner of the search.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    if (run_->wake >= 0)
        close(run_->wake);
    run_.reset();
    return 0;
}

void NBShareSsdpSearch::thread_search_server(const std::shared_ptr<Run> &run)
{
    // A cancelled search ends without calling finish, so the owner must not wait for a result
    // after cancelling.
    auto finish = [&](int result) {
        if (!run->stop.load())
            run->finish(result);
    };
    std::optional<NBShareLan> lan = NBShareFindLan();
    if (!lan) {
        // No local network: nobody can answer.
        finish(0);
        return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || run->wake < 0) {
        if (fd >= 0)
            close(fd);
        finish(-1);
        return;
    }
    in_addr out = {};
    out.s_addr = lan->address;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, and answers return to the port the request
    // was sent from.
    local.sin_addr.s_addr = lan->address;
    sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(kSsdpPort);
    inet_pton(AF_INET, kSsdpAddress, &group.sin_addr);
    std::string request = NBShareSsdpRequest();
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        close(fd);
        finish(-1);
        return;
    }
    ssize_t sent = sendto(fd, request.data(), request.size(), 0,
                          reinterpret_cast<sockaddr *>(&group), sizeof(group));
    if (sent < 0) {
        close(fd);
        finish(static_cast<int>(-errno));
        return;
    }
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {run->wake, POLLIN, 0}};
        // Every datagram, matching or not, restarts the full wait: with 5000 ms, datagrams at 1 s
        // and 4 s put the end at about 9 s.
        int ready = poll(fds, 2, run->silence_ms);
        if (run->stop.load())
            break;
        if (ready == 0) {
            finish(0);
            break;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            finish(static_cast<int>(-errno));
            break;
        }
        // Reading at most 1024 bytes into 1025 zeroed ones leaves a NUL at the end; the rest of a
        // longer datagram is dropped.
        char buffer[1025] = {};
        sockaddr_in from = {};
        socklen_t from_length = sizeof(from);
        ssize_t got =
            recvfrom(fd, buffer, 1024, 0, reinterpret_cast<sockaddr *>(&from), &from_length);
        if (got < 0) {
            finish(static_cast<int>(-errno));
            break;
        }
        std::optional<std::string> location =
            NBShareSsdpLocation(buffer, static_cast<size_t>(got), from.sin_addr.s_addr, *lan);
        // The callback runs on this thread, so later answers queue in the socket until it returns,
        // and the silence is counted only from then.
        if (location && !run->stop.load())
            run->found(*location, run->stop);
    }
    close(fd);
}
