// Outside processes that tests start: a child process stopped (and reaped)
// when the test is done, waiting for it to listen, free loopback ports, and
// fetching a URL with curl as the reference client.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class TestProcess
{
  public:
    TestProcess() = default;
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;
    ~TestProcess();

    // Starts argv[0] (a full path) with its standard output on a pipe when
    // capture_stdout is set (read it with read_line), else on /dev/null.
    bool start(const std::vector<std::string> &argv, bool capture_stdout = false);
    // How long a child may take to print its first line (its port, or
    // "ready"). Only a hung child reaches it: one that fails ends its
    // output, which read_line sees at once. The service simulator needs
    // 1.35 s of CPU first; with 40 busy loops on its two cores that took
    // 19 s.
    static constexpr int start_ms = 60000;

    // One line of the child's output, waiting at most timeout_ms; empty on
    // time-out or end of output.
    std::string read_line(int timeout_ms);
    // The port of the first "LISTEN <port>" line the testing/ peers print
    // once they listen (lines before it are skipped); 0 when none comes
    // within 30 s of a line.
    uint16_t listen_port(void);
    // SIGTERM, then SIGKILL after grace_ms; reaps the child.
    void stop(int grace_ms = 5000);
    bool running(void) const { return pid_ > 0; }
    // Waits until the child itself listens on 127.0.0.1:port; false at once
    // when it ends first (it could not bind the port). A port picked free
    // may be taken by another test's server before the child binds it: a
    // mere connect would then reach that server in the child's stead.
    bool wait_listening(uint16_t port);

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t test_free_port(void);

// What /usr/bin/curl fetches from url (range like "100-199", or empty for the
// whole body); ok is false when curl failed.
std::string test_curl_fetch(const std::string &url, const std::string &range, bool *ok);
// What /usr/bin/curl -s -f writes to its output when run with these further
// arguments (options and the URL); ok is false when curl failed.
std::string test_curl(const std::vector<std::string> &args, bool *ok);
