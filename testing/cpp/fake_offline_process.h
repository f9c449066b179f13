// The offline-download service double (testing/service/offline.py) as a
// child process on 127.0.0.1: its port, and the JSON line it logs for every
// request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_process.h"

class FakeOfflineServer
{
  public:
    // args: "--tasks=N" and the actions, as the script's usage says.
    bool start(const std::vector<std::string> &args);
    void stop(void) { process_.stop(); }
    uint16_t port(void) const { return port_; }
    // The next logged request, waiting at most timeout_ms; empty on time-out.
    std::string next_request(int timeout_ms = 10000) { return process_.read_line(timeout_ms); }

  private:
    TestProcess process_;
    uint16_t port_ = 0;
};
