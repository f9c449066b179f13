/*
 * Starts the offline script with the caller's arguments; an empty or non-numeric first line gives
 * port 0 and so a failed start.
 */
#include "fake_offline_process.h"

#include <cstdlib>

bool FakeOfflineServer::start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", NIMBRA_TESTING_DIR "/service/offline.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.start(argv, true))
        return false;
    port_ = (uint16_t)atoi(process_.read_line(TestProcess::start_ms).c_str());
    return port_ != 0;
}
