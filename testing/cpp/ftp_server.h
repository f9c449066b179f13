// The FTP server of testing/ftp_server.py (pyftpdlib) on 127.0.0.1, serving
// a temporary folder of the test's files; the options name the server
// behaviours a test needs (see the script's docstring). Stopped and cleaned
// up by stop() or the destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_process.h"

class TestFtpServer
{
  public:
    // options: extra command-line options of the script ("--no-rest" ...).
    bool start(const std::vector<std::string> &options = {});
    void stop(void);

    // The folder served at "/".
    const std::string &root(void) const { return dir_.path(); }
    // Puts a file at path (under "/"), making its folders.
    void write(const std::string &path, const std::string &data) const { dir_.write(path, data); }
    uint16_t port(void) const { return port_; }
    // "ftp://[credentials@]127.0.0.1:PORT" + path; credentials like "user:pass".
    std::string url(const std::string &path, const std::string &credentials = "") const;

  private:
    TempDir dir_; // outlives the server that serves it
    TestProcess process_;
    uint16_t port_ = 0;
};
