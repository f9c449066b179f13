// nginx on 127.0.0.1, started by a test in the foreground with a config of its
// own in a temporary folder (pid file, logs and temporary paths inside it),
// serving a folder of the test's files; stopped and cleaned up by stop() or
// the destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "temp_dir.h"
#include "test_process.h"

class TestNginx
{
  public:
    ~TestNginx();

    // extra_server: directives added inside the server block.
    bool start(const std::string &extra_server = "");
    void stop(void);

    // The folder served at "/": put files there (write_whole_file) before or
    // after start.
    const std::string &root(void) const { return root_; }
    uint16_t port(void) const { return port_; }
    std::string url(const std::string &path) const;
    // Sends a raw request on a new connection and returns the reply head
    // (everything up to the blank line; what came when the reply is cut short).
    std::string fetch_head(const std::string &request) const;

  private:
    bool start_on(uint16_t port, const std::string &extra_server);

    TestProcess process_;
    std::unique_ptr<TempDir> dir_;
    std::string prefix_;
    std::string root_;
    uint16_t port_ = 0;
};
