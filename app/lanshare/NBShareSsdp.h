// Finding sharing computers by SSDP: one M-SEARCH for the sharing service
// sent out of the Wi-Fi interface from a thread of its own, every matching
// answer reported as a location ("ADDRESS:PORT") until 5 s pass without a
// datagram. Stopping is cooperative: a wake descriptor beside the socket
// ends the wait, and the stop flag handed to the host-found callback ends
// whatever request the callback makes; nothing is reported after a stop.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The Wi-Fi interface's IPv4 address and netmask, network byte order.
struct NBShareLan {
    in_addr_t address = 0;
    in_addr_t netmask = 0;
};

// The Wi-Fi interface: the one of the IPv4 default route, unless it is a
// mobile-broadband one ("ww…"); none without such a route or address.
std::optional<NBShareLan> NBShareFindLan();
// The interface of the default route in the text of /proc/net/route; "" when none.
std::string NBShareDefaultRouteInterface(const std::string &routes);

// The 127-byte search request: 126 characters and a NUL.
std::string NBShareSsdpRequest();

// The location of a sharing computer's answer (a datagram of length bytes,
// from sender, network byte order); none for any other datagram, and for a
// location that is not the sender's own dotted address (optionally with a
// port) or a sender off the LAN's subnet.
std::optional<std::string> NBShareSsdpLocation(const char *datagram, size_t length,
                                               in_addr_t sender, const NBShareLan &lan);

class NBShareSsdpSearch
{
  public:
    // On the search thread; stop is set when the search is cancelled.
    using Found = std::function<void(const std::string &location, const std::atomic<bool> &stop)>;
    // On the search thread: 0 after the silence, negative when a socket call failed.
    using Finish = std::function<void(int result)>;

    NBShareSsdpSearch() = default;
    NBShareSsdpSearch(const NBShareSsdpSearch &) = delete;
    NBShareSsdpSearch &operator=(const NBShareSsdpSearch &) = delete;
    ~NBShareSsdpSearch();

    // Stops a search still running, then starts a new one. Main thread.
    void start_search_server(Found found, Finish finish);
    // Ends the running search and waits for its thread; answers 0. Main thread.
    int cancel_search_server();
    // The silence that ends a search; tests shorten it.
    void setSilenceMs(int ms) { silence_ms_ = ms; }

  private:
    struct Run;
    static void thread_search_server(const std::shared_ptr<Run> &run);

    std::shared_ptr<Run> run_; // main thread
    std::thread thread_;       // main thread
    int silence_ms_ = 5000;
};
