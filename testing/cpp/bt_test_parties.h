// BitTorrent parties of testing/ that engine and host tests share: the fake
// tracker (reply forms a real tracker does not give) and the relay that
// damages the blocks a seeder sends. Each is a child process on loopback.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_process.h"

class FakeTracker
{
  public:
    // peer_file: where the port of the one peer that "/peer" answers with is
    // written, once that peer listens; empty when no test asks "/peer".
    bool start(const std::string &peer_file = "")
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NIMBRA_SOURCE_DIR "/testing/fake_tracker.py"};
        if (!peer_file.empty())
            argv.push_back(peer_file);
        if (!process_.start(argv, true))
            return false;
        port_ = static_cast<uint16_t>(std::atoi(process_.read_line(TestProcess::start_ms).c_str()));
        return port_ != 0;
    }
    uint16_t port(void) const { return port_; }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The next request's log line (empty when none came within 10 s).
    std::string next_request(void) { return process_.read_line(10000); }

  private:
    TestProcess process_;
    uint16_t port_ = 0;
};

// testing/bt_flip_relay.py in front of the seeder at upstream; mode is
// "--every" or "--once PIECE OFFSET"; its counts go to stats.
inline bool start_flip_relay(TestProcess *relay, uint16_t upstream, const std::string &stats,
                             const std::vector<std::string> &mode, uint16_t *port)
{
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     NIMBRA_SOURCE_DIR "/testing/bt_flip_relay.py",
                                     std::to_string(upstream), stats};
    argv.insert(argv.end(), mode.begin(), mode.end());
    if (!relay->start(argv, true))
        return false;
    *port = relay->listen_port();
    return *port != 0;
}
