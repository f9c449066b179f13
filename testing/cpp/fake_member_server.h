// The account servers of testing/service/member.py as a child process
// on 127.0.0.1: its port, and the JSON lines it logs for every request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_process.h"

class FakeMemberServer
{
  public:
    // options: the script's "--name=value" arguments.
    bool start(const std::vector<std::string> &options = {});
    void stop(void) { process_.stop(); }
    uint16_t port(void) const { return port_; }
    // Every line logged so far.
    const std::vector<std::string> &lines(void);
    // Lines that contain text.
    size_t count(const std::string &text);

  private:
    TestProcess process_;
    uint16_t port_ = 0;
    std::vector<std::string> lines_;
};
