/*
 * Starts the member script, takes its port from the first output line and gathers the later lines
 * on demand.
 */
#include "fake_member_server.h"

#include <cstdlib>

bool FakeMemberServer::start(const std::vector<std::string> &options)
{
    std::vector<std::string> argv = {"/usr/bin/python3", NIMBRA_TESTING_DIR "/service/member.py"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!process_.start(argv, true))
        return false;
    port_ = static_cast<uint16_t>(std::atoi(process_.read_line(TestProcess::start_ms).c_str()));
    return port_ != 0;
}

const std::vector<std::string> &FakeMemberServer::lines(void)
{
    // Drains until a read yields nothing for 20 ms; earlier lines stay stored, so counts cover the
    // whole run.
    for (std::string line = process_.read_line(20); !line.empty(); line = process_.read_line(20))
        lines_.push_back(line);
    return lines_;
}

size_t FakeMemberServer::count(const std::string &text)
{
    size_t n = 0;
    for (const std::string &l : lines())
        n += l.find(text) != std::string::npos;
    return n;
}
