// A listener on 127.0.0.1 that never accepts: connections complete in its
// backlog and then hear nothing, so that a request to it stays under way.
#pragma once

#include <cstdint>
#include <string>

class TestSilentListener
{
  public:
    TestSilentListener();
    TestSilentListener(const TestSilentListener &) = delete;
    TestSilentListener &operator=(const TestSilentListener &) = delete;
    ~TestSilentListener();
    // 0 when it could not listen.
    uint16_t port(void) const { return port_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string &path) const;

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
