// The fake resource hub (testing/fake_hub.py) as a child process on
// 127.0.0.1: its port, and the JSON lines it logs for every request.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeHub
{
  public:
    // options: the script's "--name=value" arguments; mode and actions as
    // the script's usage says.
    FakeHub(const std::string &mode, const std::vector<std::string> &actions = {},
            const std::vector<std::string> &options = {});
    ~FakeHub() { stop(); }
    unsigned port() const { return port_; }
    // Waits (bounded) until the hub logged n lines.
    bool wait_lines(size_t n, int ms = 10000);
    size_t lines();
    // Lines that contain text.
    size_t count(const std::string &text);
    // The same once at least n lines contain text, or the bound has passed:
    // the hub's line for a request can come after its answer reached the
    // engine.
    size_t count_at_least(const std::string &text, size_t n, int ms = 10000);
    // Ends the hub once it has logged everything.
    void stop();

  private:
    void read_lines();
    FILE *out_ = nullptr;
    unsigned port_ = 0;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};
