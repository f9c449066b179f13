// nginx on 127.0.0.1, started by a test in the foreground with a config of its
// own in a temporary folder (pid file, logs and temporary paths inside it),
// serving a folder of the test's files; stopped and cleaned up by stop() or
// the destructor. With a certificate it also listens for HTTPS on a second
// port, serving the same folder and directives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "temp_dir.h"
#include "test_ca.h"
#include "test_process.h"

class TestNginx
{
  public:
    ~TestNginx();

    // extra_server: directives added inside the server block, where "@PORT@"
    // and "@TLS_PORT@" stand for the ports chosen. tls: certificate and key
    // of the HTTPS listener, none without.
    bool start(const std::string &extra_server = "", const TestCert *tls = nullptr);
    void stop(void);

    // The folder served at "/": put files there (write_whole_file) before or
    // after start.
    const std::string &root(void) const { return root_; }
    uint16_t port(void) const { return port_; }
    std::string url(const std::string &path) const;
    uint16_t tls_port(void) const { return tls_port_; }
    std::string tls_url(const std::string &path, const std::string &host = "127.0.0.1") const;
    // One line a request that nginx has finished: connection number, status,
    // request line, Range header. A client can hold a whole reply before
    // nginx has logged it, so the log is first settled: a marker request is
    // sent and awaited in the log (one worker finishes its requests in
    // order); the marker lines are left out of the answer.
    std::string access_log(void) const;
    // The requests for path in the settled log; only those that asked for a
    // range of it when ranged.
    int requests(const std::string &path, bool ranged) const;
    // Waits (bounded) until a request for path is in the log. nginx logs a
    // request its client cut short only once it sees the connection close,
    // which may come after the client has moved on.
    bool await_request(const std::string &path) const;
    // Holds every reply back until resume(): nginx's worker is stopped
    // (SIGSTOP), while the kernel still takes connections and requests for
    // it. The log cannot be read meanwhile. false when no worker was found.
    bool pause(void);
    void resume(void);
    // Sends a raw request on a new connection and returns the reply head
    // (everything up to the blank line; what came when the reply is cut short).
    std::string fetch_head(const std::string &request) const;

  private:
    bool start_on(uint16_t port, uint16_t tls_port, const std::string &extra_server,
                  const TestCert *tls);
    bool signal_workers(int signal) const;

    TestProcess process_;
    std::unique_ptr<TempDir> dir_;
    std::string prefix_;
    std::string root_;
    uint16_t port_ = 0;
    uint16_t tls_port_ = 0;
    mutable unsigned log_marks_ = 0;
    bool paused_ = false;
};
