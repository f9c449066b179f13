// One amuled (testing/amuled_peer.py) sharing files on loopback (or on an
// address of a network namespace the test made), and the reference ed2k
// links of files from rhash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_process.h"

struct AmuledPlace {
    std::string address = "127.0.0.1"; // where amuled listens and is asked
    std::string server;                // "IP:PORT" of an eD2k server to log in to, or ""
};

class AmuledPeer
{
  public:
    // Waits (bounded) until amuled lists every shared file and has every
    // link among its downloads.
    AmuledPeer(const std::string &dir, const std::vector<std::string> &shares,
               const std::vector<std::string> &links = {}, const AmuledPlace &place = {});
    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }
    bool ready() const { return tcp_port_ != 0; }
    // Stops amuled (and its helper) now. The helper gives amuled 10 s to
    // write out what it holds and exit before it kills it: it is not killed
    // itself before that, or amuled would be left running on its own.
    void stop() { process_.stop(15000); }

  private:
    TestProcess process_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
};

// `rhash --ed2k-link` of the file.
std::string ed2k_link_of(const std::string &path);
// The link with address:port as its one source ("sources," before its
// closing "/").
std::string ed2k_link_with_source(const std::string &link, uint16_t port,
                                  const std::string &address = "127.0.0.1");
// The link with each address:port of ports as a source.
std::string ed2k_link_with_sources(const std::string &link, const std::vector<uint16_t> &ports,
                                   const std::string &address = "127.0.0.1");
// What amulecmd prints for command, asked of the running amuled of dir.
std::string amulecmd_output(const std::string &dir, const std::string &command);
