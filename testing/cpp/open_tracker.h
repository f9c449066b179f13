// Debian's opentracker on 127.0.0.1 (TCP and UDP on one port), run by a test
// in the foreground from a folder of its own, answering announces for the
// info hashes of its whitelist only; stopped by stop() or the destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_process.h"

class TestOpenTracker
{
  public:
    ~TestOpenTracker();

    // info_hashes: 20 raw bytes each.
    bool start(const std::vector<std::string> &info_hashes);
    void stop(void);

    uint16_t port(void) const { return port_; }
    std::string announce_url(void) const;

  private:
    TestProcess process_;
    std::unique_ptr<TempDir> dir_;
    uint16_t port_ = 0;
};
