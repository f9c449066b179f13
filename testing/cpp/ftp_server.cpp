/*
 * Serves the temporary folder through a Python FTP server; the port comes from the script's first
 * output line, so URLs are usable only after a successful start.
 */
#include "ftp_server.h"

#include <cstdlib>

bool TestFtpServer::start(const std::vector<std::string> &options)
{
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(NIMBRA_TESTING_DIR) + "/ftp_server.py", "--root",
                                     dir_.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!process_.start(argv, true))
        return false;
    port_ = static_cast<uint16_t>(std::atoi(process_.read_line(TestProcess::start_ms).c_str()));
    return port_ != 0;
}

void TestFtpServer::stop(void)
{
    process_.stop();
}

std::string TestFtpServer::url(const std::string &path, const std::string &credentials) const
{
    std::string at = credentials.empty() ? "" : credentials + "@";
    return "ftp://" + at + "127.0.0.1:" + std::to_string(port_) + path;
}
