// The scripted HTTP server of testing/scripted_http_server.py on 127.0.0.1
// (or an address of a test's own network namespace):
// the replies nginx will not give (slow or cut bodies, bad chunk sizes, busy
// statuses, redirect loops, HTML pages, bodies without a length), chosen by
// the request path; the script's docstring lists them.
#pragma once

#include <cstdint>
#include <string>

#include "test_process.h"

class ScriptedHttpServer
{
  public:
    bool start(const std::string &address = "127.0.0.1");
    void stop(void) { process_.stop(); }

    uint16_t port(void) const { return port_; }
    std::string url(const std::string &path) const;
    // The bytes of the scripted file of that size (the pattern every /data
    // reply is cut from).
    static std::string pattern(uint64_t size);
    // Requests and connections the server took since it started.
    bool counts(uint32_t *connections, uint32_t *requests);
    // Body bytes of /data and /echo replies sent since it started.
    bool bodyBytesSent(uint64_t *bytes);

  private:
    bool stats(uint32_t *connections, uint32_t *requests, uint64_t *body);

    TestProcess process_;
    std::string address_;
    uint16_t port_ = 0;
};
