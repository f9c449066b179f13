// The fake super-node server and super node (testing/fake_super_node.py) as
// a child process on 127.0.0.1: its two UDP ports and the events it logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_process.h"

class FakeSuperNode
{
  public:
    // options: the script's "--name=value" arguments.
    explicit FakeSuperNode(const std::vector<std::string> &options = {});
    uint16_t server_port() const { return server_port_; }
    uint16_t node_port() const { return node_port_; }
    // The next logged event line that contains text, waiting at most ms;
    // lines read past on the way are kept for later calls. Empty on time-out.
    std::string wait(const std::string &text, int ms = 10000);
    // Every line logged so far (waiting up to ms for more) that contains text.
    size_t count(const std::string &text, int ms = 300);

  private:
    void read_more(int ms);
    TestProcess process_;
    uint16_t server_port_ = 0;
    uint16_t node_port_ = 0;
    std::vector<std::string> seen_;
};
